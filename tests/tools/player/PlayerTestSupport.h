#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <functional>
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
// A file written with FFmpeg's encoders (the container follows the name):
// `frames` of `signal` (float, clamped to -1..1 for integer formats), and
// optionally a short picture stream.
using Signal = std::function<float(std::int64_t frame, int channel)>;
struct Encode {
    std::string codec;  // audio encoder; empty: none
    int rate = 44100, channels = 2;
    std::int64_t frames = 44100;
    Signal signal;
    std::string title;
    bool video = false;  // add a short picture stream (mpeg4)
    int bitsPerSample = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;  // else the encoder's first
};
::testing::AssertionResult Write(const std::string& path, const Encode& e);

// A 16-bit WAV file.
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
// Every decoded picture's alpha plane scaled to 0..255 (rounded), packed;
// empty on failure or when a picture has no alpha. `decoder`: a decoder by
// name (libvpx-vp9 for VP9's alpha), null for FFmpeg's own.
std::vector<std::vector<std::uint8_t>> DecodeAlphaPlanes(const std::string& path, const char* decoder = nullptr);
// A PNG file as 0xAARRGGBB words; false when it cannot be read.
bool ReadPng(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height);

// A 24-bit FLAC file.
bool WriteFlac(const std::string& path, const std::vector<float>& interleaved, int channels, int rate);

}  // namespace playertest
