/*
 * Builds 256 grey pixels at compile time; multiplying by 0x00010101 copies the level into three
 * bytes, 0x80 giving 0x00808080.
 */
#include <array>

#include "sdib32gl/SDib32GLVariant.h"

namespace sdib {
namespace {
constexpr std::array<PixelARGB, 256> MakeGrayTable()
{
    std::array<PixelARGB, 256> t{};
    for (PixelARGB i = 0; i < 256; ++i) t[i] = i * 0x00010101u;
    return t;
}
constexpr std::array<PixelARGB, 256> grayTable = MakeGrayTable();
}  // namespace

const PixelARGB* const GrayTable = grayTable.data();
}  // namespace sdib
