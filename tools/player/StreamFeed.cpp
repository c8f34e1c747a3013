/*
 * Turns requests for timeline positions into sequential reads of one decoding stream, with silence
 * outside the timeline. FeedTo works out what the session still lacks and pulls it through ReadAt
 * in blocks. ReadAt shares the stream position and the discovered end between calls, so
 * consecutive reads need no seek.
 */
#include "tools/player/StreamFeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tvlplayer {

bool StreamFeed::Open(const PlayerInput& input, std::string& error)
{
    readPos = 0;
    endedAt = -1;
    return stream.Open(input.sources, error);
}

void StreamFeed::Attach(tvldrive::Session& session) const
{
    session.SetInputFormat(AudioStream::channels, stream.SampleRate(), tvldrive::SampleFormat::f32);
}

bool StreamFeed::ReadAt(std::int64_t pos, float* out, std::int64_t frames, std::string& error)
{
    while (frames > 0) {
        std::int64_t n = frames;
        if (pos < 0) {
            // A request for 300 frames at -100 first clears 100 frames, then goes round again to
            // decode 200 from frame 0.
            n = std::min(frames, -pos);
            std::memset(out, 0, static_cast<std::size_t>(n) * 2 * sizeof(float));
        } else if (endedAt >= 0 && pos >= endedAt) {
            std::memset(out, 0, static_cast<std::size_t>(n) * 2 * sizeof(float));
        } else {
            if (pos != readPos) {
                if (!stream.SeekFrame(pos, error)) return false;
                readPos = stream.Position();
                // The end found earlier is forgotten after a seek and found again by the next
                // short read.
                endedAt = -1;
                if (readPos != pos) {  // past the end
                    endedAt = readPos;
                    continue;
                }
            }
            std::int64_t got = stream.Read(out, n, error);
            if (got < 0) return false;
            readPos += got;
            if (got < n) endedAt = readPos;
            n = std::max<std::int64_t>(got, 0);
            // Nothing was decoded, but endedAt is now set, so the next round fills the rest with
            // silence.
            if (n == 0) continue;
        }
        out += n * 2;
        pos += n;
        frames -= n;
    }
    return true;
}

bool StreamFeed::FeedTo(tvldrive::Session& session, std::int64_t upTo, std::string& error)
{
    std::int64_t end = session.AudioEnd();
    if (upTo < end || upTo - end > static_cast<std::int64_t>(session.HistoryFrames())) {
        // This start may be negative near the beginning; ReadAt supplies silence there.
        end = upTo - static_cast<std::int64_t>(tvldrive::fftSize);
        session.ResetAudio(end);
    }
    constexpr std::int64_t chunk = 4096;
    block.resize(static_cast<std::size_t>(chunk) * 2);
    while (end < upTo) {
        // A gap of 10000 frames goes in as 4096, 4096 and 1808.
        const std::int64_t n = std::min(chunk, upTo - end);
        if (!ReadAt(end, block.data(), n, error)) return false;
        session.PushAudio(block.data(), static_cast<std::size_t>(n));
        end += n;
    }
    return true;
}

std::int64_t StreamFeed::TimeStamp(std::int64_t frame) const
{
    // Counts 100 ns units: frame 22050 at 44100 Hz gives 5000000.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(frame) * 1e7 / stream.SampleRate()));
}

}  // namespace tvlplayer
