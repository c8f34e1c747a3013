// JFIF files through libjpeg (6b interface). Library errors long-jump back
// here; no object needing destruction is live across the jump.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "graphic/CFile.h"
#include "graphic/ExceptionEx.h"
#include "graphic/GraphicLoader.h"
#include "graphic/ImageLimits.h"

namespace {

struct JpegError {
    jpeg_error_mgr manager;  // first, so the library's pointer is ours
    jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A file that ends early, or whose scan data runs into a marker before its
// blocks are complete, must not turn into a grey-filled picture. Other
// warnings are counted as the standard routine does, but nothing is printed.
void JpegMessage(j_common_ptr info, int level)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (level < 0) {
        const int code = error->manager.msg_code;
        if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) longjmp(error->jump, 1);
        ++error->manager.num_warnings;
    }
}

// Bytes from the current position to the end of the stream, or -1 when the
// stream cannot tell. The position is left where it was.
long BytesLeft(std::FILE* stream)
{
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
    return end < here ? -1 : end - here;
}

// Every Huffman-coded block costs at least one bit of scan data: a baseline
// block a DC and an end-of-block code, a progressive one its DC code (and
// one more bit per DC refinement). Half a bit per block leaves room for a
// file that codes only part of its blocks, yet a frame claiming far more
// blocks than its bytes can hold is refused before anything is allocated.
constexpr long long blocksPerByte = 16;

bool BlocksFitData(const jpeg_decompress_struct& decoder, long long bytesLeft)
{
    long long blocks = 0;
    for (int i = 0; i < decoder.num_components; ++i)
        blocks += static_cast<long long>(decoder.comp_info[i].width_in_blocks) * decoder.comp_info[i].height_in_blocks;
    return blocks <= blocksPerByte * bytesLeft;
}

enum class JpegResult { NotJpeg, Done, Abort, Components, Size };

// Plain C-style body: setjmp and C++ destructors do not mix.
JpegResult DecodeJpeg(CGraphicLoader& loader, std::FILE* stream)
{
    unsigned char head[11];
    if (std::fread(head, 1, sizeof head, stream) != sizeof head) return JpegResult::NotJpeg;
    std::fseek(stream, -static_cast<long>(sizeof head), SEEK_CUR);
    if (!(head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE0 &&
          std::memcmp(head + 6, "JFIF", 5) == 0))
        return JpegResult::NotJpeg;

    jpeg_decompress_struct decoder;
    JpegError error;
    BYTE* volatile info = nullptr;
    BYTE* volatile bits = nullptr;
    volatile JpegResult failure = JpegResult::Abort;
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegMessage;
    if (setjmp(error.jump)) {
        if (info) LocalUnlock(loader.infoBlock);
        if (bits) LocalUnlock(loader.bitsBlock);
        jpeg_destroy_decompress(&decoder);
        return failure;
    }
    jpeg_create_decompress(&decoder);
    jpeg_stdio_src(&decoder, stream);
    jpeg_read_header(&decoder, TRUE);
    // Rows hold three bytes per pixel: grey is widened below, anything with
    // four components is refused before a scanline is read.
    if (decoder.num_components != 1 && decoder.num_components != 3) {
        failure = JpegResult::Components;
        longjmp(error.jump, 1);
    }
    if (!ImageSizeAllowed(decoder.image_width, decoder.image_height)) {
        failure = JpegResult::Size;
        longjmp(error.jump, 1);
    }
    // Arithmetic coding can squeeze a block into a tiny fraction of a bit, so
    // the bound below would not hold; the 6b library never decoded it either.
    if (decoder.arith_code) longjmp(error.jump, 1);
    // What is left of the image: the rest of the stream and what the source
    // has buffered but the decoder not yet taken.
    const long left = BytesLeft(stream);
    if (left >= 0 &&
        !BlocksFitData(decoder, static_cast<long long>(left) + static_cast<long long>(decoder.src->bytes_in_buffer)))
        longjmp(error.jump, 1);
    jpeg_start_decompress(&decoder);
    const int components = decoder.output_components;
    if (components != 1 && components != 3) {
        failure = JpegResult::Components;
        longjmp(error.jump, 1);
    }
    const size_t width = decoder.output_width;
    const size_t height = decoder.output_height;
    const size_t stride = (width * 3 + 3) & ~size_t{3};
    if (!AllocateImageBlocks(loader, sizeof(BITMAPINFOHEADER), stride * height)) longjmp(error.jump, 1);
    info = static_cast<BYTE*>(LocalLock(loader.infoBlock));
    bits = static_cast<BYTE*>(LocalLock(loader.bitsBlock));
    if (!info || !bits) longjmp(error.jump, 1);
    FillInfoHeader(reinterpret_cast<BITMAPINFOHEADER*>(info), static_cast<LONG>(width), static_cast<LONG>(height), 24,
                   static_cast<DWORD>(stride * height));
    BYTE* row = bits + (height - 1) * stride;
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW line = row;
        jpeg_read_scanlines(&decoder, &line, 1);
        if (components == 3) {
            for (size_t x = 0; x < width * 3; x += 3) {
                const BYTE red = row[x];
                row[x] = row[x + 2];
                row[x + 2] = red;
            }
        } else {
            for (size_t x = width; x-- > 0;) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = row[x];
        }
        std::memset(row + width * 3, 0, stride - width * 3);
        row -= stride;
    }
    LocalUnlock(loader.infoBlock);
    info = nullptr;
    LocalUnlock(loader.bitsBlock);
    bits = nullptr;
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return JpegResult::Done;
}

}  // namespace

bool CGraphicLoader::ReadJpeg(CFile& file)
{
    switch (DecodeJpeg(*this, file.handle)) {
    case JpegResult::NotJpeg: return false;
    case JpegResult::Done: return true;
    case JpegResult::Components: throw ExceptionEx("JPEG Component Error");
    case JpegResult::Size: throw ExceptionEx("Image Size Error");
    case JpegResult::Abort: break;
    }
    throw ExceptionEx("JPEG Abort");
}
