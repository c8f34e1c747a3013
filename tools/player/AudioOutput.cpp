/*
 * Plays a stereo float timeline by queueing blocks on an SDL device, or collects live input from a
 * capture device. After opening, repeated Feed calls pull blocks through the reader and queue
 * them, and MediaPosition takes what is still queued off what has been handed over. Without both a
 * device and a reader, the position comes from SDL's performance counter, measured from a base
 * that SeekTo resets. SeekTo and SetState keep the queue, the paused position and that clock base
 * in step.
 */
#include "tools/player/AudioOutput.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace tvlplayer {

namespace {

// libasound's snd_lib_error_handler_t.
void SilentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietAlsaErrors()
{
    // The library SDL uses (linked, or loaded by SDL later: the same copy);
    // where there is none, nothing prints.
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) set(SilentAlsaHandler);
    // Kept loaded: the handler must stay with the library SDL opens.
}

AudioOutput::~AudioOutput()
{
    if (device) SDL_CloseAudioDevice(device);
}

void AudioOutput::OpenPlaybackSilent(std::int64_t frames, int sampleRate)
{
    totalFrames = frames;
    rate = sampleRate;
    counterRate = static_cast<double>(SDL_GetPerformanceFrequency());
    clockBase = SDL_GetPerformanceCounter();
}

void AudioOutput::OpenPlayback(Reader read, std::int64_t frames, int sampleRate)
{
    // Sets the clock up first, so the media time already works if the device fails to open.
    OpenPlaybackSilent(frames, sampleRate);
    reader = std::move(read);
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    // Allowing no changes makes SDL convert to the requested format itself, so a frame is 2
    // floats, 8 bytes, throughout. The callback stays null, which SDL's queue functions require.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
        std::fprintf(stderr, "tovalune-player: no sound (%s); showing without it\n", SDL_GetError());
        reader = nullptr;
    }
}

bool AudioOutput::OpenCapture(const std::string& name, int sampleRate, std::string& error)
{
    capture = true;
    rate = sampleRate;
    counterRate = static_cast<double>(SDL_GetPerformanceFrequency());
    clockBase = SDL_GetPerformanceCounter();
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    device = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &have, 0);
    if (!device) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void AudioOutput::Start()
{
    if (device) SDL_PauseAudioDevice(device, 0);
}

std::int64_t AudioOutput::MediaPosition() const
{
    if (state != PlayState::Playing) return pausedPos;
    if (device && reader) {
        // Queued bytes become frames: with 35280 bytes waiting and queuePos at 44100, 4410 frames
        // are unheard and the position is 39690.
        std::int64_t queued = SDL_GetQueuedAudioSize(device) / (2 * sizeof(float));
        return std::max<std::int64_t>(0, queuePos - queued);
    }
    double s = static_cast<double>(SDL_GetPerformanceCounter() - clockBase) / counterRate;
    return clockBasePos + static_cast<std::int64_t>(s * rate);
}

void AudioOutput::SeekTo(std::int64_t pos)
{
    pos = std::clamp<std::int64_t>(pos, 0, totalFrames);
    if (device && reader) SDL_ClearQueuedAudio(device);
    queuePos = pos;
    pausedPos = pos;
    clockBase = SDL_GetPerformanceCounter();
    clockBasePos = pos;
}

void AudioOutput::SetState(PlayState next)
{
    if (next == state) return;
    // Must run before the state changes, because MediaPosition returns the old pausedPos once the
    // state is no longer Playing.
    if (state == PlayState::Playing) pausedPos = MediaPosition();
    if (next == PlayState::Stopped) pausedPos = 0;
    state = next;
    // Playing restarts the queue and the clock from pausedPos, so time spent paused is not
    // counted. Leaving Playing discards queued sound, which Feed reads again later.
    if (next == PlayState::Playing)
        SeekTo(pausedPos);
    else if (device && reader)
        SDL_ClearQueuedAudio(device);
    if (device && reader) SDL_PauseAudioDevice(device, next == PlayState::Playing ? 0 : 1);
}

void AudioOutput::SetPausedPosition(std::int64_t pos) { pausedPos = std::clamp<std::int64_t>(pos, 0, totalFrames); }

void AudioOutput::Feed()
{
    if (!device || !reader || state != PlayState::Playing) return;
    std::int64_t queued = SDL_GetQueuedAudioSize(device) / (2 * sizeof(float));
    // Tops the queue up to a quarter second: at 44100 Hz with 8000 frames waiting, 3025 more are
    // wanted.
    std::int64_t want = rate / 4 - queued;
    if (want > 0 && queuePos < totalFrames) {
        std::int64_t n = std::min<std::int64_t>(want, totalFrames - queuePos);
        block.resize(static_cast<std::size_t>(n) * 2);
        if (!reader(queuePos, block.data(), n)) {
            // The rest cannot be read: the sound ends here.
            totalFrames = queuePos;
            return;
        }
        SDL_QueueAudio(device, block.data(), static_cast<Uint32>(n * 2 * sizeof(float)));
        queuePos += n;
    }
}

void AudioOutput::DrainCapture(const std::function<void(const float* frames, std::size_t count)>& sink)
{
    if (!device || !capture) return;
    // Holds 1024 stereo frames; the loop repeats until the device's queue is empty.
    float chunk[2048];
    Uint32 got;
    while ((got = SDL_DequeueAudio(device, chunk, sizeof chunk)) > 0) sink(chunk, got / (2 * sizeof(float)));
}

}  // namespace tvlplayer
