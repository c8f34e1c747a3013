// One "Tovalune visualization" source: the audio it follows arrives on
// OBS's audio threads and waits here; a render thread of the source's own
// moves it into a drive session, draws each picture on the video frame
// rate's grid once its audio is there, and hands it to OBS as an async
// frame stamped with that audio's time. OBS's video thread never waits on it.
#pragma once

#include "obs/AudioTimeline.h"

#include <obs-module.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvlobs {

// What the properties say.
struct VisSettings {
    std::string audioSource;  // empty: the desktop audio mix
    int preset = 4;
    double gainDb = 0.0;
    int width = 1920, height = 1080;
    // TOVALUNE_LOOK_*: the proportional look unless the classic is asked for.
    long look = 1;
    // Frames with alpha (BGRA), the stage without its sky, for laying over
    // the scene's other sources.
    bool transparent = false;
};

inline constexpr int presetCount = 5;
inline constexpr int minSize = 16, maxSize = 4096;

VisSettings ReadSettings(obs_data_t* settings);

class VisSource {
  public:
    VisSource(obs_source_t* source, obs_data_t* settings);
    ~VisSource();
    VisSource(const VisSource&) = delete;
    VisSource& operator=(const VisSource&) = delete;

    void Update(obs_data_t* settings);
    void Show();
    void Hide();
    std::uint32_t Width();
    std::uint32_t Height();
    // The preset titles of the module once a session has opened it.
    std::vector<std::string> PresetTitles();

  private:
    struct Block {
        std::uint64_t timestamp;
        std::vector<float> samples;  // stereo, interleaved
    };

    static void SourceAudio(void* param, obs_source_t* source, const audio_data* audio, bool muted);
    static void MixAudio(void* param, size_t mix, audio_data* audio);
    void Queue(std::uint64_t timestamp, const float* left, const float* right, std::size_t stride, std::uint32_t frames,
               bool muted);

    void Attach(const std::string& name);
    void AttachLocked(const std::string& name);
    void DetachLocked();
    void RetryAttach();
    void Run();
    bool OpenSession(class Drawing& d);
    void Warn(const std::string& what);

    obs_source_t* source;
    std::mutex settingsMutex;
    VisSettings settings;
    bool settingsChanged = true;
    std::vector<std::string> presetTitles;

    // The followed source (weak: it may go away under us) or the mix.
    std::mutex attachMutex;
    obs_weak_source_t* attached = nullptr;
    bool mixAttached = false;
    bool wantMix = false;
    std::string wantName;

    std::mutex queueMutex;
    std::condition_variable wake;
    std::vector<Block> queue;
    std::vector<Block> spare;
    bool stop = false;
    bool showing = false;

    std::string lastWarning;
    std::thread thread;
};

}  // namespace tvlobs
