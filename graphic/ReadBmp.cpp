// Uncompressed bottom-up Windows bitmaps: the header area and the pixel area
// go into the two blocks almost unchanged.
#include <algorithm>
#include <cstring>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/ImageLimits.h"
#include "graphic/StreamUtil.h"

bool CGraphicLoader::ReadBmp(CFile& file)
{
    BYTE fileHeader[14];
    if (file.Read(fileHeader, 1, sizeof fileHeader) != sizeof fileHeader) return false;
    if (Le16(fileHeader) != 0x4D42) return false;
    const std::int64_t bfSize = Le32(fileHeader + 2);
    const std::int64_t bfOffBits = Le32(fileHeader + 10);

    BITMAPINFOHEADER header;
    if (file.Read(&header, 1, sizeof header) != sizeof header) throw ExceptionEx("BMP Read Error");
    if (header.biCompression != 0) throw ExceptionEx("BMP No RGB");
    if (header.biHeight < 0) throw ExceptionEx("BMP No BottomUp");

    // The blocks are cut from the header's own fields; refuse fields that
    // would make them overrun or leave pixels unread.
    if (bfOffBits < 54 || bfSize < bfOffBits) throw ExceptionEx("BMP Size Error");
    if (!ImageSizeAllowed(header.biWidth, header.biHeight)) throw ExceptionEx("Image Size Error");
    const std::int64_t imageBytes = RowStride(header.biWidth, header.biBitCount) * header.biHeight;
    const std::int64_t headerArea = bfOffBits - 14;
    const std::int64_t pixelArea = bfSize - bfOffBits;
    if (pixelArea < imageBytes) throw ExceptionEx("BMP Size Error");
    const std::int64_t left = BytesLeft(file.handle);
    if (left < (headerArea - 40) + imageBytes) throw ExceptionEx("BMP Read Error");
    // A file may claim more than it holds; the rows themselves are all there.
    const std::int64_t bitsBytes = std::min(pixelArea, left - (headerArea - 40));

    if (!AllocateImageBlocks(*this, static_cast<SIZE_T>(headerArea), static_cast<SIZE_T>(bitsBytes)))
        throw BadAllocation();
    BYTE* info = static_cast<BYTE*>(LocalLock(infoBlock));
    BYTE* bits = static_cast<BYTE*>(LocalLock(bitsBlock));
    if (!info || !bits) {
        if (info) LocalUnlock(infoBlock);
        if (bits) LocalUnlock(bitsBlock);
        throw BadAllocation();
    }
    std::memcpy(info, &header, sizeof header);
    bool complete = true;
    if (headerArea > 40)
        complete =
            file.Read(info + 40, 1, static_cast<size_t>(headerArea - 40)) == static_cast<size_t>(headerArea - 40);
    if (complete) complete = file.Read(bits, 1, static_cast<size_t>(bitsBytes)) == static_cast<size_t>(bitsBytes);
    LocalUnlock(infoBlock);
    LocalUnlock(bitsBlock);
    if (!complete) throw ExceptionEx("BMP Read Error");
    return true;
}
