// The Windows test host: drives the shipped module in a real Win32/COM
// runtime as the media player does. The module must already be registered
// (regsvr32); the host creates the effects object from the registered class,
// hands it a core with a real connection point and a real window, renders
// the scripted session into a DIB section through a memory DC (the module's
// clock is the host's: its timeGetTime import is replaced, a test-only
// technique), then checks the resources, the colour property through
// IDispatch::Invoke with the type library registered, the property page
// through the real DialogBoxParamW, and that everything is released.
//   tovalune-wintest.exe MODULE.dll CHECKSUMS.txt RESOURCES.expect [FRAMES]
#include <windows.h>

#include <effects.h>
#include <oleauto.h>
#include <olectl.h>
#include <wmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ITovalune_Download.h"
#include "win32/session/Session.h"

namespace {

// The exit code depends on this count: wmain returns 0 only when it is still zero after the last
// check.
int failures = 0;
int checks = 0;

// Records one result and lets the run go on, so a failed check does not stop the later ones. A
// caller that cannot continue without the checked thing must return by itself. The flush keeps the
// lines already printed visible if a later call into the module crashes the process.
void Check(bool ok, const char* name, const std::string& detail = "")
{
    ++checks;
    if (!ok) ++failures;
    std::printf("wintest: %s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

std::string Hr(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

// Gives UTF-8 text for messages and comparisons. Null becomes "(null)", and text needing more than
// 512 bytes with its terminator makes the conversion return 0, which gives "?".
std::string Narrow(const wchar_t* s)
{
    if (!s) return "(null)";
    char buffer[512];
    // The length -1 makes the terminator part of the conversion, so an empty string still yields n
    // = 1 and comes back empty, not as "?".
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? buffer : "?";
}

// ---- the module's clock ----
volatile DWORD hostClock = session::clockStart;
// Stands in for timeGetTime, so its signature and calling convention must stay the same as that
// function's. Time moves only when SetClock is called.
DWORD WINAPI HostTimeGetTime() { return hostClock; }
void SetClock(DWORD milliseconds) { hostClock = milliseconds; }
// GDI may batch drawing calls. Without this flush, pixels read straight from the DIB's memory
// could lack the latest drawing.
void Flush() { GdiFlush(); }

// Points the module's import of dll!name at replacement; false when the
// module does not import it.
bool ReplaceImport(HMODULE module, const char* dll, const char* name, void* replacement)
{
    // The handle of a loaded module is its base address, and the offsets in its headers are
    // relative to that base, hence the repeated base + offset below.
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // The two arrays run in parallel: the first still holds the import names, while the loader
        // has overwritten the second with function addresses. The name is therefore looked up in
        // one and the address at the same index replaced in the other.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name record, so its value must not be followed as an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD old = 0;
            // The slot may lie in a read-only page. It is made writable for this one store, then
            // the protection saved in old is put back.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            // Only this module's calls through this slot are redirected; other modules in the
            // process keep the real function.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// ---- a player core of our own: a connection point for IWMPEvents ----
// The module calls nothing on the core but IUnknown (and asks it for its
// connection point container), so only IDispatch's table is filled in.
class Core;

// Holds at most one event sink. It is a member of Core and not a heap object, so Release only
// counts and never deletes.
class EventsPoint final : public IConnectionPoint {
  public:
    explicit EventsPoint(Core* core) : core(core) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
            *out = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        *iid = IID_IWMPEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
    // Keeps the IWMPEvents pointer obtained from the sink until Unadvise. A second Advise before
    // that gets CONNECT_E_ADVISELIMIT and leaves the first sink in place.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (!sink || !cookie) return E_POINTER;
        if (this->sink) return CONNECT_E_ADVISELIMIT;
        IWMPEvents* events = nullptr;
        // QueryInterface already adds the reference that is kept here, so no further AddRef
        // follows.
        if (FAILED(sink->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events))))
            return CONNECT_E_CANNOTCONNECT;
        this->sink = events;
        ++advises;
        *cookie = 0x7001;
        return S_OK;
    }
    // Accepts only the cookie Advise handed out, and only while a sink is connected, so a second
    // Unadvise gets CONNECT_E_NOCONNECTION and is not counted.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        if (cookie != 0x7001 || !sink) return CONNECT_E_NOCONNECTION;
        IWMPEvents* events = sink;
        // Cleared before the Release, so the point no longer refers to the sink if that call
        // destroys it.
        sink = nullptr;
        events->Release();
        ++unadvises;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Not counted. A counted reference here would keep the core's count above the 1 that wmain
    // expects at the end.
    Core* core;
    // Starts at 0 because Core's ownership of its member is not counted; any value above 0 is a
    // reference a caller still holds.
    ULONG refs = 0;
    IWMPEvents* sink = nullptr;
    int advises = 0, unadvises = 0;
};

// Lives on wmain's stack and is never deleted by Release. Both interface bases share the one
// reference count.
class Core final : public IDispatch, public IConnectionPointContainer {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        // IUnknown is answered through the IDispatch base whichever base the query came through,
        // since COM identifies an object by that pointer. IWMPCore gets the same pointer, so only
        // the methods it inherits from IDispatch may be called on it.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWMPCore) {
            *out = static_cast<IDispatch*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The reference added for the returned point is the caller's to release; wmain later checks
    // that point.refs is back at 0.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        if (!out) return E_POINTER;
        if (iid != IID_IWMPEvents) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *out = &point;
        point.AddRef();
        return S_OK;
    }
    // The inner cast selects the IDispatch base, whose method table matches the start of
    // IWMPCore's. Calling a method that IWMPCore adds itself would run past that table.
    IWMPCore* AsCore() { return reinterpret_cast<IWMPCore*>(static_cast<IDispatch*>(this)); }

    // The initial 1 is the host's own reference, so the count must be back at 1, not 0, once the
    // module lets go.
    ULONG refs = 1;
    EventsPoint point{this};
};

// Defined outside the class because it uses Core's members, and Core is only declared at the point
// where EventsPoint is defined.
HRESULT EventsPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    *out = core;
    core->AddRef();
    return S_OK;
}

