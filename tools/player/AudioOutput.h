// The window's sound: a timeline played through an SDL output device (the
// media time follows what the device has played), or live input from a
// capture device. Without a device the media time follows the clock.
#pragma once

#include "drive/PlayState.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvlplayer {

using tvldrive::PlayState;

// Silences libasound's own error lines ("ALSA lib pcm.c:...: Unknown PCM
// default"), which SDL's ALSA backend makes it print on a machine without
// sound; the player says itself that there is no sound. Call before SDL
// starts its audio.
void QuietAlsaErrors();

class AudioOutput {
  public:
    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Fills `count` frames of the timeline from `position` on (interleaved
    // stereo); false when the audio cannot be read on.
    using Reader = std::function<bool(std::int64_t position, float* out, std::int64_t count)>;
    // Playback of a timeline `frames` long at `rate`, read through `reader`.
    // Without a device (none, or it fails: says so) plays silently.
    void OpenPlayback(Reader reader, std::int64_t frames, int rate);
    // The same with no sound at all: the media time follows the clock.
    void OpenPlaybackSilent(std::int64_t frames, int rate);
    // The timeline's length once it is known better (a decoder's count).
    void SetTotalFrames(std::int64_t frames) { totalFrames = frames; }
    // Capture at `rate`; false with the reason in `error`.
    bool OpenCapture(const std::string& deviceName, int rate, std::string& error);
    void Start();

    // Timeline frame now heard.
    std::int64_t MediaPosition() const;
    void SeekTo(std::int64_t position);
    // Changes the state; stopping goes back to the start.
    void SetState(PlayState next);
    PlayState State() const { return state; }
    // Moves a paused or stopped position (seeking while not playing).
    void SetPausedPosition(std::int64_t position);
    // Keeps about a quarter of a second queued ahead of the sound.
    void Feed();
    // Hands what the capture device delivered to `sink` (interleaved stereo).
    void DrainCapture(const std::function<void(const float* frames, std::size_t count)>& sink);

    bool HasDevice() const { return device != 0; }
    std::int64_t TotalFrames() const { return totalFrames; }

  private:
    SDL_AudioDeviceID device = 0;
    bool capture = false;
    Reader reader;
    std::vector<float> block;
    std::int64_t totalFrames = 0;
    int rate = 0;
    PlayState state = PlayState::Playing;
    std::int64_t queuePos = 0;  // next timeline frame to queue
    std::int64_t pausedPos = 0;
    std::uint64_t clockBase = 0;
    std::int64_t clockBasePos = 0;
    double counterRate = 1.0;
};

}  // namespace tvlplayer
