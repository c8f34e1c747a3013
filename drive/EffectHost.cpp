/*
 * Finds registered visualization modules, loads one and drives it through its COM interface as a
 * player would. An open picks a class id and a module path, either from the registry or straight
 * from the caller; then OpenEntry loads the module, creates the object and finishes with titles,
 * presets, SetCore and Create. Flags record how far that got, so Close can undo just those steps,
 * and a failed open ends in Close too. Registry lookups that must not see half-done or temporary
 * registrations hold the shared transaction mutex.
 */
#include "drive/EffectHost.h"

#include "drive/RegistryCheck.h"
#include "drive/Text.h"
#include "host/TovaluneBackground.h"
#include "host/TovaluneLook.h"

#include <PlatformHost.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace tvldrive {

namespace {

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllRegisterServerFn = HRESULT(STDAPICALLTYPE*)();

// GetProcAddress answers a generic entry; pass through void(*)() to the real type.
template <typename F> F ProcAs(FARPROC proc) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc)); }

// Reads a REG_SZ value in two queries, one for the size and one for the data. A null name reads
// the key's default value. On a missing value or another type it returns false and leaves `out` as
// it was.
bool ReadString(HKEY key, const char16_t* name, std::string& out)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    // The size is in bytes, and the extra unit leaves room for a terminator. "abc" stored with its
    // terminator is 8 bytes, so the buffer gets 5 units, is cut to 4 below and ends as 3 once the
    // null is dropped.
    std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    // The second query reports the bytes really stored; the min keeps the resize from growing the
    // buffer.
    buf.resize(std::min<std::size_t>(buf.size(), size / sizeof(char16_t)));
    while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
    out = Utf16ToUtf8(buf);
    return true;
}

// True for a regular file only, following links. An empty path or a directory gives false, so
// callers can pass an unset server path.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes both separators, since a path may be written with backslashes; a path without either is
// returned whole.
std::string BaseName(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares ignoring case, byte by byte. The casts matter because tolower is undefined for negative
// char values.
bool SameFileName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Falls back to the path as given when it cannot be resolved, so a comparison then works on the
// plain text.
std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string HexCode(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

// Walks the subkeys of the effects key and joins each one's Properties to the server path
// registered for its class id. An unreadable effects key gives an empty list. An entry may carry
// an empty serverPath, so callers test the file before using it.
std::vector<VisualizationEntry> FindVisualizations()
{
    std::vector<VisualizationEntry> list;
    HKEY effects = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, effectsKey, 0, KEY_READ, &effects) != ERROR_SUCCESS) return list;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(effects, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        VisualizationEntry entry;
        entry.keyName = Utf16ToUtf8(name, nameLength);
        std::u16string props = std::u16string(name, nameLength) + u"\\Properties";
        HKEY key = nullptr;
        if (RegOpenKeyExW(effects, props.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        // The class id is the one required value. Without a readable, well-formed one the entry is
        // skipped below, while a missing name or description just leaves that field empty.
        bool ok = ReadString(key, u"classid", entry.classidText) && ParseGuid(entry.classidText, entry.clsid);
        ReadString(key, u"name", entry.nameRef);
        ReadString(key, u"description", entry.descriptionRef);
        RegCloseKey(key);
        if (!ok) continue;
        std::u16string server = u"CLSID\\" + Utf8ToUtf16(GuidText(entry.clsid)) + u"\\InprocServer32";
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            // The module path is the default, unnamed value of InprocServer32, hence the null
            // name.
            ReadString(key, nullptr, entry.serverPath);
            RegCloseKey(key);
        }
        list.push_back(std::move(entry));
    }
    RegCloseKey(effects);
    return list;
}

// Loads the module just long enough to call its DllRegisterServer. A module without that export
// yields E_NOINTERFACE, and `error` is filled on each failing path.
HRESULT RegisterModule(const std::string& path, std::string& error)
{
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) {
        error = path + ": cannot load the module";
        return E_FAIL;
    }
    auto reg = ProcAs<DllRegisterServerFn>(GetProcAddress(m, "DllRegisterServer"));
    HRESULT hr = reg ? reg() : E_NOINTERFACE;
    if (!reg)
        error = path + ": no DllRegisterServer";
    else if (FAILED(hr))
        error = path + ": registration failed (" + HexCode(hr) + ")";
    // Balances the load above whether or not the registration succeeded. The error text is built
    // from the path and code, so nothing from the module is needed later.
    FreeLibrary(m);
    return hr;
}

