// Type libraries: loading from a module's resource or a file, the type
// library registry, and dispatch through the type information.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks type library support from three sides: reading the descriptions held in a probe module or
// a text file, finding a library through the registry, and calling an object's vtable through its
// type information. The fixture gives each test its own scratch folder and registry file, and
// compares the counts of live strings and type objects before and after. A test therefore has to
// free each string and release each interface it obtains, or its teardown fails. The identifiers
// below must match the ones in the probe's library and the registry paths spelled out as text.
constexpr GUID libId = {0x5E0B2C60, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};
constexpr GUID classId = {0x5E0B2C61, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};
constexpr GUID interfaceId = {0x5E0B2C62, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};

const std::string probePath = std::string(TVL_TEST_DIR) + "/tvlprobe.dll";

// An object with the dual interface's vtable: IDispatch, then get and put.
interface IColour : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_foregroundColor(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_foregroundColor(BSTR newVal) = 0;
};

// Stands in for a real automation object. Its own IDispatch methods all refuse, so a successful
// call through the type information can only have come through the vtable. IUnknown takes slots 0
// to 2 and IDispatch slots 3 to 6, which puts the getter in slot 7 and the setter in slot 8;
// reordering the two in the interface would break the dispatch. It lives on the stack, so the
// reference counts are constants and nothing deletes it.
struct Colour final : IColour {
    std::u16string value = u"#FF0000";
    int puts = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_foregroundColor(BSTR* pVal) override
    {
        // The string handed out is a fresh allocation that the caller has to free.
        if (!pVal) return E_POINTER;
        *pVal = SysAllocString(value.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_foregroundColor(BSTR newVal) override
    {
        // Counted before the argument checks, so a rejected value still shows that the object was
        // reached. The dispatch test relies on this to tell a refusal by the object from one made
        // earlier.
        ++puts;
        if (!newVal) return E_POINTER;
        // A colour is '#' plus six digits, seven units in all; u"#12345" has six and is refused,
        // leaving the old value in place. The null check has to come first, because building the
        // string reads through the pointer.
        if (std::u16string(newVal).size() != 7) return E_INVALIDARG;
        value = newVal;
        return S_OK;
    }
};

class TypeLibrary : public ::testing::Test {
  protected:
    // The folder is wiped before use because an interrupted run may have left a registry file
    // behind, and the registry test expects to start with nothing registered. The live counts are
    // taken last and serve as baselines, so objects already alive elsewhere in the process do not
    // matter.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TVL_BINARY_DIR) / "scratch" / "typelib" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        const char* old = std::getenv("TOVALUNE_REGISTRY");
        saved = old ? old : "";
        setenv("TOVALUNE_REGISTRY", (dir / "registry.dat").c_str(), 1);
        bstrs = PlatformLiveBstrCount();
        typeObjects = PlatformLiveTypeObjectCount();
    }
    // Runs even when an assertion has ended the test body early, so a failed ASSERT may be
    // followed by leak reports for whatever the body had not yet released. Look at the first
    // failure then.
    void TearDown() override
    {
        EXPECT_EQ(PlatformLiveTypeObjectCount(), typeObjects);
        EXPECT_EQ(PlatformLiveBstrCount(), bstrs);
        setenv("TOVALUNE_REGISTRY", saved.c_str(), 1);
        fs::remove_all(dir);
    }
    // Widens byte by byte, which gives the right text for ASCII; paths passed through here must
    // keep to that.
    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    fs::path dir;
    std::string saved;
    LONG bstrs = 0, typeObjects = 0;
};

TEST_F(TypeLibrary, ModuleResourceDescribesTheDualInterface)
{
    // Makes the same check after the load meaningful: if the module were already loaded here, the
    // later one could not show that LoadTypeLib let go of it.
    ASSERT_EQ(GetModuleHandleA("tvlprobe.dll"), nullptr);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(wide(probePath).c_str(), &lib), S_OK);
    // Loaded for the call only.
    EXPECT_EQ(GetModuleHandleA("tvlprobe.dll"), nullptr);

    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, libId);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and description instead of those of one of its
    // types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"TOVALUNE_DOWNLOADLib");
    EXPECT_EQ(std::u16string(doc), u"Tovalune_Download 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(doc);
    // The two types are the dual interface and the class, both examined below by identifier.
    EXPECT_EQ(lib->GetTypeInfoCount(), 2u);

    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(interfaceId, &info), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    // Counts just the getter and the setter. The seven inherited slots are not in this number,
    // although the vtable offsets checked below do include them.
    EXPECT_EQ(ta->cFuncs, 2);
    info->ReleaseTypeAttr(ta);
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"ITovalune_Download");
    EXPECT_EQ(std::u16string(doc), u"ITovalune_Download Interface");
    SysFreeString(name);
    SysFreeString(doc);

    // Property get: one out, return-value parameter; put: one in; both dispid 1.
    for (UINT i = 0; i < 2; ++i) {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
        EXPECT_EQ(fd->memid, 1);
        EXPECT_EQ(fd->invkind, i == 0 ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT);
        EXPECT_EQ(fd->cParams, 1);
        // The offset is in bytes: slot 7 for the getter and slot 8 for the setter, so 56 and 64
        // where pointers take eight bytes.
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        const USHORT flags = fd->lprgelemdescParam[0].paramdesc.wParamFlags;
        EXPECT_EQ(flags, i == 0 ? PARAMFLAG_FOUT | PARAMFLAG_FRETVAL : PARAMFLAG_FIN);
        info->ReleaseFuncDesc(fd);
        // Documentation is looked up by member id, not by function index. Getter and setter share
        // id 1, so both rounds get the same text, each time as a new string to free.
        ASSERT_EQ(info->GetDocumentation(1, nullptr, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::u16string(doc), u"property foregroundColor");
        SysFreeString(doc);
    }
    FUNCDESC* none = nullptr;
    // Function indices start at zero, so with two functions 2 is the first one past the end.
    EXPECT_EQ(info->GetFuncDesc(2, &none), TYPE_E_ELEMENTNOTFOUND);
    info->Release();

    // The class names the interface as its default.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(classId, &info), S_OK);
    HREFTYPE ref = 0;
    INT implFlags = 0;
    // A class does not hand out its interface directly: index 0 gives a reference handle, which
    // GetRefTypeInfo then turns into type information with its own reference to release.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    ITypeInfo* implemented = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(ref, &implemented), S_OK);
    ASSERT_EQ(implemented->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, interfaceId);
    implemented->ReleaseTypeAttr(ta);
    implemented->Release();
    ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_COCLASS);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
    info->ReleaseTypeAttr(ta);
    info->Release();
    // A count of zero shows that no type information still holds the library, which is why this
    // comes after all the other releases.
    EXPECT_EQ(lib->Release(), 0u);
}

