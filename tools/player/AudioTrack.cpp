/*
 * Decodes sound files into interleaved float samples, brings tracks to stereo at a common rate and
 * joins them into one timeline. LoadAudioFile yields a track with the file's own channel count and
 * rate. BuildPlaylist then passes each track through ConvertTrack, which rewrites samples,
 * channels and sampleRate but leaves the source fields alone, so the original format stays known.
 * Failures are reported as a false return with one line of text in the caller's string.
 */
#include "tools/player/AudioTrack.h"

#include <sndfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace tvlplayer {

bool LoadAudioFile(const std::string& path, AudioTrack& track, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // There is no handle to ask here, so a null argument makes libsndfile give the reason for
        // the failed open.
        error =
            path + ": not an audio file the player reads (WAV, FLAC, Ogg Vorbis, Opus, MP3): " + sf_strerror(nullptr);
        return false;
    }
    // Zero frames is accepted: an empty file loads as a track with no samples.
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        sf_close(file);
        error = path + ": not an audio stream";
        return false;
    }
    track = AudioTrack{};
    track.channels = info.channels;
    track.sourceChannels = info.channels;
    track.sampleRate = info.samplerate;
    track.sourceSampleRate = info.samplerate;
    const char* title = sf_get_string(file, SF_STR_TITLE);
    if (title && *title) {
        track.title = title;
    } else {
        std::size_t slash = path.find_last_of('/');
        track.title = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // Some decoders (MP3) report no exact length: read in blocks until the end.
    std::vector<float> block(static_cast<std::size_t>(4096) * info.channels);
    for (;;) {
        sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        track.samples.insert(track.samples.end(), block.begin(), block.begin() + got * info.channels);
    }
    // The error must be read while the handle is still open. A decoding error partway fails the
    // load, although the track already holds the blocks read before it.
    int err = sf_error(file);
    sf_close(file);
    // NaN or an infinity would poison the analysis and the encoders.
    for (float& s : track.samples) {
        // NaN has no level or sign to keep, so it becomes silence; an infinity keeps its sign and
        // becomes full scale.
        if (std::isnan(s))
            s = 0.0f;
        else if (std::isinf(s))
            s = s > 0 ? 1.0f : -1.0f;
    }
    if (err != SF_ERR_NO_ERROR) {
        error = path + ": " + sf_error_number(err);
        return false;
    }
    return true;
}

bool ConvertTrack(AudioTrack& track, int rate, std::string& error)
{
    if (track.channels == 2 && track.sampleRate == rate) return true;
    const std::size_t frames = track.FrameCount();
    if (track.channels == 1 && track.sampleRate == rate) {
        std::vector<float> out(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = track.samples[i];
        track.samples.swap(out);
        track.channels = 2;
        return true;
    }
    // Keep the first two channels (or duplicate mono), then resample.
    std::vector<float> stereo(frames * 2);
    // With 6 channels, frame 2 starts at sample 12: samples 12 and 13 become stereo[4] and
    // stereo[5], and 14 to 17 are dropped.
    for (std::size_t i = 0; i < frames; ++i) {
        const float* f = &track.samples[i * track.channels];
        stereo[2 * i] = f[0];
        stereo[2 * i + 1] = track.channels > 1 ? f[1] : f[0];
    }
    if (track.sampleRate == rate) {
        track.samples.swap(stereo);
        track.channels = 2;
        return true;
    }
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, rate, &layout, AV_SAMPLE_FMT_FLT, track.sampleRate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        error = track.title + ": cannot resample to " + std::to_string(rate) + " Hz";
        return false;
    }
    // The estimate is an upper bound in frames; the 256 extra leave room for the tail drained
    // below.
    std::int64_t outMax = swr_get_out_samples(swr, static_cast<int>(frames)) + 256;
    std::vector<float> out(static_cast<std::size_t>(outMax) * 2);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo.data())};
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
    int n = swr_convert(swr, o, static_cast<int>(outMax), in, static_cast<int>(frames));
    int total = n;
    if (n >= 0) {
        // Null input drains the samples the resampler's filter still holds. They go right after
        // the first batch: if n is 1000 frames, the tail starts at float 2000.
        uint8_t* tail[1] = {reinterpret_cast<uint8_t*>(out.data() + static_cast<std::size_t>(n) * 2)};
        int m = swr_convert(swr, tail, static_cast<int>(outMax - n), nullptr, 0);
        // A negative code from either call ends up in total, so one check after the context is
        // freed covers both.
        total = m >= 0 ? n + m : m;
    }
    swr_free(&swr);
    if (total < 0) {
        error = track.title + ": resampling failed";
        return false;
    }
    out.resize(static_cast<std::size_t>(total) * 2);
    track.samples.swap(out);
    track.channels = 2;
    track.sampleRate = rate;
    return true;
}

// Picks the last track that starts at or before the frame. With starts 0, 1000, 1000 and 2500,
// frame 1000 gives index 2, so an empty track gives way to the next. A negative frame or an empty
// playlist gives 0, and a frame past the end gives the last track.
std::size_t Playlist::TrackAt(std::int64_t frame) const
{
    std::size_t index = 0;
    for (std::size_t i = 0; i < startFrame.size(); ++i)
        if (frame >= static_cast<std::int64_t>(startFrame[i])) index = i;
    return index;
}

bool BuildPlaylist(std::vector<AudioTrack> tracks, Playlist& out, std::string& error)
{
    out = Playlist{};
    if (tracks.empty()) {
        error = "no audio";
        return false;
    }
    out.sampleRate = tracks.front().sampleRate;
    for (AudioTrack& t : tracks) {
        if (!ConvertTrack(t, out.sampleRate, error)) return false;
        // Taken before the append, so it equals the frames already joined: after a first track of
        // 1000 frames, the second starts at 1000.
        out.startFrame.push_back(out.timeline.size() / 2);
        out.timeline.insert(out.timeline.end(), t.samples.begin(), t.samples.end());
    }
    out.tracks = std::move(tracks);
    return true;
}

}  // namespace tvlplayer