namespace {
// Holds the folder set by SetDefaultModuleFolder; empty means no override. As a function-local
// static it is constructed on first use, whatever the order of static initialization elsewhere.
std::string& DefaultModuleFolder()
{
    static std::string folder;
    return folder;
}
}  // namespace

void SetDefaultModuleFolder(const std::string& folder)
{
    // Resolved as the program's own folder is (links, "." and ".."), so the
    // path the module registers from there compares equal to the default.
    char real[PATH_MAX];
    // A folder that cannot be resolved is kept as given, and an empty one clears the override.
    DefaultModuleFolder() = !folder.empty() && ::realpath(folder.c_str(), real) ? std::string(real) : folder;
}

// Gives the path to try first, not a promise that a file is there: the override and the last
// fallback are returned unchecked, so Open and ModuleInUse test it with FileExists.
std::string DefaultModulePath()
{
    if (!DefaultModuleFolder().empty()) return DefaultModuleFolder() + "/Tovalune_Download.dll";
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "Tovalune_Download.dll";
    std::string exe(buf, static_cast<std::size_t>(n));
    std::string dir = exe.substr(0, exe.find_last_of('/') + 1);
    // Beside the program (the build tree), else where an install puts it.
    std::string beside = dir + "Tovalune_Download.dll";
    if (FileExists(beside)) return beside;
    // For a program at /opt/bin/app this is /opt/bin/../lib/tovalune/Tovalune_Download.dll, which
    // realpath turns into /opt/lib/tovalune/Tovalune_Download.dll. Open compares this path with
    // registered ones as exact text, so the ".." has to go.
    std::string installed = dir + "../lib/tovalune/Tovalune_Download.dll";
    if (FileExists(installed)) {
        char real[PATH_MAX];
        return ::realpath(installed.c_str(), real) ? std::string(real) : installed;
    }
    return beside;
}

