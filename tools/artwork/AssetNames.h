// Every file the stage loads, and how the stage draws it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace artwork {

enum class Blend {
    Opaque,    // plain copy (the sky)
    Keyed,     // BltKey / BltKeyAlpha: key 0xFF00FF00 marks transparent pixels
    Additive,  // BltAdd / BltAddAlpha: black adds nothing
};

struct AssetName {
    std::string file;
    Blend blend;
};

constexpr unsigned colorKey = 0xFF00FF00u;

// Frames per dance set (anime1 .. anime7).
constexpr int danceFrameCounts[7] = {9, 4, 6, 10, 4, 6, 4};

inline std::string DanceFrameName(int set, int frame)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "anime%d_f%02d.bmp", set + 1, frame + 1);
    return buf;
}

// The larger sets: every file but the sky drawn at these factors of its
// size, as PNG, named "moon@2x.png" and so on, names the classic lookup
// never asks for; each file as far as the stage enlarges it in a
// 3840x2160 frame (LargestSet), so no sprite is enlarged more than 1.5x.
constexpr int setFactors[] = {2, 3, 4, 6, 8, 12, 16, 24};

// The largest factor drawn of a file: the sky none (it is stretched far
// beyond any set and filtered), the small glows that come close to the
// camera or are drawn many times enlarged further, the floor logo under
// the camera to 6, the rest to 4.
inline int LargestSet(const std::string& file)
{
    auto starts = [&](const char* p) { return file.rfind(p, 0) == 0; };
    if (file == "sky.bmp") return 1;
    if (starts("light") || starts("star")) return 24;  // flashes drawn 30 times enlarged; stars near the camera
    if (starts("moon") || starts("smoke")) return 16;
    if (starts("flare") || file == "sp2.bmp") return 8;
    if (file == "logo.bmp") return 6;
    return 4;
}
inline std::string SetFileName(const std::string& file, int factor)
{
    if (factor == 1) return file;
    std::size_t dot = file.rfind('.');
    std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    return stem + "@" + std::to_string(factor) + "x.png";
}

// In the stage's load order.
inline std::vector<AssetName> AllAssets()
{
    std::vector<AssetName> list = {
        {"sky.bmp", Blend::Opaque},           {"sp.bmp", Blend::Keyed},        {"sp2.bmp", Blend::Additive},
        {"brenviklogo.bmp", Blend::Additive}, {"logo_nuki.bmp", Blend::Keyed}, {"hatubai.bmp", Blend::Additive},
        {"star1.bmp", Blend::Additive},       {"star2.bmp", Blend::Additive},  {"moon.bmp", Blend::Additive},
    };
    for (int i = 1; i <= 4; ++i) list.push_back({"flare" + std::to_string(i) + ".bmp", Blend::Additive});
    for (int i = 1; i <= 4; ++i) list.push_back({"light" + std::to_string(i) + ".bmp", Blend::Additive});
    list.push_back({"smoke1.bmp", Blend::Additive});
    for (int s = 0; s < 7; ++s)
        for (int f = 0; f < danceFrameCounts[s]; ++f) list.push_back({DanceFrameName(s, f), Blend::Keyed});
    list.push_back({"logo.bmp", Blend::Additive});
    return list;
}

}  // namespace artwork