// ---- the property page's user: finds the open dialog, posts IDCANCEL ----
struct DialogSeen {
    // FindDialog fills these fields while DisplayPropertyPage is still running; wmain reads them
    // after that call returns.
    bool found = false;
    // True only when the dialog has both an IDOK and an IDCANCEL control.
    bool hasOk = false;
    std::string caption;
} dialogSeen;

// Returning TRUE goes on to the thread's next window; FALSE ends the enumeration once the dialog
// has been handled.
BOOL CALLBACK FindDialog(HWND window, LPARAM)
{
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    // "#32770" is the window class of standard Windows dialogs. A dialog not yet visible is passed
    // over, and a later timer tick finds it.
    if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    wchar_t caption[128] = {};
    GetWindowTextW(window, caption, 128);
    dialogSeen.found = true;
    dialogSeen.caption = Narrow(caption);
    dialogSeen.hasOk = GetDlgItem(window, IDOK) != nullptr && GetDlgItem(window, IDCANCEL) != nullptr;
    // Posted rather than sent, so the dialog handles the cancel from its own message loop after
    // this callback has returned.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return FALSE;
}

// The dialog's message loop dispatches this timer callback on the thread that opened the dialog,
// so the current thread's windows include the dialog.
void CALLBACK CloseDialog(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), FindDialog, 0); }

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// ---- the module's resources against the table they were made from ----
void CheckResources(HMODULE module, const char* expectPath)
{
    std::FILE* f = std::fopen(expectPath, "rb");
    if (!f) {
        Check(false, "resources", std::string("cannot open ") + expectPath);
        return;
    }
    std::vector<unsigned char> data;
    unsigned char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    size_t at = 0;
    int compared = 0;
    auto word = [&](size_t i) { return static_cast<unsigned>(data[i] | data[i + 1] << 8); };
    // Each record is a header of five little-endian 16-bit words (type, name, language, low and
    // high half of the size) followed by that many bytes. Size words 0x0010 and 0x0001 give
    // 0x10010, or 65552 bytes.
    while (at + 10 <= data.size()) {
        const unsigned type = word(at), name = word(at + 2), language = word(at + 4);
        const size_t size = word(at + 6) | static_cast<size_t>(word(at + 8)) << 16;
        at += 10;
        if (at + size > data.size()) break;
        char what[64];
        std::snprintf(what, sizeof what, "resource type %u #%u language 0x%04X", type, name, language);
        HRSRC found =
            FindResourceExW(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(name), static_cast<WORD>(language));
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        const DWORD actual = found ? SizeofResource(module, found) : 0;
        // The sizes are compared before the bytes, so memcmp never reads beyond the module's
        // resource. A resource that was not found has null bytes and counts as different.
        const bool same = bytes && actual == size && std::memcmp(bytes, data.data() + at, size) == 0;
        Check(same, what,
              same ? "same bytes as on our platform"
                   : "differs (" + std::to_string(actual) + " bytes, expected " + std::to_string(size) + ")");
        at += size;
        ++compared;
    }
    // The count matters for an empty file, where at and the data size are both 0 and the first
    // condition alone would hold.
    Check(at == data.size() && compared > 0, "resources.expect read whole");
    // REGISTRY and TYPELIB are types named by strings. The records above carry numeric types only,
    // so these two are checked for presence and not for content.
    HRSRC script = FindResourceW(module, MAKEINTRESOURCEW(104), L"REGISTRY");
    Check(script != nullptr, "REGISTRY resource 104 present");
    HRSRC typelib = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
    Check(typelib != nullptr, "TYPELIB resource 1 present");
}

