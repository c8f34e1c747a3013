// The two formats written through their libraries. Library errors long-jump
// back here; no object needing destruction is live across the jump.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

#include "graphic/CFile.h"
#include "graphic/GraphicSaver.h"

namespace {

// manager must stay the first member: JpegErrorExit gets a pointer to it and casts that to the
// whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Stands in for libjpeg's default handler, which ends the process. An error_exit handler must not
// return to the library.
[[noreturn]] void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// The encoder's warnings are not printed.
void JpegQuiet(j_common_ptr info, int level)
{
    // A negative level is a warning and is still counted; other levels are trace messages and are
    // dropped.
    if (level < 0) ++info->err->num_warnings;
}

}  // namespace

// Swaps red and blue inside the caller's buffer, which is why it is not const. Afterwards the rows
// handled are red first and no longer fit the other writers.
bool CGraphicSaver::WriteJpeg(CFile& file, SaveBuffer& buffer, bool progressive, int quality)
{
    if (buffer.format != PIXEL_R8G8B8) return false;
    jpeg_compress_struct encoder;
    JpegError error;
    encoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegQuiet;
    // Set before jpeg_create_compress, which can itself raise an error.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&encoder);
        return false;
    }
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, file.handle);
    encoder.image_width = static_cast<JDIMENSION>(buffer.width);
    encoder.image_height = static_cast<JDIMENSION>(buffer.height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. Quality and progression come
    // after, as the defaults would overwrite them.
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, quality, TRUE);
    if (progressive) jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    const size_t pitch = static_cast<size_t>(buffer.pitch);
    // JPEG wants the top row first and the buffer holds the bottom row first, so the rows are
    // walked backwards.
    for (LONG r = buffer.height - 1; r >= 0; --r) {
        BYTE* row = buffer.data + static_cast<size_t>(r) * pitch;
        for (LONG x = 0; x < buffer.width; ++x) {
            const BYTE blue = row[x * 3];
            row[x * 3] = row[x * 3 + 2];
            row[x * 3 + 2] = blue;
        }
        JSAMPROW line = row;
        jpeg_write_scanlines(&encoder, &line, 1);
    }
    // Writes out what is still buffered and the end marker, so an error here also fails the file.
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return true;
}

bool CGraphicSaver::WritePng(CFile& file, const SaveBuffer& buffer)
{
    // libpng 1.6 accepts only its own version text.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // volatile, because it changes after setjmp and the cleanup branch must see the current value;
    // free accepts the initial null.
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.handle);
    int colourType;
    png_color palette[256];
    if (buffer.format == PIXEL_P8) {
        for (int i = 0; i < 256; ++i) {
            palette[i].red = buffer.palette[i].rgbRed;
            palette[i].green = buffer.palette[i].rgbGreen;
            palette[i].blue = buffer.palette[i].rgbBlue;
        }
        png_set_PLTE(png, info, palette, 256);
        colourType = PNG_COLOR_TYPE_PALETTE;
    } else {
        // Lets libpng swap blue and red while writing, so the buffer can stay const, unlike in
        // WriteJpeg.
        png_set_bgr(png);
        colourType = buffer.format == PIXEL_R8G8B8 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    }
    // The 8 is bits per sample, which holds for palette indices as well as for colour channels.
    png_set_IHDR(png, info, static_cast<png_uint_32>(buffer.width), static_cast<png_uint_32>(buffer.height), 8,
                 colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(buffer.height)));
    // png_error does not return: it jumps to the cleanup branch above, which destroys the structs
    // and returns false.
    if (!rows) png_error(png, "out of memory");
    // Turns the bottom-up buffer top-down without moving pixels: with height 3, rows[0] points at
    // 2 * pitch.
    for (LONG i = 0; i < buffer.height; ++i)
        rows[i] = buffer.data + static_cast<size_t>(buffer.height - 1 - i) * static_cast<size_t>(buffer.pitch);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    std::free(rows);
    rows = nullptr;
    png_destroy_write_struct(&png, &info);
    return true;
}
