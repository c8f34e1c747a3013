/*
 * Encodes one frame with libpng into a temporary file that takes the real name only when
 * everything was written. WritePng owns the file, WritePngTo feeds libpng row by row, and
 * WriteData gathers the compressed bytes in a Sink. The last bytes are still in the Sink when
 * libpng is done, so WritePng must write them before it commits.
 */
#include "tools/player/PngFile.h"

#include "tools/player/SafeFile.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace tvlplayer {

namespace {

struct Sink {
    // Borrowed from WritePng, which keeps the file alive for as long as the Sink.
    TempFile* file;
    std::string error;
    std::vector<png_byte> buffer;  // whole writes, not one per row piece
};

// libpng calls this with pieces of any size. Keep locals with destructors out of it: png_error
// leaves by longjmp and would skip them.
void WriteData(png_structp png, png_bytep data, png_size_t length)
{
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->buffer.insert(sink->buffer.end(), data, data + length);
    // Writes out once 65536 bytes have gathered. On failure the reason stays in sink->error, since
    // the jump itself carries none.
    if (sink->buffer.size() >= 1 << 16) {
        if (!sink->file->Write(sink->buffer.data(), sink->buffer.size(), sink->error)) png_error(png, "write");
        sink->buffer.clear();
    }
}

// Deliberately empty: a flush halfway would only break up the large writes.
void FlushData(png_structp) {}

bool WritePngTo(Sink& sink, const std::uint32_t* pixels, int width, int height, int level, bool alpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int channels = alpha ? 4 : 3;
    // Made before setjmp, so it is still alive when an error jumps back, and both ways out free
    // it.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * channels);
    // Every libpng error from here on lands in this branch, which frees both structs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, WriteData, FlushData);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * width;
        png_byte* out = row.data();
        for (int x = 0; x < width; ++x, out += channels) {
            // The shifts pick bytes by value, whatever the machine's byte order: 0x80FF4020 gives
            // FF, 40, 20 and, with alpha, 80.
            out[0] = static_cast<png_byte>(src[x] >> 16);
            out[1] = static_cast<png_byte>(src[x] >> 8);
            out[2] = static_cast<png_byte>(src[x]);
            if (alpha) out[3] = static_cast<png_byte>(src[x] >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height, std::string& error,
              int level, bool alpha)
{
    if (!pixels || width <= 0 || height <= 0) {
        error = path + ": no picture";
        return false;
    }
    TempFile file;
    if (!file.Create(path, error)) return false;
    Sink sink{&file, {}, {}};
    bool ok = WritePngTo(sink, pixels, width, height, level, alpha);
    if (ok && !sink.buffer.empty()) ok = file.Write(sink.buffer.data(), sink.buffer.size(), sink.error);
    if (!ok) {
        // An empty sink.error means that libpng itself failed, not the file.
        error = sink.error.empty() ? path + ": cannot write the PNG" : sink.error;
        file.Discard();
        return false;
    }
    return file.Commit(error);
}

}  // namespace tvlplayer
