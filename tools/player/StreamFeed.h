// The player's audio, decoded block by block (AudioStream), read at any
// timeline position: into a drive session for its analysis, or into a
// buffer for the video or the sound device. Reading on from where the last
// read ended decodes on; any other position seeks. Outside the timeline
// (before 0, past its end) is silence.
#pragma once

#include "drive/Session.h"
#include "tools/player/AudioStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvlplayer {

// What the player plays: the files in order, or the demo track.
struct PlayerInput {
    std::vector<AudioSource> sources;
    int sampleRate = 0;    // the timeline's
    double seconds = 0.0;  // its length (an estimate for some lossy files)
};

class StreamFeed {
  public:
    StreamFeed() = default;
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    bool Open(const PlayerInput& input, std::string& error);
    int SampleRate() const { return stream.SampleRate(); }
    std::int64_t FrameCount() const { return stream.FrameCount(); }
    const AudioStream& Stream() const { return stream; }

    // Sets the session's input to the timeline's format.
    void Attach(tvldrive::Session& session) const;
    // Pushes the timeline into the session up to frame `upTo`. A jump
    // backwards, or further ahead than the history keeps, starts the
    // history again just before `upTo`. False with `error` when a file
    // cannot be read.
    bool FeedTo(tvldrive::Session& session, std::int64_t upTo, std::string& error);
    // What the analysis of a picture at `mediaFrame` needs.
    bool FeedFor(tvldrive::Session& session, std::int64_t mediaFrame, std::string& error)
    {
        return FeedTo(session, mediaFrame - session.LatencyFrames(), error);
    }
    // Frames [pos, pos + frames) interleaved stereo into `out`.
    bool ReadAt(std::int64_t pos, float* out, std::int64_t frames, std::string& error);

    // The record's time stamp for a timeline frame.
    std::int64_t TimeStamp(std::int64_t frame) const;

  private:
    AudioStream stream;
    std::int64_t readPos = 0;   // where the stream reads next
    std::int64_t endedAt = -1;  // the timeline's end once a read met it
    std::vector<float> block;
};

}  // namespace tvlplayer