// ---- the colour property through IDispatch ----
HRESULT InvokeColour(IDispatch* dispatch, WORD flags, const wchar_t* put, std::string* got)
{
    // On a get, arg stays empty; on a put, result does. Both can therefore be cleared on every
    // path.
    VARIANT arg, result;
    VariantInit(&arg);
    VariantInit(&result);
    DISPPARAMS params = {};
    // Automation requires the new value of a property put to be passed as an argument named
    // DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocString(put);
        params.rgvarg = &arg;
        params.cArgs = 1;
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception = {};
    UINT argError = 0;
    HRESULT hr = dispatch->Invoke(DISPID_FOREGROUNDCOLOR, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                  flags == DISPATCH_PROPERTYGET ? &result : nullptr, &exception, &argError);
    if (got) *got = result.vt == VT_BSTR ? Narrow(result.bstrVal) : "(not a BSTR)";
    // The caller owns the arguments and the result, so this frees the string allocated for a put,
    // and the next line the one returned by a get.
    VariantClear(&arg);
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

// Registers the type library before the first call that looks up a name or invokes the property,
// and unregisters it at the end. The order of the puts and gets matters, as each get checks the
// state the step before left.
void CheckDispatch(IWMPEffects2* effects, const wchar_t* modulePath)
{
    IDispatch* dispatch = nullptr;
    HRESULT hr = effects->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    Check(SUCCEEDED(hr) && dispatch, "QueryInterface IDispatch", Hr(hr));
    if (!dispatch) return;
    UINT count = 0;
    Check(dispatch->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount is 1");

    ITypeLib* library = nullptr;
    hr = LoadTypeLibEx(modulePath, REGKIND_REGISTER, &library);
    Check(SUCCEEDED(hr), "type library loaded from the module and registered", Hr(hr));
    TLIBATTR* attributes = nullptr;
    if (library && SUCCEEDED(library->GetLibAttr(&attributes))) {
        Check(attributes->guid == LIBID_TOVALUNE_DOWNLOADLib && attributes->wMajorVerNum == 1 &&
                  attributes->wMinorVerNum == 0,
              "type library TOVALUNE_DOWNLOADLib 1.0");
        library->ReleaseTLibAttr(attributes);
    }

    LPOLESTR name = const_cast<LPOLESTR>(L"foregroundColor");
    DISPID id = 0;
    hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    Check(hr == S_OK && id == DISPID_FOREGROUNDCOLOR, "GetIDsOfNames foregroundColor is 1", Hr(hr));
    std::string text;
    // The session has already been rendered on this object when this runs, so the check needs the
    // colour to be #FF0000 after rendering too.
    hr = InvokeColour(dispatch, DISPATCH_PROPERTYGET, nullptr, &text);
    Check(hr == S_OK && text == "#FF0000", "Invoke get foregroundColor on a new object", Hr(hr) + " " + text);
    hr = InvokeColour(dispatch, DISPATCH_PROPERTYPUT, L"#00FF80", nullptr);
    Check(hr == S_OK, "Invoke put foregroundColor #00FF80", Hr(hr));
    hr = InvokeColour(dispatch, DISPATCH_PROPERTYGET, nullptr, &text);
    Check(hr == S_OK && text == "#00FF80", "Invoke get foregroundColor after the put", Hr(hr) + " " + text);
    // G is not a hexadecimal digit. Since the colour is now #00FF80 and not the initial #FF0000,
    // the get that follows can tell an untouched value from one reset to its start.
    hr = InvokeColour(dispatch, DISPATCH_PROPERTYPUT, L"#12G456", nullptr);
    Check(FAILED(hr), "Invoke put #12G456 is refused", Hr(hr));
    hr = InvokeColour(dispatch, DISPATCH_PROPERTYGET, nullptr, &text);
    Check(hr == S_OK && text == "#00FF80", "the refused put changed nothing", text);

    ITypeInfo* info = nullptr;
    // Index 7 is beyond the single type info reported above, so this passes only if the module
    // does not refuse the index.
    hr = dispatch->GetTypeInfo(7, LOCALE_USER_DEFAULT, &info);
    Check(hr == S_OK && info, "GetTypeInfo (any index)", Hr(hr));
    if (info) info->Release();
    dispatch->Release();
    if (library) {
        // The attributes are fetched again because the earlier block has given its copy back; they
        // must be released only after UnRegisterTypeLib has used them.
        if (SUCCEEDED(library->GetLibAttr(&attributes))) {
            hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
            Check(SUCCEEDED(hr), "type library unregistered", Hr(hr));
            library->ReleaseTLibAttr(attributes);
        }
        library->Release();
    }
}

}  // namespace

// The class's InprocServer32, read in UTF-16, names the module given: the
// ANSI form of a folder outside the code page would hold question marks.
void CheckRegisteredPath(const wchar_t* modulePath)
{
    wchar_t clsid[64] = {};
    StringFromGUID2(CLSID_Tovalune_Download, clsid, 64);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    wchar_t stored[MAX_PATH * 2] = {};
    // One character less than the buffer holds, so the zeroed array keeps a terminator whatever is
    // stored.
    DWORD size = sizeof stored - sizeof(wchar_t);
    const LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, stored, &size);
    char shown[MAX_PATH * 4] = {};
    WideCharToMultiByte(CP_UTF8, 0, stored, -1, shown, sizeof shown, nullptr, nullptr);
    // Case is ignored, but the text must otherwise match exactly. A module given as a relative
    // path fails against a registered full path, even if both name the same file.
    Check(rc == ERROR_SUCCESS && CompareStringOrdinal(stored, -1, modulePath, -1, TRUE) == CSTR_EQUAL,
          "InprocServer32 names the module, read as UTF-16", std::string(shown) + " (" + std::to_string(rc) + ")");
}

