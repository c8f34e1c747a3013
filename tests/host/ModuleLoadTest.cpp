// The built module as a player meets it: loaded with LoadLibraryA from a
// folder whose name holds a single quote, registered, found through the
// Effects key, asked for an effects object that renders, released,
// unregistered and unloaded; its dispatch interface through the type
// library; and its exported symbols.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/ITovalune_Download.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/RegistryView.h"

using namespace hosttest;

namespace {

using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllRegisterServerFn = HRESULT(STDAPICALLTYPE*)();

// Loads copies of the built DLL from scratch folders and works them through entry points found by
// name and the COM interfaces those hand out. LoadedModule keeps the handle and the entry points,
// and the ModuleLoad fixture gives each of its tests a new copy while they share one scratch
// registry. A test therefore has to undo what it registers, or the next one starts from a changed
// registry. Objects are released before FreeLibrary, since their methods are code inside the
// module. The last test loads nothing and reads the file's symbol table instead.
const std::string builtModule = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

// Has no destructor: the test frees the handle itself, after its last call through these pointers.
struct LoadedModule {
    HMODULE handle = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllRegisterServerFn unregisterServer = nullptr;

    template <typename Entry> Entry Find(const char* name)
    {
        // The step through void (*)() lets the compiler accept the change of function type without
        // a warning. A name that is not exported gives null, and it stays null through both casts.
        return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
    }

    bool Load(const std::string& path)
    {
        // Returns false both when the file does not load and when one of the four entry points is
        // missing.
        handle = LoadLibraryA(path.c_str());
        if (!handle) return false;
        canUnloadNow = Find<DllCanUnloadNowFn>("DllCanUnloadNow");
        getClassObject = Find<DllGetClassObjectFn>("DllGetClassObject");
        registerServer = Find<DllRegisterServerFn>("DllRegisterServer");
        unregisterServer = Find<DllRegisterServerFn>("DllUnregisterServer");
        return canUnloadNow && getClassObject && registerServer && unregisterServer;
    }
};

// "{...}" registry text back into a GUID.
bool ParseGuid(const std::string& text, GUID* out)
{
    // The fields are read into unsigned because %x writes that type. The widths keep each value
    // within the smaller field it is narrowed to: four digits fit a WORD and two fit a BYTE.
    // "{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}" gives Data1 0x5E0B2C61, Data2 0x8A4F, Data3 0x4C3D,
    // and Data4 starting 0x9B, 0x71, 0x2F.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    out->Data1 = d1;
    out->Data2 = static_cast<WORD>(d2);
    out->Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<BYTE>(b[i]);
    return true;
}

// The registry is set up once for the suite, the folder and the copy once for each test. The type
// library test relies on this order of things: it expects to find no registration when it starts.
class ModuleLoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registry = UseScratchRegistry("load"); }
    static void TearDownTestSuite() { RemoveScratchRegistry(registry); }
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(builtModule)) << builtModule;
        folder = std::make_unique<ScratchFolder>("host-load-it's here");
        // Registration is later compared with this exact text, so the path is kept as it was
        // built.
        copy = folder->path + "/Tovalune_Download.dll";
        std::filesystem::copy_file(builtModule, copy);
    }
    static std::string registry;
    std::unique_ptr<ScratchFolder> folder;
    std::string copy;
};
std::string ModuleLoad::registry;

