// The OBS Studio module: one source type, "Tovalune visualization".
#include "obs/VisSource.h"

#include "drive/EffectHost.h"
#include "host/TovaluneLook.h"

#include <obs-module.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <new>
#include <string>

// These macros give the library the entry points OBS looks for when it loads a plug-in, and the
// text lookup behind obs_module_text, with en-US as the fallback language.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("tovalune-obs", "en-US")

namespace {

using tvlobs::VisSource;

// stat follows symbolic links, so a link to a regular file counts; a folder or a path that cannot
// be reached gives false.
bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module's folder, seen from this plug-in: beside it (a per-user
// install copies everything into the plug-in's bin folder),
// <prefix>/lib/tovalune for <prefix>/lib/<multiarch>/obs-plugins, or
// build/bin for build/lib/obs-plugins.
std::string ModuleFolder()
{
    Dl_info info{};
    // Asking for the address of a function in this library yields the path of the plug-in itself,
    // not that of the OBS program.
    if (!dladdr(reinterpret_cast<const void*>(&ModuleFolder), &info) || !info.dli_fname) return {};
    std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    // The first folder that holds the module wins, so a copy beside the plug-in hides an installed
    // one. From /usr/lib/x86_64-linux-gnu/obs-plugins, the second entry leads to
    // /usr/lib/tovalune.
    for (const char* relative : {"", "/../../tovalune", "/../tovalune", "/../../bin"}) {
        const std::string folder = dir + relative;
        if (!IsFile(folder + "/Tovalune_Download.dll")) continue;
        // The module registers its own resolved path; the lookup must name the same.
        char real[PATH_MAX];
        return ::realpath(folder.c_str(), real) ? std::string(real) : folder;
    }
    return {};
}

const char* GetName(void*) { return obs_module_text("TovaluneVisualization"); }

// OBS calls this through a C function pointer, so a failed construction is turned into null here
// instead of an exception passing through OBS.
void* Create(obs_data_t* settings, obs_source_t* source)
{
    try {
        return new VisSource(source, settings);
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[tovalune] cannot create the source: %s", e.what());
        return nullptr;
    }
}

// The destructor joins the render thread, so this call can last until a frame being drawn is
// finished.
void Destroy(void* data) { delete static_cast<VisSource*>(data); }

void Update(void* data, obs_data_t* settings) { static_cast<VisSource*>(data)->Update(settings); }

void Show(void* data) { static_cast<VisSource*>(data)->Show(); }

void Hide(void* data) { static_cast<VisSource*>(data)->Hide(); }

uint32_t GetWidth(void* data) { return static_cast<VisSource*>(data)->Width(); }

uint32_t GetHeight(void* data) { return static_cast<VisSource*>(data)->Height(); }

// The values come from a default-constructed VisSettings, so defaults are changed there. The keys
// must match those in GetProperties and ReadSettings.
void GetDefaults(obs_data_t* settings)
{
    const tvlobs::VisSettings d;
    obs_data_set_default_string(settings, "audio_source", d.audioSource.c_str());
    obs_data_set_default_int(settings, "preset", d.preset);
    obs_data_set_default_double(settings, "gain_db", d.gainDb);
    obs_data_set_default_int(settings, "width", d.width);
    obs_data_set_default_int(settings, "height", d.height);
    obs_data_set_default_int(settings, "look", d.look);
    obs_data_set_default_bool(settings, "transparent", d.transparent);
}

// The enumeration callback gets a single pointer, so this carries both the list to fill and a
// source to leave out.
struct AudioList {
    obs_property_t* list;
    obs_source_t* self;
};

bool AddAudioSource(void* param, obs_source_t* source)
{
    auto* l = static_cast<AudioList*>(param);
    // Sources without audio output are left out, since AttachLocked would refuse to follow them.
    // The name is both label and value because the source is later looked up by name.
    if (source != l->self && (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO)) {
        const char* name = obs_source_get_name(source);
        if (name && *name) obs_property_list_add_string(l->list, name, name);
    }
    return true;
}

obs_properties_t* GetProperties(void* data)
{
    // This may be null when properties are asked for without an instance; the presets are then
    // listed by number.
    auto* vis = static_cast<VisSource*>(data);
    obs_properties_t* props = obs_properties_create();
    obs_property_t* audio = obs_properties_add_list(props, "audio_source", obs_module_text("AudioSource"),
                                                    OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(audio, obs_module_text("DesktopMix"), "");
    AudioList l{audio, nullptr};
    obs_enum_sources(&AddAudioSource, &l);

    obs_property_t* preset =
        obs_properties_add_list(props, "preset", obs_module_text("Preset"), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    // The titles are filled when a session opens. Until then the list is empty and each preset
    // falls back to the numbered text: "Preset %d" would become "Preset 3" for index 3.
    const std::vector<std::string> titles = vis ? vis->PresetTitles() : std::vector<std::string>{};
    for (int i = 0; i < tvlobs::presetCount; ++i) {
        std::string title;
        if (static_cast<std::size_t>(i) < titles.size() && !titles[i].empty()) {
            title = std::to_string(i) + ": " + titles[i];
        } else {
            // The locale's text is data, never a format: only its %d is filled in.
            title = obs_module_text("PresetNumber");
            const std::size_t at = title.find("%d");
            if (at != std::string::npos) title.replace(at, 2, std::to_string(i));
        }
        obs_property_list_add_int(preset, title.c_str(), i);
    }
    // The slider covers less than the -60 to 60 dB that ReadSettings accepts.
    obs_properties_add_float_slider(props, "gain_db", obs_module_text("Gain"), -24.0, 24.0, 0.5);
    obs_properties_add_int(props, "width", obs_module_text("Width"), tvlobs::minSize, tvlobs::maxSize, 1);
    obs_properties_add_int(props, "height", obs_module_text("Height"), tvlobs::minSize, tvlobs::maxSize, 1);
    obs_property_t* look =
        obs_properties_add_list(props, "look", obs_module_text("Look"), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(look, obs_module_text("LookProportional"), TOVALUNE_LOOK_PROPORTIONAL);
    obs_property_list_add_int(look, obs_module_text("LookClassic"), TOVALUNE_LOOK_CLASSIC);
    obs_properties_add_bool(props, "transparent", obs_module_text("TransparentBackground"));
    return props;
}

}  // namespace

bool obs_module_load(void)
{
    // The folder is set before the type is registered, so it is known before a source can open a
    // session.
    const std::string folder = ModuleFolder();
    if (folder.empty())
        blog(LOG_WARNING, "[tovalune] no Tovalune_Download.dll beside the plug-in or in lib/tovalune; the registered "
                          "visualization is used if there is one");
    else
        tvldrive::SetDefaultModuleFolder(folder);

    // The structure starts zeroed, so callbacks not assigned here stay null.
    static obs_source_info info = [] {
        obs_source_info i{};
        i.id = "tovalune_visualization";
        i.type = OBS_SOURCE_TYPE_INPUT;
        // Async video means the render thread hands over finished frames and there is no draw
        // callback. Without the audio flag, sources of this type also stay out of the audio list.
        i.output_flags = OBS_SOURCE_ASYNC_VIDEO;
        i.get_name = GetName;
        i.create = Create;
        i.destroy = Destroy;
        i.update = Update;
        i.show = Show;
        i.hide = Hide;
        i.get_width = GetWidth;
        i.get_height = GetHeight;
        i.get_defaults = GetDefaults;
        i.get_properties = GetProperties;
        i.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
        return i;
    }();
    obs_register_source(&info);
    return true;
}
