// Decoded audio: interleaved float frames, plus the playlist that joins
// several tracks into one timeline at one rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvlplayer {

struct AudioTrack {
    std::string title;
    int sampleRate = 0;
    int channels = 0;            // as stored here
    int sourceChannels = 0;      // as in the file
    int sourceSampleRate = 0;    // as in the file
    std::vector<float> samples;  // interleaved

    std::size_t FrameCount() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    double Seconds() const { return sampleRate > 0 ? static_cast<double>(FrameCount()) / sampleRate : 0.0; }
};

// Reads a whole file through libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3).
// On failure returns false and sets `error` to one line.
bool LoadAudioFile(const std::string& path, AudioTrack& track, std::string& error);

// Converts a track to stereo at `rate` (libswresample). False on failure.
bool ConvertTrack(AudioTrack& track, int rate, std::string& error);

// Tracks played in order on one stereo timeline at one rate.
struct Playlist {
    int sampleRate = 0;
    std::vector<AudioTrack> tracks;       // all stereo at sampleRate
    std::vector<std::size_t> startFrame;  // first frame of each track on the timeline
    std::vector<float> timeline;          // all tracks joined, interleaved stereo

    std::size_t FrameCount() const { return timeline.size() / 2; }
    double Seconds() const { return sampleRate > 0 ? static_cast<double>(FrameCount()) / sampleRate : 0.0; }
    // Index of the track playing at a timeline frame.
    std::size_t TrackAt(std::int64_t frame) const;
};

// Joins the tracks (converted to the first one's rate, stereo).
bool BuildPlaylist(std::vector<AudioTrack> tracks, Playlist& out, std::string& error);

}  // namespace tvlplayer
