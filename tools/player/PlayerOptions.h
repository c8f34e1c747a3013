// The player's command line.
#pragma once

#include <string>
#include <vector>

namespace tvlplayer {

struct PlayerOptions {
    bool help = false;
    bool version = false;
    bool list = false;
    bool listDevices = false;
    bool capture = false;
    std::string captureDevice;  // empty: the monitor of the default output, else the default input
    std::string modulePath;
    std::string videoPath;
    std::string outDir;
    int fps = 30;
    int width = 800;
    int height = 600;
    int preset = -1;  // -1: the visualization's own default
    double start = 0.0;
    double duration = -1.0;  // -1: to the end
    long frames = -1;        // -1: from the duration
    float gainDb = 0.0f;
    int latencyMs = 0;
    bool timing = false;
    bool sizeGiven = false;
    std::vector<std::string> files;

    bool Offline() const { return !videoPath.empty() || !outDir.empty(); }
};

// Parses argv; on failure returns false with one line in `error` (exit code 2).
bool ParsePlayerOptions(int argc, const char* const* argv, PlayerOptions& options, std::string& error);

const char* PlayerUsage();
inline constexpr const char* kPlayerVersion = "1.0.0";

}  // namespace tvlplayer
