#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace playertest {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs the built tovalune-player with the arguments (already quoted) and an
// optional environment prefix ("A=1 B=2").
RunResult RunPlayerProgram(const std::string& args, const std::string& env = "");

// Points TOVALUNE_REGISTRY (here and in programs run from here) at a fresh
// file of the running test's own, so tests in parallel do not meet.
std::string OwnRegistry();

std::string ModulePath();
bool ModuleBuilt();
// A fresh scratch folder under the build tree.
std::string ScratchDir(const std::string& name);
std::string ReadFile(const std::string& path);
bool WriteWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate);

// What FFmpeg reads back from a video file.
struct VideoProbe {
    bool ok = false;
    std::string videoCodec;
    int width = 0, height = 0;
    long videoFrames = 0;
    bool hasAudio = false;
    double audioSeconds = 0.0;
    int audioRate = 0;
};
VideoProbe ProbeVideo(const std::string& path);

// What decoding the whole video gives, as ffprobe -count_frames would.
struct VideoDecode {
    bool ok = false;
    long decodedFrames = 0;  // pictures the decoder returned
    std::string formatName;  // the demuxer's name ("mov,mp4,...", "matroska,webm")
    std::string videoCodec, audioCodec;
    std::string primaries, transfer, matrix, range;  // av_color_*_name
    int audioRate = 0;
    long decodedAudioSamples = 0;
};
VideoDecode DecodeVideo(const std::string& path);
// The luma of the first decoded picture's top-left sample (-1 on failure).
int FirstLumaSample(const std::string& path);

// Every decoded picture of an 8-bit YUV 4:2:0 video, each plane packed
// (no row padding): Y, then Cb, then Cr. Empty on failure.
std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& path);
// A PNG file as 0xAARRGGBB words; false when it cannot be read.
bool ReadPng(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height);

// Writes a FLAC file (24-bit) through libsndfile.
bool WriteFlac(const std::string& path, const std::vector<float>& interleaved, int channels, int rate);

}  // namespace playertest