// Returns 2 for missing arguments, 0 when every check passed and 1 otherwise. The steps share one
// effects object and depend on their order: the clock is replaced before the object exists, the
// session comes before the other calls, and the release checks come last.
int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: tovalune-wintest MODULE.dll CHECKSUMS.txt RESOURCES.expect [FRAMES]\n");
        return 2;
    }
    const wchar_t* modulePath = argv[1];
    const int frames = argc > 4 ? _wtoi(argv[4]) : session::defaultFrameCount;
    char expectPath[MAX_PATH], checksumPath[MAX_PATH];
    // The two list files are opened with fopen, which takes narrow paths; the module path stays
    // wide for the calls that load and compare it.
    WideCharToMultiByte(CP_ACP, 0, argv[3], -1, expectPath, MAX_PATH, nullptr, nullptr);
    WideCharToMultiByte(CP_ACP, 0, argv[2], -1, checksumPath, MAX_PATH, nullptr, nullptr);

    // Loaded first so its clock import can be replaced; CoCreateInstance
    // then finds the same module already loaded.
    HMODULE module = LoadLibraryW(modulePath);
    Check(module != nullptr, "LoadLibrary", module ? "" : std::to_string(GetLastError()));
    if (!module) return 1;
    Check(ReplaceImport(module, "winmm.dll", "timeGetTime", reinterpret_cast<void*>(HostTimeGetTime)),
          "the module's timeGetTime import replaced");
    CheckResources(module, expectPath);
    CheckRegisteredPath(modulePath);

    // The host, the module's object and the dialog share this one apartment thread, which is why
    // the plain reference counters in Core and EventsPoint need no locking.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Check(SUCCEEDED(hr), "CoInitializeEx", Hr(hr));

    IWMPEffects2* effects = nullptr;
    hr = CoCreateInstance(CLSID_Tovalune_Download, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPEffects2,
                          reinterpret_cast<void**>(&effects));
    Check(hr == S_OK && effects, "CoCreateInstance from the registered class", Hr(hr));
    if (!effects) return 1;
    HMODULE owner = nullptr;
    // The object's first pointer is its method table, which lies inside the image of the module
    // that implements it. The flag leaves the module's load count alone, so no extra FreeLibrary
    // is due.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(effects)), &owner);
    Check(owner == module, "the object comes from the module loaded here");

    Core core;
    hr = effects->SetCore(core.AsCore());
    Check(hr == S_OK && core.point.sink && core.point.advises == 1, "SetCore hooks the event sink", Hr(hr));
    // Calls the sink directly, as the player does when playback starts.
    if (core.point.sink) core.point.sink->PlayStateChange(wmppsPlaying);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = PlayerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TovaluneWinTestPlayer";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Player", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                  660, 520, nullptr, nullptr, windowClass.hInstance, nullptr);
    Check(window != nullptr, "a player window", window ? "" : std::to_string(GetLastError()));
    hr = effects->Create(window);
    Check(hr == S_OK, "Create with the window", Hr(hr));

    // The session first, on the fresh object, so its runtime generator and
    // clock start where the Linux run's do.
    BITMAPINFO bitmap = {};
    bitmap.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.bmiHeader.biWidth = 800;
    // A negative height makes the rows run from top to bottom, so the first DWORD in bits is the
    // top left pixel.
    bitmap.bmiHeader.biHeight = -600;
    bitmap.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel is one DWORD and rows need no padding, so a row is exactly the 800 DWORDs
    // passed to RenderSession.
    bitmap.bmiHeader.biBitCount = 32;
    bitmap.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &bitmap, DIB_RGB_COLORS, &bits, nullptr, 0);
    Check(dc && dib && bits, "a DIB section in a memory DC");
    if (!bits) return 1;
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    std::FILE* out = std::fopen(checksumPath, "wb");  // the same bytes as the Linux list
    Check(out != nullptr, "checksum list opened");
    if (!out) return 1;
    hr = session::RenderSession(effects, dc, static_cast<const DWORD*>(bits), 800, frames, SetClock, Flush, out);
    // Buffered output may reach the disk only on closing, so a failed fclose means the checksum
    // list may be incomplete.
    const bool written = std::fclose(out) == 0;
    Check(SUCCEEDED(hr) && written, ("rendered " + std::to_string(frames) + " frames of the session").c_str(), Hr(hr));
    // A bitmap must not be deleted while selected into a DC, so the old one goes back first. After
    // the deletion bits is no longer valid.
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);

    static TimedLevel levels;
    session::Levels(0, &levels);
    hr = effects->RenderWindowed(&levels, TRUE);
    Check(hr == S_OK, "RenderWindowed into the window", Hr(hr));

    BSTR title = nullptr;
    hr = effects->GetTitle(&title);
    Check(hr == S_OK && title && SysStringLen(title) > 0, "GetTitle", Narrow(title));
    SysFreeString(title);
    LONG presets = 0;
    Check(effects->GetPresetCount(&presets) == S_OK && presets == 5, "GetPresetCount is 5");
    DWORD capabilities = 0;
    // Tested for equality, so an additional capability bit fails the check as well.
    Check(effects->GetCapabilities(&capabilities) == S_OK && capabilities == EFFECT_HASPROPERTYPAGE,
          "GetCapabilities is EFFECT_HASPROPERTYPAGE");
    for (LONG p = 0; p < 5; ++p) {
        BSTR presetTitle = nullptr;
        hr = effects->GetPresetTitle(p, &presetTitle);
        Check(hr == S_OK && presetTitle && SysStringLen(presetTitle) > 0,
              ("GetPresetTitle " + std::to_string(p)).c_str(), Narrow(presetTitle));
        SysFreeString(presetTitle);
    }

    CheckDispatch(effects, modulePath);

    // Set before the page opens because DisplayPropertyPage does not return until the dialog is
    // closed. The timer repeats every 200 ms, so a tick that comes too early does no harm.
    SetTimer(window, 1, 200, CloseDialog);
    hr = effects->DisplayPropertyPage(window);
    KillTimer(window, 1);
    Check(hr == S_OK && dialogSeen.found, "DisplayPropertyPage shows the dialog, closed by a posted IDCANCEL", Hr(hr));
    Check(dialogSeen.caption == "Brenvik Properties" && dialogSeen.hasOk, "the dialog's caption and buttons",
          dialogSeen.caption);

    hr = effects->SetCore(nullptr);
    Check(hr == S_OK && core.point.unadvises == 1 && !core.point.sink, "SetCore(null) unhooks the sink", Hr(hr));
    // Must follow SetCore(nullptr). The core is back to the host's own reference and the
    // connection point to none, so a reference kept by the module shows up here.
    Check(core.refs == 1 && core.point.refs == 0, "the core's references all returned");
    hr = effects->Destroy();
    Check(hr == S_OK, "Destroy", Hr(hr));
    // The object still exists, since the host holds its reference; only its state after Destroy is
    // tested, with the same levels as before.
    hr = effects->RenderWindowed(&levels, TRUE);
    Check(hr == E_UNEXPECTED, "RenderWindowed after Destroy is E_UNEXPECTED", Hr(hr));
    // This is the reference from CoCreateInstance. A result above 0 means that some earlier step
    // left a reference behind.
    const ULONG left = effects->Release();
    Check(left == 0, "the last Release returns 0", std::to_string(left));
    DestroyWindow(window);

    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // Asked after the last Release and while the module is still loaded: S_OK means that the
    // module counts no living object or lock.
    auto canUnload = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    hr = canUnload ? canUnload() : E_FAIL;
    Check(hr == S_OK, "DllCanUnloadNow is S_OK", Hr(hr));
    CoUninitialize();
    // Balances the LoadLibraryW at the start. No pointer into the module may be used after this.
    FreeLibrary(module);

    std::printf("wintest: %d of %d checks passed\n", checks - failures, checks);
    return failures == 0 ? 0 : 1;
}
