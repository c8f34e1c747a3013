// tovalune-artwork-preview OUTDIR [MODULEDIR] [FRAMES]
// Renders the stage with the artwork found beside MODULEDIR (default: this
// program's folder) on the driven clock with a fixed synthetic track, and
// writes frames of every preset as PNGs, for reviewing the art in place.
#include <windows.h>
#include <PlatformHost.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "stage/Assets.h"
#include "stage/Stage.h"

namespace {

// A steady 120 bpm groove: a kick every 14 frames, a busy upper spectrum.
void FillLevels(TimedLevel& level, int frame, bool playing)
{
    // The kick holds frames 0 and 1 of each 14, and loud flips every 112 frames, which is eight
    // kicks: frames 0 to 111 are quiet, 112 to 223 loud.
    const bool kick = frame % 14 < 2, loud = (frame / 112) % 2 == 1;
    // Unsigned products wrap by definition, so this works as noise that depends on frame, channel
    // and bin alone, and two runs feed the stage the same levels.
    const unsigned seed = unsigned(frame) * 2654435761u;
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 1024; ++i) {
            unsigned n = (seed ^ (unsigned(i) * 40503u + unsigned(ch) * 977u)) * 2246822519u;
            double base = 210.0 * std::exp(-i / 380.0) * (loud ? 1.0 : 0.7);
            double wobble = 40.0 * std::sin(i * 0.05 + frame * 0.3) + double((n >> 24) % 40);
            int v = int(base + wobble) + (kick && i < 60 ? 60 : 0);
            // The sum can leave the byte range at both ends: a loud kick in the low bins comes
            // near 210 + 79 + 60 = 349, and the far tail can drop below zero. Hence the clamp
            // before the cast.
            level.frequency[ch][i] = static_cast<unsigned char>(playing ? std::clamp(v, 0, 255) : 0);
            level.waveform[ch][i] = 128;
        }
    }
    // Sample 0 carries the beat, mirrored around the silent 128: a quiet kick gives 228 and 28, a
    // loud one 252 and 4. Between kicks the top six bits of seed add 0 to 63 to a floor of 20.
    int a = kick ? (loud ? 124 : 100) : int(20 + (seed >> 26));
    level.waveform[0][0] = static_cast<unsigned char>(playing ? 128 + a : 128);
    level.waveform[1][0] = static_cast<unsigned char>(playing ? 128 - std::min(a, 128) : 128);
    level.frequency[0][0] = level.frequency[1][0] = static_cast<unsigned char>(playing ? (kick ? 250 : 150) : 0);
    level.state = playing ? 2 : 0;
    // 350000 a frame keeps step with the 35 that main passes to HostAdvanceClock, so the two
    // numbers have to change together.
    level.timeStamp = LONGLONG(frame) * 350000;
}

bool SavePng(const std::string& path, HDC dc, const DWORD* bits, int w, int h)
{
    (void)dc;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Both sides hold 32-bit pixels in the same layout, so rows are copied unconverted. They go
    // one by one because cairo sets its own stride, while the source rows follow each other
    // without gaps.
    for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, bits + std::size_t(y) * w, std::size_t(w) * 4);
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: tovalune-artwork-preview OUTDIR [MODULEDIR] [FRAMES]\n");
        return 2;
    }
    const std::string out = argv[1];
    std::string module =
        argc >= 3 && argv[2][0] ? std::string(argv[2]) : std::filesystem::absolute(argv[0]).parent_path().string();
    // atoi gives 0 for text that is no number, and the clamp turns that into one frame.
    const int playFrames = argc == 4 ? std::clamp(std::atoi(argv[3]), 1, 100000) : 260;
    module += "/";
    // A length equal to the buffer size is refused too, since the copy needs one more byte for the
    // NUL.
    if (module.size() >= sizeof moduleDirectory) {
        std::fprintf(stderr, "tovalune-artwork-preview: module folder path too long\n");
        return 1;
    }
    std::memcpy(moduleDirectory, module.c_str(), module.size() + 1);
    std::filesystem::create_directories(out);
    HostUseDrivenClock(1000);

    struct Shot {
        LONG preset;
        int width, height;
        int frames;
        bool playing;
        const char* name;
    };
    const Shot shots[] = {
        {0, 640, 480, playFrames, true, "preset0.png"}, {1, 640, 480, playFrames, true, "preset1.png"},
        {2, 640, 480, playFrames, true, "preset2.png"}, {3, 800, 600, playFrames, true, "preset3.png"},
        {4, 960, 540, playFrames, true, "preset4.png"}, {0, 640, 480, 120, false, "stopped.png"},
    };
    for (const Shot& shot : shots) {
        auto stage = std::make_unique<Stage>();
        stage->BuildStage();
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = shot.width;
        // A negative height makes the bitmap top-down, so its first row is the top one, as SavePng
        // and cairo expect.
        info.bmiHeader.biHeight = -shot.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bmp);
        RECT target = {0, 0, shot.width, shot.height};
        TimedLevel level;
        for (int f = 0; f < shot.frames; ++f) {
            HostAdvanceClock(35);
            FillLevels(level, f, shot.playing);
            stage->Render(shot.preset, &level, dc, &target);
        }
        // Only the last frame is saved. The pixels belong to the bitmap, so this has to come
        // before DeleteObject, and bits is still null if the bitmap could not be made.
        bool ok = bits && SavePng(out + "/" + shot.name, dc, static_cast<const DWORD*>(bits), shot.width, shot.height);
        // The DC lets go of the bitmap when it goes; only then can the bitmap be deleted.
        if (old) SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
        stage->ReleaseStage();
        if (!ok) {
            std::fprintf(stderr, "tovalune-artwork-preview: cannot write %s\n", shot.name);
            return 1;
        }
    }
    return 0;
}