TEST_F(ModuleLoad, RegisterFindCreateRenderReleaseUnregisterUnload)
{
    // Both counts are taken before the load and compared after FreeLibrary, so a GDI object or
    // timer request left behind by the module shows up as a difference.
    const int gdiObjects = HostGdiObjectCount();
    const UINT timerPeriod = HostTimerPeriod();
    LoadedModule module;
    ASSERT_TRUE(module.Load(copy));
    // Loaded, the module holds the finest timer resolution.
    EXPECT_EQ(HostTimerPeriod(), 1u);
    ASSERT_EQ(module.registerServer(), S_OK);

    // The player's way in: the Effects key names the class, the class key the file.
    std::optional<std::string> classText =
        TextValue(HKEY_LOCAL_MACHINE, std::string(pluginKey) + "\\Properties", "classid");
    ASSERT_TRUE(classText.has_value());
    CLSID clsid{};
    ASSERT_TRUE(ParseGuid(*classText, &clsid));
    // The class text keeps its braces, as the key name under CLSID needs them.
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, "CLSID\\" + *classText + "\\InprocServer32", ""), copy);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IWMPEffects2* effects = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
    // A live effects object holds the module in memory.
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);

    HWND window = HostCreateWindow("player", 0, 0, 80, 60, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(effects->Create(window), S_OK);
    TimedLevel levels = SilentLevels();
    ASSERT_EQ(effects->RenderWindowed(&levels, TRUE), S_OK);
    int width = 0;
    int height = 0;
    const DWORD* pixels = HostWindowPixels(window, &width, &height);
    ASSERT_NE(pixels, nullptr);
    // No artwork beside this copy: the frame is the back buffer's blue.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixels[width * height - 1] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(effects->Destroy(), S_OK);
    EXPECT_EQ(effects->Release(), 0u);
    EXPECT_EQ(factory->Release(), 1u);  // the module's cache keeps the first
    DestroyWindow(window);
    // The factory still has the cache's reference at this point, yet the module agrees to unload:
    // the cached factory does not count as use.
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    ASSERT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, pluginKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + *classText));
    EXPECT_TRUE(FreeLibrary(module.handle));
    // FreeLibrary only lowers a count, so its success does not prove the module has gone; a null
    // handle for the path does.
    EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr);
    EXPECT_EQ(HostGdiObjectCount(), gdiObjects);
    EXPECT_EQ(HostTimerPeriod(), timerPeriod);
}

