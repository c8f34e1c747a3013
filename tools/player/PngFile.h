// Writes 32-bit frames (0xAARRGGBB words, top-down) as RGB PNG files, or
// with `alpha` as RGBA (8-bit, straight alpha from the top byte).
#pragma once

#include <cstdint>
#include <string>

namespace tvlplayer {

// Writes to a temporary file made beside `path` and renames it at the end,
// so a failure leaves no half-written file. `level`: zlib's 0..9.
bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error,
              int level = 3, bool alpha = false);

}  // namespace tvlplayer