bool ParseStringResourceRef(const std::string& ref, std::string& file, UINT& id)
{
    const std::string prefix = "res://";
    const std::string kind = "/RT_STRING/#";
    if (ref.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t k = ref.find(kind, prefix.size());
    if (k == std::string::npos || k == prefix.size()) return false;
    std::string digits = ref.substr(k + kind.size());
    // Five digits at most keep strtoul far from overflow; 99999 still gets through here and is
    // refused by the 65535 limit below.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long v = std::strtoul(digits.c_str(), nullptr, 10);
    if (v == 0 || v > 65535) return false;
    file = ref.substr(prefix.size(), k - prefix.size());
    id = static_cast<UINT>(v);
    return true;
}

// Covers a host that was never closed by its owner; after a Close both pointers are null and
// nothing happens.
EffectHost::~EffectHost()
{
    if (effects || module) Close();
}

// Goes from module to class factory to effects object, storing each in a member as it is obtained.
// On failure it leaves the earlier ones in place for OpenEntry to drop through Close. It
// overwrites the members without releasing them, so the host must be closed beforehand.
HRESULT EffectHost::LoadModule(const std::string& path, const CLSID& clsid, std::string& error)
{
    module = LoadLibraryA(path.c_str());
    if (!module) {
        error = path + ": cannot load the module";
        return E_FAIL;
    }
    modulePath = path;
    auto getClassObject = ProcAs<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) {
        error = path + ": no DllGetClassObject";
        return E_FAIL;
    }
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // A success code with a null pointer also counts as failure and becomes E_FAIL. The member is
    // reset to null so that Close does not release it.
    if (FAILED(hr) || !factory) {
        factory = nullptr;
        error = path + ": no class object for " + GuidText(clsid) + " (" + HexCode(hr) + ")";
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
    if (FAILED(hr) || !effects) {
        effects = nullptr;
        error = path + ": cannot create the visualization (" + HexCode(hr) + ")";
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

// Reads the string only from the module already loaded, and only if the reference names that file;
// folders are ignored and case does not matter. Any other reference gives an empty string, which
// makes FinishOpen look for a title elsewhere.
std::string EffectHost::ResolveStringRef(const std::string& ref) const
{
    std::string file;
    UINT id = 0;
    if (!module || !ParseStringResourceRef(ref, file, id) || !SameFileName(file, BaseName(modulePath))) return {};
    char16_t buf[512];
    int n = LoadStringW(module, id, buf, 512);
    return n > 0 ? Utf16ToUtf8(buf, static_cast<std::size_t>(n)) : std::string();
}

// Registers the module inside a registry transaction, copies out the entry it created, then ends
// the transaction without keeping it. The copy in `entry` stays usable afterwards.
bool ProbeRegistration(const std::string& path, VisualizationEntry& entry, std::string& error)
{
    // Taken before the transaction and held past its end, so Open's lookup under the same mutex
    // cannot pick up the temporary entries.
    std::lock_guard lock(RegistryTransactionMutex());
    LONG rc = HostRegistryBeginTransaction();
    if (rc != ERROR_SUCCESS) {
        error = RegistryProblem();
        if (error.empty()) error = "cannot lock the registry file (error " + std::to_string(rc) + ")";
        return false;
    }
    HRESULT hr = RegisterModule(path, error);
    bool found = false;
    if (SUCCEEDED(hr)) {
        // Both sides are resolved, because the module may register itself under another spelling
        // of the path, such as one through a link. The first match wins.
        const std::string wanted = RealPath(path);
        for (const auto& e : FindVisualizations())
            if (!found && RealPath(e.serverPath) == wanted) {
                entry = e;
                found = true;
            }
        if (!found) error = path + ": registers no visualization";
    }
    // No return may be added between the begin and this line, or the transaction would stay open.
    HostRegistryEndTransaction(FALSE);
    return found;
}

// Follows the same preference as Open without an explicit module, but registers nothing. Empty
// means neither a default module nor a registered one exists as a file.
std::string ModuleInUse()
{
    const std::string ours = DefaultModulePath();
    if (FileExists(ours)) return ours;
    for (const auto& e : FindVisualizations())
        if (FileExists(e.serverPath)) return e.serverPath;
    return {};
}

HRESULT EffectHost::Open(const std::string& explicitModule, HWND window, std::string& error)
{
    if (!explicitModule.empty()) {
        // A one-off module: its class from a registration that is discarded.
        if (!FileExists(explicitModule)) {
            error = explicitModule + ": no such module";
            return E_FAIL;
        }
        VisualizationEntry entry;
        if (!ProbeRegistration(explicitModule, entry, error)) return E_FAIL;
        return OpenEntry(entry, explicitModule, window, error);
    }
    // The module beside this program wins over a registration of another
    // copy (another checkout, an older install): it is registered in its
    // place, as its installer would. Without one, the registered one.
    const std::string ours = DefaultModulePath();
    // With a path it wants an exact match of the registered text; with an empty one it takes the
    // first entry whose module file exists.
    auto registered = [](const std::string& path, VisualizationEntry& out) {
        for (const auto& e : FindVisualizations())
            if (path.empty() ? FileExists(e.serverPath) : e.serverPath == path) {
                out = e;
                return true;
            }
        return false;
    };
    VisualizationEntry chosen;
    // Spans the lookup, the registration and the second lookup, so they act as one step towards
    // other holders of the mutex. Early returns release it through the destructor.
    std::unique_lock readingRegistry(RegistryTransactionMutex());
    if (FileExists(ours)) {
        if (!registered(ours, chosen)) {
            HRESULT hr = RegisterBesideModule(ours, error);
            if (FAILED(hr)) return hr;
            if (!registered(ours, chosen)) {
                error = ours + ": registered, but no visualization entry was found";
                return E_FAIL;
            }
        }
    } else if (!registered("", chosen)) {
        error = ours + ": no such module, and no visualization is registered";
        return E_FAIL;
    }
    // The registry work is done and `chosen` is a copy, so the module is loaded without holding
    // the mutex.
    readingRegistry.unlock();
    return OpenEntry(chosen, chosen.serverPath, window, error);
}

// The common end of Open and OpenFile. The string references are resolved after LoadModule because
// they need the module handle and its path.
HRESULT EffectHost::OpenEntry(const VisualizationEntry& entry, const std::string& path, HWND window, std::string& error)
{
    HRESULT hr = LoadModule(path, entry.clsid, error);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    title = ResolveStringRef(entry.nameRef);
    description = ResolveStringRef(entry.descriptionRef);
    return FinishOpen(entry.keyName, window, error);
}

// Bypasses the registry: the caller supplies the class id. With no name reference in the entry,
// the title comes from the object itself or, failing that, from the file name.
HRESULT EffectHost::OpenFile(const std::string& path, const CLSID& clsid, HWND window, std::string& error)
{
    if (!FileExists(path)) {
        error = path + ": no such module";
        return E_FAIL;
    }
    VisualizationEntry entry;
    entry.clsid = clsid;
    entry.keyName = BaseName(path);
    return OpenEntry(entry, path, window, error);
}

// The title and presets, then SetCore and Create, as a player does them.
HRESULT EffectHost::FinishOpen(const std::string& fallbackTitle, HWND window, std::string& error)
{
    if (title.empty()) {
        BSTR t = nullptr;
        if (SUCCEEDED(effects->GetTitle(&t)) && t) title = BstrToUtf8(t);
        SysFreeString(t);
    }
    if (title.empty()) title = fallbackTitle;

    LONG count = 0;
    // A failed call or a negative count is treated as no presets.
    if (FAILED(effects->GetPresetCount(&count)) || count < 0) count = 0;
    presetCount = count;
    presetTitles.clear();
    for (LONG i = 0; i < count; ++i) {
        BSTR t = nullptr;
        std::string text;
        if (SUCCEEDED(effects->GetPresetTitle(i, &t)) && t) text = BstrToUtf8(t);
        SysFreeString(t);
        // Each preset gets an entry even without a title, so an index into presetTitles stays
        // equal to the preset number. Preset 0 becomes "Preset 1".
        if (text.empty()) text = "Preset " + std::to_string(i + 1);
        presetTitles.push_back(text);
    }

    HRESULT hr = effects->SetCore(static_cast<IWMPCore*>(&core));
    // Set before the result is checked, so Close calls SetCore(nullptr) even after a refusal, in
    // case the object kept something. `created` is set only after success, so Destroy is called
    // only for a Create that worked.
    coreSet = true;
    if (FAILED(hr)) {
        error = "the visualization refused the player core (" + HexCode(hr) + ")";
        Close();
        return hr;
    }
    hr = effects->Create(window);
    if (FAILED(hr)) {
        error = "the visualization refused the window (" + HexCode(hr) + ")";
        Close();
        return hr;
    }
    created = true;
    return S_OK;
}

// Announces a new item first through the core's events and then by direct calls. NotifyNewMedia is
// made even if MediaInfo fails; the first failure is the one returned.
HRESULT EffectHost::NewMedia(LONG channels, LONG sampleRate, const std::string& mediaTitle)
{
    if (!effects) return E_UNEXPECTED;
    // The previous item is kept rather than freed, since the module may still hold a pointer to
    // it. Close adds up the references left on all of them.
    if (media) oldMedia.push_back(std::move(media));
    media = std::make_unique<PlayerMedia>(mediaTitle);
    core.FireOpenStateChange(13);  // wmposMediaOpen
    core.FireCurrentItemChange(media.get());
    std::u16string wide = Utf8ToUtf16(mediaTitle);
    BSTR t = SysAllocString(wide.c_str());
    HRESULT hr = effects->MediaInfo(channels, sampleRate, t);
    SysFreeString(t);
    HRESULT hr2 = effects->NotifyNewMedia(media.get());
    return FAILED(hr) ? hr : hr2;
}

void EffectHost::SetPlayState(WMPPlayState state) { core.FirePlayStateChange(state); }

const std::string& EffectHost::PresetTitle(LONG preset) const
{
    // The function returns a reference, so an out-of-range preset needs an empty string that
    // outlives the call.
    static const std::string none;
    return preset >= 0 && preset < static_cast<LONG>(presetTitles.size()) ? presetTitles[preset] : none;
}

HRESULT EffectHost::SetPreset(LONG preset) { return effects ? effects->SetCurrentPreset(preset) : E_UNEXPECTED; }

namespace {

// Calls `use` on one of the module's own setting interfaces; E_NOINTERFACE
// from an object without it (another visualization).
template <class Setting, class Use> HRESULT WithSetting(IWMPEffects2* effects, REFIID iid, Use use)
{
    if (!effects) return E_UNEXPECTED;
    Setting* setting = nullptr;
    if (FAILED(effects->QueryInterface(iid, reinterpret_cast<void**>(&setting))) || !setting) return E_NOINTERFACE;
    const HRESULT hr = use(*setting);
    // Gives back the reference QueryInterface added; otherwise the count Close reports from the
    // last Release would be too high.
    setting->Release();
    return hr;
}

}  // namespace

HRESULT EffectHost::SetLook(LONG look)
{
    return WithSetting<ITovaluneLook>(effects, IID_ITovaluneLook, [&](ITovaluneLook& s) { return s.SetLook(look); });
}

// Returns -1 when nothing is open, the object lacks the interface or the call fails.
LONG EffectHost::CurrentLook() const
{
    LONG look = -1;
    if (FAILED(
            WithSetting<ITovaluneLook>(effects, IID_ITovaluneLook, [&](ITovaluneLook& s) { return s.GetLook(&look); })))
        return -1;
    return look;
}

HRESULT EffectHost::SetBackground(LONG background)
{
    return WithSetting<ITovaluneBackground>(effects, IID_ITovaluneBackground,
                                            [&](ITovaluneBackground& s) { return s.SetBackground(background); });
}

LONG EffectHost::CurrentBackground() const
{
    LONG background = -1;
    if (FAILED(WithSetting<ITovaluneBackground>(effects, IID_ITovaluneBackground,
                                                [&](ITovaluneBackground& s) { return s.GetBackground(&background); })))
        return -1;
    return background;
}

LONG EffectHost::CurrentPreset() const
{
    LONG p = 0;
    if (!effects || FAILED(effects->GetCurrentPreset(&p))) return -1;
    return p;
}

// Undoes an open in reverse and reports what is still referenced. It also serves half-finished
// opens, as each step depends on its own flag or pointer, and a repeated call finds nothing left
// to release.
EffectHost::CloseReport EffectHost::Close()
{
    CloseReport report;
    if (effects) {
        // The object is told to let go of the core while it still exists, then loses its window,
        // and only then is released.
        if (coreSet) effects->SetCore(nullptr);
        if (created) effects->Destroy();
        report.lastRelease = effects->Release();
        effects = nullptr;
    }
    coreSet = created = false;
    if (factory) {
        factory->Release();
        factory = nullptr;
    }
    if (module) {
        // Asked after the object and factory are released, so the answer shows whether the module
        // still counts something as alive, and before FreeLibrary, while its code may still be
        // called.
        auto canUnload = ProcAs<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
        report.canUnload = canUnload ? canUnload() : E_NOINTERFACE;
        FreeLibrary(module);
        module = nullptr;
    }
    // Read after the module has let go, so references or sinks beyond the host's own are ones it
    // did not give back.
    report.coreReferences = core.References();
    report.pointReferences = core.ConnectionPointReferences();
    report.sinksLeft = core.SinkCount();
    report.advises = core.AdviseCount();
    report.unadvises = core.UnadviseCount();
    LONG mediaRefs = media ? media->References() : 0;
    for (auto& m : oldMedia) mediaRefs += m->References();
    report.mediaReferences = mediaRefs;
    return report;
}

}  // namespace tvldrive