// The same module and artwork in folders whose names the ANSI code page
// cannot spell: loaded by its wide name, registered with that name (read
// back in UTF-16), and rendering the artwork it finds beside itself, the
// same frame as from a plain folder.
TEST(ModuleLoadWide, FoldersOutsideAsciiRegisterLoadAndFindTheirArtwork)
{
    const std::string registry = UseScratchRegistry("load-wide");
    const std::string builtData = std::string(TVL_BIN_DIR) + "/data.dig";
    ASSERT_TRUE(std::filesystem::exists(builtData)) << builtData;
    // The names are UTF-8 bytes, and the plain one comes first because its frame is the reference.
    // The last literal is split because a hex escape takes in every hex digit that follows:
    // unsplit, \xAF and the letter c would be read as one escape.
    const char* const names[] = {"host-load-plain", "host-load-\xE9\x9F\xB3\xE6\xA5\xBD w32",
                                 "host-load-\xC3\x9Cn\xC3\xAF"
                                 "c\xC3\xB6"
                                 "d\xC3\xA9"};
    std::vector<unsigned long long> frames;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ScratchFolder folder(name);
        const std::string copy = folder.path + "/Tovalune_Download.dll";
        std::filesystem::copy_file(builtModule, copy);
        std::filesystem::copy_file(builtData, folder.path + "/data.dig");
        WCHAR widePath[1024];
        // With a length of -1 the count includes the closing null, so 0 means failure and 1 an
        // empty path.
        const int units = MultiByteToWideChar(CP_UTF8, 0, copy.c_str(), -1, widePath, 1024);
        ASSERT_GT(units, 1);

        LoadedModule module;
        // Load goes through LoadLibraryA, so the wide name is loaded here and the entry points are
        // filled in by hand. canUnloadNow stays null in this test and must not be called.
        module.handle = LoadLibraryW(widePath);
        ASSERT_NE(module.handle, nullptr);
        module.getClassObject = module.Find<DllGetClassObjectFn>("DllGetClassObject");
        module.registerServer = module.Find<DllRegisterServerFn>("DllRegisterServer");
        module.unregisterServer = module.Find<DllRegisterServerFn>("DllUnregisterServer");
        ASSERT_TRUE(module.getClassObject && module.registerServer && module.unregisterServer);
        ASSERT_EQ(module.registerServer(), S_OK);
        HKEY server = nullptr;
        const std::u16string serverKey = u"CLSID\\{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}\\InprocServer32";
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, KEY_READ, &server), ERROR_SUCCESS);
        WCHAR stored[1024] = {};
        // A registry string need not come back with a closing null. The size offered is one WCHAR
        // short of the zeroed buffer, so the text is terminated in any case.
        DWORD size = sizeof stored - sizeof(WCHAR), type = 0;
        EXPECT_EQ(RegQueryValueExW(server, u"", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size), ERROR_SUCCESS);
        RegCloseKey(server);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::u16string(stored), std::u16string(widePath));

        // The same draws from the same start in every folder.
        srand(1);
        HostUseDrivenClock(1000);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(module.getClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        IWMPEffects2* effects = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
        HWND window = HostCreateWindow("player", 0, 0, 160, 120, nullptr);
        ASSERT_EQ(effects->Create(window), S_OK);
        TimedLevel levels = SilentLevels();
        for (int n = 0; n < 3; ++n) {
            // Three steps of 33 move the driven clock by 99 in every folder, so the machine's
            // speed cannot change the frame that is compared.
            HostAdvanceClock(33);
            ASSERT_EQ(effects->RenderWindowed(&levels, TRUE), S_OK);
        }
        int width = 0, height = 0;
        const DWORD* pixels = HostWindowPixels(window, &width, &height);
        ASSERT_NE(pixels, nullptr);
        // The hash follows 64-bit FNV-1a, but takes in a 24-bit pixel at each step instead of a
        // byte. It depends on the order of the pixels, so the same colours in other places give
        // another sum. The multiplication wraps, which is defined for unsigned types.
        unsigned long long sum = 14695981039346656037ull;
        int plain = 0;
        for (int i = 0; i < width * height; ++i) {
            sum = (sum ^ (pixels[i] & 0xFFFFFF)) * 1099511628211ull;
            if ((pixels[i] & 0xFFFFFF) == 0x0000FFu) ++plain;
        }
        // Equal sums alone would also come from three frames of plain fill. Fewer than 9600 of the
        // 160 * 120 pixels may be the fill colour, which rules that out.
        EXPECT_LT(plain, width * height / 2) << "the artwork was not found: the plain fill";
        frames.push_back(sum);
        EXPECT_EQ(effects->Destroy(), S_OK);
        EXPECT_EQ(effects->Release(), 0u);
        factory->Release();
        DestroyWindow(window);
        // Puts the real clock back before the next folder starts its own driven one.
        HostUseRealClock();
        EXPECT_EQ(module.unregisterServer(), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_Tovalune_Download)));
        EXPECT_TRUE(FreeLibrary(module.handle));
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    RemoveScratchRegistry(registry);
}

TEST_F(ModuleLoad, AModulePathThatFillsTheBufferIsRefused)
{
    // Nest folders until the module's full name has MAX_PATH characters or more.
    std::string deep = folder->path;
    while (deep.size() + sizeof("/Tovalune_Download.dll") <= MAX_PATH + 8) deep += "/" + std::string(40, 'd');
    // sizeof counts the closing null, so the file name part is 23 and the loop runs while the
    // folder path has 245 characters or fewer. It stops at 246 or more, and adding the 22
    // characters of the file name gives at least 268, past a MAX_PATH of 260. Each round adds 41
    // characters, in folder names short enough for the file system.
    std::filesystem::create_directories(deep);
    const std::string longCopy = deep + "/Tovalune_Download.dll";
    ASSERT_GE(longCopy.size(), static_cast<size_t>(MAX_PATH));
    std::filesystem::copy_file(builtModule, longCopy);

    LoadedModule module;
    ASSERT_TRUE(module.Load(longCopy));
    // 0x8007007A is ERROR_INSUFFICIENT_BUFFER, Win32 error 122, as an HRESULT.
    EXPECT_EQ(module.registerServer(), static_cast<HRESULT>(0x8007007A));
    // Neither key may exist after the refusal: a registration that fails must not be left half
    // written.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_Tovalune_Download)));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, pluginKey));
    EXPECT_EQ(module.unregisterServer(), static_cast<HRESULT>(0x8007007A));
    EXPECT_TRUE(FreeLibrary(module.handle));
}