// Walks one object through name lookup, get, put, a failing put and then calls that must be
// refused before they reach it. The order matters: later steps reuse the same argument variant and
// compare against the value stored by earlier ones.
TEST_F(TypeLibrary, NamesAndInvokeReachThePropertyThroughTheVtable)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(wide(probePath).c_str(), &lib), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(interfaceId, &info), S_OK);
    lib->Release();  // the type info keeps the library

    // Spelled in capitals to show that names match without regard to case. The names are arrays
    // because LPOLESTR points to writable characters.
    OLECHAR upper[] = u"FOREGROUNDCOLOR";
    OLECHAR unknown[] = u"backgroundColor";
    LPOLESTR names[] = {upper};
    DISPID id = 0;
    EXPECT_EQ(DispGetIDsOfNames(info, names, 1, &id), S_OK);
    EXPECT_EQ(id, 1);
    names[0] = unknown;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), DISP_E_UNKNOWNNAME);
    // The failed lookup has to overwrite the 1 left by the successful one, so a caller that
    // ignores the error does not go on with a stale id.
    EXPECT_EQ(id, MEMBERID_NIL);

    Colour colour;
    // Get.
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
    // Goes through the free function DispInvoke; the remaining calls use the type information's
    // own Invoke.
    ASSERT_EQ(DispInvoke(&colour, info, 1, DISPATCH_PROPERTYGET, &noArgs, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"#FF0000");
    // The variant owns the returned string, so clearing it is what frees that string for the leak
    // count.
    VariantClear(&result);
    // A caller that passes no result still gets the value freed.
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &noArgs, nullptr, nullptr, nullptr),
              S_OK);

    // Put: one argument named DISPID_PROPERTYPUT.
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(u"#00FF80");
    // A property put marks its new value with this special name. The argument array and the name
    // array therefore both have one entry.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &named, 1, 1};
    ASSERT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(colour.value, u"#00FF80");

    // The member's failure comes back as an exception carrying its code.
    SysFreeString(arg.bstrVal);
    // Six characters, one short of what the setter accepts. The parameter block still points at
    // this variant, so replacing the string is enough to change the argument.
    arg.bstrVal = SysAllocString(u"#12345");
    EXCEPINFO excep{};
    // Invoke itself reports only that the member failed; the setter's own E_INVALIDARG arrives in
    // scode.
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &put, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_INVALIDARG);
    EXPECT_EQ(colour.value, u"#00FF80");
    // A by-reference string is read through.
    BSTR byRef = SysAllocString(u"#ABCDEF");
    VARIANT refArg;
    VariantInit(&refArg);
    // The variant holds the address of the caller's string variable, not the string. It owns
    // nothing, so the string is freed through byRef afterwards.
    refArg.vt = VT_BSTR | VT_BYREF;
    refArg.pbstrVal = &byRef;
    DISPPARAMS putRef{&refArg, &named, 1, 1};
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &putRef, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(colour.value, u"#ABCDEF");
    SysFreeString(byRef);

    // What never reaches the object.
    const int putsBefore = colour.puts;
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 5;
    DISPPARAMS wrongType{&number, &named, 1, 1};
    // Starts at a value that is not a valid index here, so reading 0 afterwards proves that Invoke
    // wrote the position of the bad argument.
    UINT argErr = 99;
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &wrongType, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    // The value is supplied but lacks the DISPID_PROPERTYPUT name, and that is reported
    // differently from a wrong number of arguments.
    DISPPARAMS unnamed{&arg, nullptr, 1, 0};
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    // The reverse case: a name is given but there is no value for it to refer to.
    DISPPARAMS noValue{nullptr, &named, 0, 1};
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYPUT, &noValue, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPPARAMS getWithArg{&arg, nullptr, 1, 0};
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_PROPERTYGET, &getWithArg, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(info->Invoke(&colour, 2, DISPATCH_PROPERTYGET, &noArgs, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Member 1 exists, but not as a method. The earlier call that combined the method and get
    // flags succeeded because one of them matched the getter.
    EXPECT_EQ(info->Invoke(&colour, 1, DISPATCH_METHOD, &noArgs, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    // Three puts had reached the object by then, the refused u"#12345" among them, and the calls
    // since must have added none.
    EXPECT_EQ(colour.puts, putsBefore);
    SysFreeString(arg.bstrVal);
    info->Release();
}

// Follows one registration from an empty registry to its removal, reading the stored keys directly
// in between so that the layout is checked as well as the lookup.
TEST_F(TypeLibrary, RegistryFindsTheLibraryByIdentifierAndVersion)
{
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(libId, 1, 0, 0x0411, &lib), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(lib, nullptr);
    // "\1": the resource number, as the platform writes it.
    const std::u16string path = wide(probePath + "\\1");
    // Loads the library and writes its registry entries in one call. The returned library is
    // released at once, so the later lookups start from the registry.
    ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &lib), S_OK);
    lib->Release();

    const std::string key = "TypeLib\\{5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5}\\1.0";
    // Opens the key afresh on each call and so sees the present state. A missing key and a missing
    // value both give "<missing>", and a null name reads the key's default value.
    auto value = [](const std::string& k, const char* name) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, k.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            return std::string("<missing>");
        // A value that does not fit makes the query fail and would show up as "<missing>", so the
        // probe's path has to stay below this size.
        char buf[512];
        DWORD size = sizeof buf;
        const LSTATUS s = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(h);
        return s == ERROR_SUCCESS ? std::string(buf) : std::string("<missing>");
    };
    EXPECT_EQ(value(key, nullptr), "Tovalune_Download 1.0 Type Library");
    // The entry sits under locale 0, the neutral one, and keeps the resource suffix, so a later
    // load finds the same resource in the module.
    EXPECT_EQ(value(key + "\\0\\win32", nullptr), probePath + "\\1");
    EXPECT_EQ(value(key + "\\FLAGS", nullptr), "0");
    const std::string iface = "Interface\\{5E0B2C62-8A4F-4C3D-9B71-2F6A13D840C5}";
    EXPECT_EQ(value(iface, nullptr), "ITovalune_Download");
    EXPECT_EQ(value(iface + "\\TypeLib", nullptr), "{5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5}");
    EXPECT_EQ(value(iface + "\\TypeLib", "Version"), "1.0");

    // Any locale falls back to the neutral entry; a newer minor is not there.
    ASSERT_EQ(LoadRegTypeLib(libId, 1, 0, 0x0411, &lib), S_OK);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(interfaceId, &info), S_OK);
    info->Release();
    lib->Release();
    // Version 1.0 is registered: asking for minor 1 fails because the entry is older than
    // requested, and asking for major 2 fails because majors must agree.
    EXPECT_EQ(LoadRegTypeLib(libId, 1, 1, 0, &lib), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(libId, 2, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);

    EXPECT_EQ(UnRegisterTypeLib(libId, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_EQ(value(key, nullptr), "<missing>");
    EXPECT_EQ(value(iface, nullptr), "<missing>");
    HKEY h = nullptr;
    // Removing the only version must take the library's identifier key with it and not leave an
    // empty parent behind.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5}", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(UnRegisterTypeLib(libId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(LoadRegTypeLib(libId, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
}

// Separates the ways a load can fail: bad arguments, a source that holds no library at all, and a
// source that is recognised as the text form but is malformed. The one valid text is also used for
// a call with several arguments.
TEST_F(TypeLibrary, UnreadableLibrariesAreRefused)
{
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLib(u"/nonexistent/x.tlb", &lib), TYPE_E_CANTLOADLIBRARY);
    // The module exists, but it has no type library under resource number 2.
    EXPECT_EQ(LoadTypeLib(wide(probePath + "\\2").c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLib(u"x", nullptr), E_INVALIDARG);

    // The text form from a file; then broken variants of it.
    const std::string good = "TVLTYPELIB 1\n"
                             "library {11111111-2222-3333-4444-555555555555} 2.5 0 Small \"A small library\"\n"
                             "interface {11111111-2222-3333-4444-666666666666} ISmall IDispatch dual \"-\"\n"
                             " method 7 Add \"adds\" in:LONG:a in:LONG:b out,retval:LONG*:sum\n";
    // Most variants add one bad line to the valid text, so the refusal can be put down to that
    // line. The valid case comes first and leaves a stale pointer in lib for the next one.
    const std::pair<const char*, std::string> cases[] = {
        {"good", good},
        {"bad guid", "TVLTYPELIB 1\nlibrary {1111} 1.0 0 X \"x\"\n"},
        {"unknown type", good + " method 8 F \"f\" in:FLOAT:x\n"},
        {"retval not a pointer", good + " method 8 F \"f\" out,retval:LONG:x\n"},
        {"member outside a type", "TVLTYPELIB 1\n method 1 F \"f\"\n"},
        {"unterminated text", good + " method 8 F \"f\n"},
        {"unknown implemented interface",
         good + "coclass {11111111-2222-3333-4444-777777777777} C - \"c\"\n implements INone default\n"},
    };
    {
        // Neither the text form nor a module.
        const fs::path file = dir / "plain.tlb";
        // The header line with its line break is 13 characters long; without it the file is not
        // recognised as the text form, so the error is TYPE_E_CANTLOADLIBRARY and not
        // TYPE_E_UNSUPFORMAT.
        std::ofstream(file, std::ios::binary) << good.substr(13);
        EXPECT_EQ(LoadTypeLib(wide(file.string()).c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
    }
    for (const auto& [what, text] : cases) {
        const fs::path file = dir / "lib.tlb";
        // The stream is a temporary that is closed at the end of this statement, so the text is
        // completely written before the load. Each case overwrites the same file.
        std::ofstream(file, std::ios::binary) << text;
        const HRESULT hr = LoadTypeLib(wide(file.string()).c_str(), &lib);
        if (std::string(what) == "good") {
            ASSERT_EQ(hr, S_OK);
            ITypeInfo* info = nullptr;
            ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
            // The type information keeps the library alive, so the calls below still work after
            // this release.
            lib->Release();
            // Three register arguments through Invoke: a + b.
            struct Adder : IDispatch {
                HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
                ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
                ULONG STDMETHODCALLTYPE Release() override { return 1; }
                HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
                HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
                HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
                {
                    return E_NOTIMPL;
                }
                HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                                 UINT*) override
                {
                    return E_NOTIMPL;
                }
                // The first virtual method after the seven inherited ones, so it takes slot 7. Its
                // parameters must match the method line in the text: two LONGs in and a LONG
                // pointer for the return value.
                virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum)
                {
                    *sum = a + b;
                    return S_OK;
                }
            } adder;
            VARIANT args[2];
            VariantInit(&args[0]);
            VariantInit(&args[1]);
            args[0].vt = VT_I4;
            args[0].lVal = -3;  // b: arguments come last first
            args[1].vt = VT_I4;
            args[1].lVal = 10;  // a
            // Two arguments for a three-parameter method: the return-value parameter is not passed
            // here, and its value comes back in result as 10 + -3 = 7.
            DISPPARAMS params{args, nullptr, 2, 0};
            VARIANT result;
            VariantInit(&result);
            EXPECT_EQ(info->Invoke(&adder, 7, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
            EXPECT_EQ(result.vt, VT_I4);
            EXPECT_EQ(result.lVal, 7);
            OLECHAR method[] = u"add", second[] = u"B";
            LPOLESTR names[] = {method, second};
            DISPID ids[2] = {};
            // The first name is the method and the ones after it are its parameters, numbered from
            // zero in declaration order. "B" therefore gives 1, again without regard to case.
            EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
            EXPECT_EQ(ids[0], 7);
            EXPECT_EQ(ids[1], 1);
            info->Release();
        } else {
            EXPECT_EQ(hr, TYPE_E_UNSUPFORMAT) << what;
            // A failed load must clear the output; otherwise lib would still hold the pointer
            // released in an earlier round.
            EXPECT_EQ(lib, nullptr) << what;
        }
    }
}

}  // namespace
