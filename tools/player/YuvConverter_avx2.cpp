// The conversion's loops for processors with AVX2 (built with -mavx2).
#include "tools/player/YuvRows.h"

namespace tvlplayer {

void ConvertToYuvAvx2(const std::uint32_t* pixels, int width, int height, int firstRow, int endRow, YuvMatrix matrix,
                      const YuvPlanes& out)
{
    ConvertRows(pixels, width, height, firstRow, endRow, matrix, out);
}

}  // namespace tvlplayer