// Calls Invoke for the colour property; returns the method's code, whether
// the type information passes it straight through or as an exception.
HRESULT InvokeColor(IDispatch* dispatch, WORD flags, const char16_t* text, std::u16string* got)
{
    VARIANT argument;
    VariantInit(&argument);
    VARIANT result;
    VariantInit(&result);
    // A property put has to name its value argument with DISPID_PROPERTYPUT; an unnamed argument
    // would not be a valid put.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    if (flags == DISPATCH_PROPERTYPUT) {
        argument.vt = VT_BSTR;
        // A null text still travels as VT_BSTR with a null pointer, so the method sees a missing
        // string and not another type.
        argument.bstrVal = text ? SysAllocString(text) : nullptr;
        params.rgvarg = &argument;
        params.cArgs = 1;
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argError = 0;
    // 1 is the property's identifier, the same that GetIDsOfNames gives for foregroundColor. Only
    // a get passes a place for the result.
    HRESULT hr = dispatch->Invoke(1, IID_NULL, 0, flags, &params, flags == DISPATCH_PROPERTYGET ? &result : nullptr,
                                  &exception, &argError);
    // When the method's failure comes wrapped as an exception, its own code is in scode; taking it
    // out lets callers compare one value for both routes.
    if (hr == DISP_E_EXCEPTION) hr = exception.scode;
    // The caller owns these strings. They are null when no exception was filled in, which
    // SysFreeString accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (SUCCEEDED(hr) && got) {
        EXPECT_EQ(result.vt, VT_BSTR);
        *got = result.vt == VT_BSTR ? FromBstr(result.bstrVal) : u"";
    }
    // Clearing the argument frees the string allocated for a put.
    VariantClear(&argument);
    VariantClear(&result);
    return hr;
}

TEST_F(ModuleLoad, DispatchIsServedFromTheRegisteredTypeLibrary)
{
    LoadedModule module;
    ASSERT_TRUE(module.Load(copy));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    factory->Release();

    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);

    // Not registered yet: the three methods answer with the load's failure.
    ITypeLib* probe = nullptr;
    // The expected code is taken from the same system call made here, so the test does not depend
    // on which failure the platform chooses.
    const HRESULT notRegistered = LoadRegTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, &probe);
    ASSERT_TRUE(FAILED(notRegistered));
    // A failing method leaves its out values as they were.
    ITypeInfo* const untouchedInfo = reinterpret_cast<ITypeInfo*>(0x10);
    ITypeInfo* info = untouchedInfo;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), notRegistered);
    EXPECT_EQ(info, untouchedInfo);
    // Drops the marker, so the null check after registration cannot pass because of it.
    info = nullptr;
    OLECHAR colorName[] = u"foregroundColor";
    LPOLESTR colorNames[] = {colorName};
    DISPID untouchedId = 77;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, colorNames, 1, 0, &untouchedId), notRegistered);
    EXPECT_EQ(untouchedId, 77);
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, nullptr), notRegistered);
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYPUT, u"#00FF80", nullptr), notRegistered);

    // Register the module's type library as tovalune-regsvr --typelib does.
    std::u16string widePath(copy.begin(), copy.end());
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLib(widePath.c_str(), &library), S_OK);
    ASSERT_EQ(RegisterTypeLib(library, widePath.c_str(), nullptr), S_OK);
    library->Release();

    // Any index gives the dual interface's information.
    ASSERT_EQ(dispatch->GetTypeInfo(7, 0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    info->Release();
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER);

    OLECHAR name[] = u"foregroundColor";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);

    std::u16string text;
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, &text), S_OK);
    EXPECT_EQ(text, u"#FF0000");
    // Lower case digits are accepted and read back in upper case.
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYPUT, u"#00ff80", nullptr), S_OK);
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, &text), S_OK);
    EXPECT_EQ(text, u"#00FF80");
    // In turn: one character short, one too long, empty, and a G that is no hex digit. The read
    // after each shows the earlier colour still in place.
    for (const char16_t* refused : {u"#12345", u"#1234567", u"", u"#12G456"}) {
        EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYPUT, refused, nullptr), E_INVALIDARG);
        EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, &text), S_OK);
        EXPECT_EQ(text, u"#00FF80");
    }
    // A null string reaches the put as a null pointer.
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYPUT, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, &text), S_OK);
    EXPECT_EQ(text, u"#00FF80");
    // The first character is not held to be a #: the X is accepted, and the colour reads back with
    // a # in its place.
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYPUT, u"X123456", nullptr), S_OK);
    EXPECT_EQ(InvokeColor(dispatch, DISPATCH_PROPERTYGET, nullptr, &text), S_OK);
    EXPECT_EQ(text, u"#123456");
    // Another interface identifier is refused before anything else.
    DISPPARAMS none{};
    EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    EXPECT_EQ(dispatch->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    // The registry is shared by the suite, so the type library is taken out again for tests that
    // expect none.
    UnRegisterTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, SYS_WIN32);
    EXPECT_TRUE(FreeLibrary(module.handle));
}

