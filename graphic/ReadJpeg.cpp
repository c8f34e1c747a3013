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

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// A file that ends early must not turn into a grey-filled picture. Other
// warnings are counted as the standard routine does, but nothing is printed.
void JpegMessage(j_common_ptr info, int level) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (level < 0) {
        if (error->manager.msg_code == JWRN_JPEG_EOF) longjmp(error->jump, 1);
        ++error->manager.num_warnings;
    }
}

enum class JpegResult { NotJpeg, Done, Abort, Components, Size };

// Plain C-style body: setjmp and C++ destructors do not mix.
JpegResult DecodeJpeg(CGraphicLoader& loader, std::FILE* stream) {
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

bool CGraphicLoader::ReadJpeg(CFile& file) {
    switch (DecodeJpeg(*this, file.handle)) {
    case JpegResult::NotJpeg: return false;
    case JpegResult::Done: return true;
    case JpegResult::Components: throw ExceptionEx("JPEG Component Error");
    case JpegResult::Size: throw ExceptionEx("Image Size Error");
    case JpegResult::Abort: break;
    }
    throw ExceptionEx("JPEG Abort");
}
