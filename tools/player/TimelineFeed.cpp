/*
 * Feeds a playlist already held in memory to a session, so unlike StreamFeed it reads no files and
 * has no failure to report. The session's own audio end is the only position kept, and the
 * playlist is held by reference and must outlive the feed.
 */
#include "tools/player/TimelineFeed.h"

#include <algorithm>
#include <cmath>

namespace tvlplayer {

void TimelineFeed::Attach(tvldrive::Session& session) const
{
    session.SetInputFormat(2, playlist.sampleRate, tvldrive::SampleFormat::f32);
}

void TimelineFeed::FeedTo(tvldrive::Session& session, std::int64_t upTo) const
{
    std::int64_t end = session.AudioEnd();
    const auto span = static_cast<std::int64_t>(tvldrive::fftSize);
    if (upTo < end || upTo - end > static_cast<std::int64_t>(session.HistoryFrames())) {
        // May be negative near the start; the loop then begins with silence.
        end = upTo - span;
        session.ResetAudio(end);
    }
    const auto total = static_cast<std::int64_t>(playlist.FrameCount());
    while (end < upTo) {
        if (end < 0 || end >= total) {
            // Each pass handles one region. From -100 to 300 with 200 frames of audio, it pushes
            // 100 silent frames, 200 from the timeline and 100 silent.
            const std::int64_t stop = end < 0 ? std::min<std::int64_t>(upTo, 0) : upTo;
            session.PushSilence(static_cast<std::size_t>(stop - end));
            end = stop;
            continue;
        }
        const std::int64_t stop = std::min(upTo, total);
        session.PushAudio(playlist.timeline.data() + end * 2, static_cast<std::size_t>(stop - end));
        end = stop;
    }
}

std::int64_t TimelineFeed::TimeStamp(std::int64_t frame) const
{
    return static_cast<std::int64_t>(std::llround(static_cast<double>(frame) * 1e7 / playlist.sampleRate));
}

}  // namespace tvlplayer
