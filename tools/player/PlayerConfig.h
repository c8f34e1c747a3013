// The player's settings file, $XDG_CONFIG_HOME/tovalune/player.conf (else
// ~/.config/tovalune/player.conf): "key = value" lines, '#' comments.
// Keys: window-preset, render-preset, look, capture-device, window-size,
// fullscreen, gain, latency ("preset", as earlier versions wrote it, is the
// window's). Command-line options win over it; the window writes back its
// preset and size when it closes; offline renders start in render-preset.
#pragma once

#include "tools/player/PlayerOptions.h"

#include <optional>
#include <string>

namespace tvlplayer {

struct PlayerConfig {
    std::optional<int> windowPreset, renderPreset;
    std::optional<int> look;
    std::optional<std::string> captureDevice;
    std::optional<int> windowWidth, windowHeight;
    std::optional<bool> fullscreen;
    std::optional<float> gainDb;
    std::optional<int> latencyMs;
};

// Empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string PlayerConfigPath();

// Control characters and backslashes escaped (\n, \t, \r, \\, \xHH) as
// tovalune-dig list writes names, and bytes that are not whole UTF-8
// characters as \xHH: text from a file, safe to print on a terminal.
std::string EscapeForTerminal(const std::string& text);

// Reads `text` as the file at `path`; a bad line fails with "PATH:LINE: why"
// (escaped with EscapeForTerminal).
bool ParsePlayerConfig(const std::string& text, const std::string& path, PlayerConfig& config, std::string& error);
// A missing file is an empty config.
bool LoadPlayerConfig(const std::string& path, PlayerConfig& config, std::string& error);

// Fills in what the command line left open. Window size applies to the
// window only.
void ApplyPlayerConfig(const PlayerConfig& config, PlayerOptions& options);

// Rewrites the window-preset and window-size lines (keeping every other line and
// comment), through a temporary file renamed over the old one; makes the
// folder when needed. A link is followed and the file it points at
// rewritten, keeping its mode; a read-only file is refused and left as it is.
bool SaveWindowState(const std::string& path, int preset, int width, int height, std::string& error);

}  // namespace tvlplayer
