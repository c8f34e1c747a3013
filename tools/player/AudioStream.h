// The player's audio input: a playlist of files (anything FFmpeg reads, or the
// audio track of a video) and in-memory tracks, presented as ONE stereo float
// timeline at one rate, decoded block by block. Memory stays flat with the
// files' lengths: only the current track is open, and only a block of it is
// held at a time.
//
// How each track becomes timeline samples (the same samples the whole-file
// loader gave, so renders of existing inputs do not change):
// - decoded through libavcodec, converted to float by libswresample
//   (16-bit s → s / 32768, 24/32-bit s → s / 2^31, float as it is);
// - mono is copied to both channels; beyond two channels the first two are
//   used, as stored in the file;
// - NaN becomes 0 and anything outside ±1 (infinities, ±1e30) becomes ±1
//   (the whole-file loader kept finite samples beyond ±1; only lossy
//   decoders' overshoot and float files give them);
// - a track at another rate than the timeline's is resampled (libswresample)
//   after that. The timeline's rate is the highest of the tracks' rates; it
//   is not capped (176.4 or 192 kHz stay so: an encoder that cannot take them
//   converts, as VideoWriter does).
//
// Call order:
//   Open (once; again after Close) → any of the queries → Read / Seek / SeekFrame
//   in any order → Close (or destroy).
// - MUST call Open and have it succeed before Read, Seek or SeekFrame; the
//   queries of a closed stream return zeros and an empty track list.
// - MUST NOT be used from two threads at once (no internal lock); one thread
//   decodes (the offline loop, or the window's feeding thread).
// - MUST read FrameCount() and Track(i) afresh after Read or Seek rather
//   than keep copies: when a track is decoded to its end its length becomes
//   the counted one and the starts of the tracks after it move with it.
// - MUST NOT expect silence from Read past the end: it returns fewer frames
//   (then 0); the caller pads.
// - FFmpeg's own log goes wherever av_log is pointed; the host points it
//   before Open (the messages here come back in `error`).
//
// The player's use: Open([AudioSource::Memory(MakeDemoTrack())] or the
// files); for --start SeekFrame(start frame − the analysis's history, 2048
// frames and the latency, clamped at 0) so the first frame's analysis sees
// what the whole timeline showed it; then Read the frames each
// video frame spans (or the window's blocks), asking TrackAt(frame) for the
// track whose title, sourceChannels and sourceSampleRate go to MediaInfo.
#pragma once

#include "drive/AudioTrack.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvlplayer {

using tvldrive::AudioTrack;

// One entry of a playlist: a file, or samples already in memory (the demo).
struct AudioSource {
    std::string path;                          // the file, when `memory` is null
    std::shared_ptr<const AudioTrack> memory;  // interleaved `channels` wide at `sampleRate`

    static AudioSource File(std::string path);
    static AudioSource Memory(AudioTrack track);
};

// A track's place on the timeline and what the file was (for MediaInfo).
struct StreamTrack {
    std::string title;            // the file's "title" tag, else its file name (a memory track's own title)
    int sourceChannels = 0;       // as decoded from the file
    int sourceSampleRate = 0;     // as decoded from the file
    std::int64_t startFrame = 0;  // first timeline frame (exact once every earlier track is exact)
    std::int64_t frameCount = 0;  // timeline frames
    // True once the track was decoded to its end (and always for memory
    // tracks): frameCount is then counted. Before that it is the container's
    // duration converted to the timeline's rate, which is exact for WAV and
    // FLAC and an estimate for the rest (MP3 without a frame count can be off
    // by seconds).
    bool exact = false;
};

class AudioStream {
  public:
    static constexpr int channels = 2;

    AudioStream();
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Opens the playlist: every file is opened and its first samples decoded
    // (to know its rate, channels and title) and closed again; reading starts
    // at frame 0. False with one line in `error` naming the file: not one
    // FFmpeg reads, no audio stream, no samples (an empty file), no decoder.
    // A failed Open leaves the stream closed.
    bool Open(std::vector<AudioSource> sources, std::string& error);
    bool OpenFiles(const std::vector<std::string>& paths, std::string& error);
    void Close();
    bool IsOpen() const { return rate > 0; }

    int SampleRate() const { return rate; }
    // Total timeline frames: the sum of the tracks' frameCount (see `exact`).
    std::int64_t FrameCount() const;
    double Seconds() const { return rate > 0 ? static_cast<double>(FrameCount()) / rate : 0.0; }
    bool LengthExact() const;

    std::size_t TrackCount() const { return tracks.size(); }
    const StreamTrack& Track(std::size_t index) const { return tracks.at(index); }
    // The track playing at a timeline frame (the first for frames before 0,
    // the last for frames at or past the end).
    std::size_t TrackAt(std::int64_t frame) const;

    // The timeline frame the next Read returns first.
    std::int64_t Position() const;

    // Positions the timeline at round(seconds × rate) / `frame` (clamped to
    // 0..FrameCount) by seeking in the file, not decoding up to it; the next
    // Read returns exactly that frame (for lossy codecs: the frame at that
    // time, decoded after a short pre-roll). False with `error` when the file
    // cannot be read there; the stream is then at the end.
    bool Seek(double seconds, std::string& error);
    bool SeekFrame(std::int64_t frame, std::string& error);

    // Writes the next `frames` timeline frames (interleaved stereo) into
    // `out`, going on into the next track at a track's end. Returns the count
    // written: `frames`, fewer only at the end of the timeline (0 once there),
    // -1 with `error` when a file cannot be read (the stream is then at the
    // end). The caller fills silence past the end as it likes.
    std::int64_t Read(float* out, std::int64_t frames, std::string& error);

    class TrackCursor;  // one track being read, resampled to the timeline's rate

  private:
    bool OpenTrack(std::size_t index, std::string& error);
    void TrackEnded();

    std::vector<AudioSource> sources;
    std::vector<StreamTrack> tracks;
    int rate = 0;
    std::size_t current = 0;              // track being read; == tracks.size() at the end
    std::unique_ptr<TrackCursor> cursor;  // open on `current`, or null
    std::int64_t endPosition = 0;         // Position() once at the end
};

}  // namespace tvlplayer
