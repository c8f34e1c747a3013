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

}  // namespace playertest
