// The player's command line.
#pragma once

#include <string>
#include <vector>

namespace tvlplayer {

// The module's looks, as host/TovaluneLook.h numbers them.
inline constexpr int lookClassic = 0;
inline constexpr int lookProportional = 1;
// "classic" or "proportional" to the look; false for any other word.
bool ParseLook(const std::string& text, int& look);
const char* LookName(int look);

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
    int width = 1920;
    int height = 1080;
    int preset = -1;  // -1: not given (the config file's window-preset or render-preset, else 4)
    // The look (TOVALUNE_LOOK_* of host/TovaluneLook.h): the proportional one
    // unless --look classic or the config file's look says otherwise.
    int look = lookProportional;
    bool lookGiven = false;
    double start = 0.0;
    double duration = -1.0;  // -1: to the end
    long frames = -1;        // -1: from the duration
    float gainDb = 0.0f;
    int latencyMs = 0;
    bool timing = false;
    bool sizeGiven = false;
    bool gainGiven = false;
    bool latencyGiven = false;
    bool fullscreen = false;
    bool fullscreenGiven = false;
    bool overwrite = false;
    bool transparent = false;   // --transparent: no sky, straight alpha in the frames (offline only)
    std::string codec;          // --codec: h264, hevc, vp9, av1 (empty: the container's default)
    int crf = -1;               // --crf (-1: the encoder's default here)
    std::string encoderPreset;  // --encoder-preset
    int pngLevel = 3;           // --png-level: zlib's 0..9
    int threads = 0;            // --threads: PNG writers and colour conversion (0: one per processor, at most 8)
    std::vector<std::string> files;

    bool Offline() const { return !videoPath.empty() || !outDir.empty(); }
};

// Parses argv; on failure returns false with one line in `error` (exit code 2).
bool ParsePlayerOptions(int argc, const char* const* argv, PlayerOptions& options, std::string& error);

const char* PlayerUsage();

// The value parsers the options and the config file share.
bool ParseLong(const std::string& text, long lo, long hi, long& out);
bool ParseDouble(const std::string& text, double lo, double hi, double& out);
bool ParseSize(const std::string& text, int& w, int& h);
inline constexpr const char* playerVersion = "1.0.0";
// The preset the player starts in: large effects at the window's own size.
inline constexpr int defaultPreset = 4;

}  // namespace tvlplayer
