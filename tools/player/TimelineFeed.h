// The playlist's audio into a drive session, block by block, in step with
// the pictures: the session's history then holds what its analysis reads.
#pragma once

#include "drive/Session.h"
#include "tools/player/AudioTrack.h"

#include <cstdint>

namespace tvlplayer {

class TimelineFeed {
  public:
    explicit TimelineFeed(const Playlist& playlist) : playlist(playlist) {}

    // Sets the session's input to the timeline's format.
    void Attach(tvldrive::Session& session) const;
    // Pushes the timeline up to frame `upTo` (silence outside it). A jump
    // backwards, or further ahead than the history keeps, starts the
    // history again just before `upTo`.
    void FeedTo(tvldrive::Session& session, std::int64_t upTo) const;
    // What the analysis of a picture at `mediaFrame` needs.
    void FeedFor(tvldrive::Session& session, std::int64_t mediaFrame) const
    {
        FeedTo(session, mediaFrame - session.LatencyFrames());
    }

    // The track playing at a frame, and the record's time stamp for a frame.
    std::size_t TrackAt(std::int64_t frame) const { return playlist.TrackAt(frame); }
    std::int64_t TimeStamp(std::int64_t frame) const;

  private:
    const Playlist& playlist;
};

}  // namespace tvlplayer
