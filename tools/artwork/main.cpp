// tovalune-artwork: draws the default artwork.
//   tovalune-artwork OUTDIR          every file the stage loads, as 24-bit BMPs,
//                                    and the larger sets (2x .. 24x) as PNGs
//   tovalune-artwork --sheet X.png [NAME...]
//                                    one contact sheet of all of them (or of the
//                                    named ones, enlarged), for review
//   tovalune-artwork --icon ICON.png [SIZE]
//                                    the application icon, SIZE x SIZE (256)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "tools/artwork/Art.h"
#include "tools/artwork/AssetNames.h"

namespace artwork {
namespace {

// Exact names are tried first, then the numbered families. Numbers count from 1 in the file name
// and from 0 in the drawing calls, so "anime2_f3.bmp" becomes DrawDancer(1, 2). A name that
// matches nothing gives a default Image, and WriteAll treats a width of 0 as a failure.
Image Draw(const std::string& file)
{
    if (file == "sky.bmp") return DrawSky();
    if (file == "sp.bmp") return DrawBar();
    if (file == "sp2.bmp") return DrawPeakMarker();
    if (file == "brenviklogo.bmp") return DrawCornerLogo();
    if (file == "logo_nuki.bmp") return DrawBadge();
    if (file == "hatubai.bmp") return DrawBanner();
    if (file == "star1.bmp") return DrawStar(0);
    if (file == "star2.bmp") return DrawStar(1);
    if (file == "moon.bmp") return DrawMoon();
    if (file == "smoke1.bmp") return DrawSmoke();
    if (file == "logo.bmp") return DrawFloorLogo();
    int n = 0, set = 0, frame = 0;
    if (std::sscanf(file.c_str(), "flare%d.bmp", &n) == 1) return DrawFlare(n - 1);
    if (std::sscanf(file.c_str(), "light%d.bmp", &n) == 1) return DrawLight(n - 1);
    if (std::sscanf(file.c_str(), "anime%d_f%d.bmp", &set, &frame) == 2) return DrawDancer(set - 1, frame - 1);
    return Image();
}

// Returns the process exit status and stops at the first file that cannot be drawn or saved.
// Passing an error code keeps create_directories from throwing; a folder that could not be made
// shows up as the first file that fails to save.
int WriteAll(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The 1x set, then the larger ones for large frames, each file as far
    // as it is enlarged.
    std::vector<int> factors = {1};
    factors.insert(factors.end(), std::begin(setFactors), std::end(setFactors));
    for (int factor : factors) {
        // Draw takes no scale argument, so the scale has to be set before it runs. Both ways out
        // of this function put it back to 1.
        SetArtScale(factor);
        for (const AssetName& asset : AllAssets()) {
            // This skips one asset and not the rest of the list, because each asset has its own
            // largest factor.
            if (factor > LargestSet(asset.file)) continue;
            Image img = Draw(asset.file);
            std::string path = dir + "/" + SetFileName(asset.file, factor);
            // The width is tested first, so an image that was not drawn never reaches an encoder.
            // Factor 1 is saved as BMP, the larger factors as PNG.
            if (img.width == 0 || !(factor == 1 ? SaveBmp24(path, img) : SavePng24(path, img))) {
                std::fprintf(stderr, "tovalune-artwork: cannot write %s\n", path.c_str());
                SetArtScale(1);
                return 1;
            }
        }
    }
    SetArtScale(1);
    return 0;
}

// Written to a fresh temporary file beside the target and renamed over it,
// so a failed run leaves no half icon.
struct PngSink {
    int fd = -1;
    // Set by WriteToFd on a failed write; WritePng tests it as well as the status cairo returns.
    bool failed = false;
};

// Cairo hands over the encoded PNG in pieces. A write may take fewer bytes than asked, so the loop
// moves on by what was taken: if 5000 of 8192 bytes go out, the next pass offers the other 3192.
// An interrupted call is repeated with nothing moved.
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<PngSink*>(closure);
    while (length > 0) {
        ssize_t n = ::write(sink->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, since otherwise the loop could repeat forever
        // without progress.
        if (n <= 0) {
            sink->failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

// Writes the surface as a PNG at path the safe way: a fresh temporary file
// beside it, every write checked, then renamed over it; on any failure the
// old file stays and the temporary goes.
int WritePng(cairo_surface_t* surface, const std::string& path)
{
    // The temporary file has to share the target's folder, because rename cannot cross file
    // systems. "out/icon.png" gives "out", "/icon.png" gives "/", and a bare "icon.png" keeps ".".
    std::string dir = ".";
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string tmp = dir + "/.tovalune-artwork-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    // The same buffer later names the file to rename or remove.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    PngSink sink;
    sink.fd = ::mkstemp(name.data());
    if (sink.fd < 0) {
        std::fprintf(stderr, "tovalune-artwork: cannot make a temporary file in %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool ok = cairo_surface_write_to_png_stream(surface, WriteToFd, &sink) == CAIRO_STATUS_SUCCESS && !sink.failed;
    // mkstemp creates the file readable by its owner alone, hence the wider mode. The call stands
    // to the left of "&& ok" here and in the next step, so both run even after an earlier failure
    // and the descriptor is closed.
    ok = ::fchmod(sink.fd, 0644) == 0 && ok;
    // Closing can report a write error that came late, so its result is needed before the rename.
    ok = ::close(sink.fd) == 0 && ok;
    if (!ok || std::rename(name.data(), path.c_str()) != 0) {
        std::fprintf(stderr, "tovalune-artwork: cannot write %s\n", path.c_str());
        std::remove(name.data());
        return 1;
    }
    return 0;
}

// Selects assets in the order of AllAssets, not in the order the names were given. An empty `only`
// means all of them; a name that matches nothing is passed over unless no name matches at all.
int WriteSheet(const std::string& path, const std::vector<std::string>& only)
{
    std::vector<AssetName> assets;
    for (const AssetName& a : AllAssets())
        if (only.empty() || std::find(only.begin(), only.end(), a.file) != only.end()) assets.push_back(a);
    // A chosen few are shown large; the full sheet shows everything at a glance.
    const int cellW = only.empty() ? 176 : 440, cellH = only.empty() ? 250 : 670;
    // With names given and none matching, this is 0. The empty check that follows must therefore
    // stay ahead of the divisions by `columns`.
    const int columns = only.empty() ? 10 : std::min<int>(int(assets.size()), 5);
    if (assets.empty()) {
        std::fprintf(stderr, "tovalune-artwork: none of those names is an artwork file\n");
        return 1;
    }
    // Rounds up, so a partly filled last row still gets its space: 23 assets in 10 columns give 32
    // / 10 = 3 rows.
    const int rows = int(assets.size() + columns - 1) / columns;
    Cairo sheet(cellW * columns, cellH * rows);
    cairo_t* cr = sheet.cr();
    cairo_set_source_rgb(cr, 0.16, 0.16, 0.19);
    cairo_paint(cr);
    int index = 0;
    for (const AssetName& asset : assets) {
        Image img = Draw(asset.file);
        // Keyed sprites over a dusk blue (the key shows what is cut out), others as they are.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height);
        // Cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards,
        // or it may work from stale contents.
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        // Rows may be padded, so each row is found by the stride in bytes and not by the width.
        int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint32_t p = img.at(x, y);
                if (asset.blend == Blend::Keyed && p == colorKey) p = 0xFF2A3358u;
                reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = p;
            }
        cairo_surface_mark_dirty(s);
        // Cells fill row by row: index 12 on the full sheet is column 2 of row 1, at x 352, y 250.
        int cx = (index % columns) * cellW, cy = (index / columns) * cellH;
        // Fits the image into the cell less its margins and label strip, enlarging at most three
        // times. A 100x100 image in a 440x670 cell could grow 4.28 times by width, but is held to
        // 3 and drawn 300 pixels wide.
        double scale = std::min({double(cellW - 12) / img.width, double(cellH - 30) / img.height, 3.0});
        cairo_save(cr);
        cairo_translate(cr, cx + (cellW - img.width * scale) / 2, cy + 6 + (cellH - 30 - img.height * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, s, 0, 0);
        // The filter belongs to the source pattern, so it is set after the source. Nearest keeps
        // the pixels of an enlarged sprite sharp.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        // Returns to sheet coordinates, so the label is neither moved nor scaled with the picture.
        cairo_restore(cr);
        cairo_surface_destroy(s);
        cairo_set_font_face(cr, BrandFont());
        cairo_set_font_size(cr, 11);
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.9);
        char label[96];
        std::snprintf(label, sizeof label, "%s %dx%d", asset.file.c_str(), img.width, img.height);
        cairo_move_to(cr, cx + 6, cy + cellH - 8);
        cairo_show_text(cr, label);
        ++index;
    }
    cairo_surface_flush(sheet.surface());
    return WritePng(sheet.surface(), path);
}

int WriteIcon(const std::string& path, int size)
{
    std::unique_ptr<Cairo> icon = DrawIcon(size);
    return WritePng(icon->surface(), path);
}

}  // namespace
}  // namespace artwork

// Exit status 0 means done, 1 that the work failed and 2 that the arguments were wrong. Help is
// answered before the font check, so it also works where the font is missing.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: tovalune-artwork OUTDIR\n"
                   "       tovalune-artwork --sheet SHEET.png [NAME...]\n"
                   "       tovalune-artwork --icon ICON.png [SIZE]\n"
                   "Draws the default artwork of the Tovalune stage: every bitmap the stage loads\n"
                   "as a 24-bit BMP into OUTDIR, with the larger sets of the proportional look\n"
                   "(NAME@2x.png and up; pack them with tovalune-dig pack), a contact sheet\n"
                   "of all of them or of the NAMEd ones, or the application icon, SIZE x SIZE\n"
                   "pixels (16..1024, default 256). The same files on every run.\n",
                   stdout);
        return 0;
    }
    if (!artwork::BrandFont()) {
        std::fprintf(stderr, "tovalune-artwork: font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf missing "
                             "(install fonts-dejavu-core)\n");
        return 1;
    }
    // With no names after the sheet path the two pointers are equal, the list is empty and the
    // full sheet is drawn.
    if (argc >= 3 && std::strcmp(argv[1], "--sheet") == 0)
        return artwork::WriteSheet(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--icon") == 0) {
        int size = 256;
        if (argc == 4) {
            char* end = nullptr;
            long v = std::strtol(argv[3], &end, 10);
            // The number must use up the whole argument: "64px" stops at the p and is refused. An
            // empty argument reads as 0 and a huge one as the largest long, so the range test
            // turns both away.
            if (!end || *end || v < 16 || v > 1024) {
                std::fprintf(stderr, "tovalune-artwork: bad icon size %s (16..1024)\n", argv[3]);
                return 2;
            }
            size = static_cast<int>(v);
        }
        return artwork::WriteIcon(argv[2], size);
    }
    // A lone argument that begins with a dash is not taken as a folder name, so a mistyped option
    // prints the usage and creates nothing.
    if (argc == 2 && argv[1][0] != '-') return artwork::WriteAll(argv[1]);
    std::fprintf(stderr, "usage: tovalune-artwork OUTDIR\n       tovalune-artwork --sheet SHEET.png [NAME...]\n"
                         "       tovalune-artwork --icon ICON.png [SIZE]\n");
    return 2;
}
