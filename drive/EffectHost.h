// Finds a visualization through the player's registry entries, loads its
// module and drives its effects object through the player's call order.
#pragma once

#include <effects.h>
#include <windows.h>

#include "drive/PlayerCore.h"

#include <memory>
#include <string>
#include <vector>

namespace tvldrive {

// One entry under HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects.
struct VisualizationEntry {
    std::string keyName;
    std::string classidText;
    CLSID clsid{};
    std::string serverPath;  // the class's InprocServer32 (empty when missing)
    std::string nameRef;     // e.g. "res://Tovalune_Download.dll/RT_STRING/#101"
    std::string descriptionRef;
};

inline constexpr const char16_t* effectsKey = u"SOFTWARE\\Microsoft\\MediaPlayer\\Objects\\Effects";

// Every registered visualization (entries without a valid classid are skipped).
std::vector<VisualizationEntry> FindVisualizations();

// Calls the module's DllRegisterServer.
HRESULT RegisterModule(const std::string& path, std::string& error);

// The module beside the running program, or in the folder set below.
std::string DefaultModulePath();
// Where DefaultModulePath looks instead of the program's own folder (empty:
// the program's folder again); for hosts whose module lives elsewhere. A
// folder that exists is kept resolved (no links, "." or ".."), as the
// module registers itself from it.
void SetDefaultModuleFolder(const std::string& folder);

// The entry the module at `path` registers, found by registering it in a
// registry change that is then discarded: the file is used once, and the
// registry is left as it was.
bool ProbeRegistration(const std::string& path, VisualizationEntry& entry, std::string& error);
// The module file Open("") uses: the one beside the program, else the first
// registered one that exists (empty: none).
std::string ModuleInUse();

// Splits "res://FILE/RT_STRING/#ID" into the file name and the string id.
bool ParseStringResourceRef(const std::string& ref, std::string& file, UINT& id);

class EffectHost {
  public:
    EffectHost() = default;
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Without a path: the module beside the program (registered first when
    // no entry points at it), else the registered visualization. With a
    // path: that module once, the registry left as it was. Loads it and
    // creates the effects object, then SetCore and Create(window).
    HRESULT Open(const std::string& modulePath, HWND window, std::string& error);
    // A registered entry's class, loaded from `path` (its own server, or a copy).
    HRESULT OpenEntry(const VisualizationEntry& entry, const std::string& path, HWND window, std::string& error);
    // The class `clsid` of the module at `path`, loaded as it is: the
    // registry is neither read nor written. Then SetCore and Create(window).
    HRESULT OpenFile(const std::string& path, const CLSID& clsid, HWND window, std::string& error);

    // MediaInfo and NotifyNewMedia for a new track.
    HRESULT NewMedia(LONG channels, LONG sampleRate, const std::string& title);
    void SetPlayState(WMPPlayState state);

    HRESULT Render(TimedLevel* levels, HDC hdc, RECT* rect) { return effects->Render(levels, hdc, rect); }
    HRESULT RenderWindowed(TimedLevel* levels) { return effects->RenderWindowed(levels, TRUE); }

    LONG PresetCount() const { return presetCount; }
    const std::string& PresetTitle(LONG preset) const;
    HRESULT SetPreset(LONG preset);
    LONG CurrentPreset() const;
    // The module's look (TOVALUNE_LOOK_*), where it offers one: E_NOINTERFACE
    // from a visualization that has no such setting, which then draws as it
    // always does.
    HRESULT SetLook(LONG look);
    LONG CurrentLook() const;  // -1 when the module has no look setting
    // The module's background (TOVALUNE_BACKGROUND_*), the same way.
    HRESULT SetBackground(LONG background);
    LONG CurrentBackground() const;

    const std::string& Title() const { return title; }
    const std::string& Description() const { return description; }
    const std::string& ModulePath() const { return modulePath; }

    // The orderly end: SetCore(null), Destroy, the last Release, the class
    // object's release, DllCanUnloadNow, FreeLibrary. Reports what it saw.
    struct CloseReport {
        ULONG lastRelease = 0;       // count returned by the effects object's last Release
        HRESULT canUnload = E_FAIL;  // DllCanUnloadNow
        LONG coreReferences = 0;     // the player core's count after the shutdown
        LONG pointReferences = 0;    // the connection point's count after the shutdown
        std::size_t sinksLeft = 0;   // sinks still advised
        int advises = 0;
        int unadvises = 0;
        LONG mediaReferences = 0;
    };
    CloseReport Close();

    PlayerCore& Core() { return core; }
    bool IsOpen() const { return effects != nullptr; }

  private:
    HRESULT LoadModule(const std::string& path, const CLSID& clsid, std::string& error);
    std::string ResolveStringRef(const std::string& ref) const;
    HRESULT FinishOpen(const std::string& fallbackTitle, HWND window, std::string& error);

    PlayerCore core;
    std::unique_ptr<PlayerMedia> media;
    std::vector<std::unique_ptr<PlayerMedia>> oldMedia;
    HMODULE module = nullptr;
    IClassFactory* factory = nullptr;
    IWMPEffects2* effects = nullptr;
    bool created = false;
    bool coreSet = false;
    LONG presetCount = 0;
    std::vector<std::string> presetTitles;
    std::string title, description, modulePath;
};

}  // namespace tvldrive