TEST_F(ModuleLoad, ThreadsLoadingTheTypeInformationAtOnceShareOne)
{
    // Widening char by char gives correct UTF-16 only for an ASCII path; other letters need
    // MultiByteToWideChar, as in the wide folder test.
    std::u16string widePath(copy.begin(), copy.end());
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLib(widePath.c_str(), &library), S_OK);
    ASSERT_EQ(RegisterTypeLib(library, widePath.c_str(), nullptr), S_OK);
    library->Release();

    // A fresh load, so the cache starts empty and the threads race to fill it.
    LoadedModule module;
    ASSERT_TRUE(module.Load(copy));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    constexpr int threadCount = 6;
    // Each thread has its own object, as apartment threading wants.
    std::vector<IDispatch*> objects(threadCount, nullptr);
    // The loop variable is a reference to the pointer, so CreateInstance fills the vector's own
    // element. All objects exist before the first thread starts, leaving GetTypeInfo as the only
    // work done at once.
    for (IDispatch*& object : objects)
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    // Both vectors have their full size before the threads start, so each thread writes its own
    // element and nothing is moved under it. E_FAIL makes a result that was never written count as
    // a failure.
    std::vector<ITypeInfo*> seen(threadCount, nullptr);
    std::vector<HRESULT> results(threadCount, E_FAIL);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] { results[t] = objects[t]->GetTypeInfo(0, 0, &seen[t]); });
    // The results may be read only after the joins, which also order the threads' writes before
    // these reads.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], S_OK);
        ASSERT_NE(seen[t], nullptr);
        // Equal pointers show that the threads were given one shared object, even if several of
        // them began loading it.
        EXPECT_EQ(seen[t], seen[0]);
    }
    for (int t = 0; t < threadCount; ++t) {
        // Each GetTypeInfo call handed out its own reference, so the shared pointer is released
        // once for each thread.
        seen[t]->Release();
        EXPECT_EQ(objects[t]->Release(), 0u);
    }
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    EXPECT_TRUE(FreeLibrary(module.handle));
    UnRegisterTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, SYS_WIN32);
}

TEST(ModuleExports, OnlyTheFourEntryPointsAreVisible)
{
    ASSERT_TRUE(std::filesystem::exists(builtModule));
    // nm -D reads the dynamic symbol table, which is what a loader can see, and --defined-only
    // leaves out the symbols the module imports.
    const std::string command = "nm -D --defined-only '" + builtModule + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[900];
        // A defined symbol is normally printed as address, type and name; the second form takes a
        // line without an address. The widths are one below the array sizes, 63 for 64, 7 for 8
        // and 899 for 900, to leave room for the closing null.
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            symbols.insert(name);
        else if (std::sscanf(line, "%7s %899s", type, name) == 2)
            symbols.insert(name);
    }
    // A nonzero status means nm failed or could not be run, so the symbols read are not judged.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    // Comparing whole sets fails for an extra export as well as for a missing one.
    EXPECT_EQ(symbols, expected);
}

}  // namespace
