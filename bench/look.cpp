// The same picture at every size? Renders the demo track's frame at 8.0 s
// (a fresh stage's first frame, preset 4, as `tovalune-player --start 8
// --frames 1` does) at 1280x720, 1920x1080, 2560x1440 and 3840x2160 in the
// classic and the proportional look, downscales each to 1280x720 (area
// average), blurs it (Gaussian, sigma 6) and prints its SSIM (luma, 11x11
// Gaussian window of sigma 1.5) against the 1280x720 frame of its look, with
// where the sky's glow band lies and the largest sprite enlargements.
//   tovalune-bench-look [--out DIR [--fit W]] [--size WxH]...
// --out writes every frame as DIR/look-<look>-<W>x<H>.png (--fit: frames
// wider than W downscaled to W, area average; --crop X,Y,W,H: also that
// part of the largest frame at full size); --size adds sizes (shown, not
// compared when not 16:9). Each frame is drawn in a
// process of its own, so each starts from the same generator state.
#include <PlatformHost.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphic/GraphicSaver.h"
#include "host/FrameWorkers.h"
#include "stage/Assets.h"
#include "stage/Stage.h"
#include "drive/DemoTrack.h"
#include "drive/LevelAnalyzer.h"

namespace {

// Both members are scanned and printed with %d, so LONG has to be as wide as int here.
struct Size {
    LONG w, h;
};

// Travels as raw bytes through the pipe from the drawing child to its parent. Both are the same
// program after a fork, so the layout agrees, but the members must stay plain values: a pointer or
// a string would mean nothing on the other side.
struct FrameInfo {
    LONG width, height;
    LONG skyTop, skyRows;
    double largest, largestFiltered, sky;
};

// Where the sky bitmap's glow band lies (its brightest row, drawn by
// tovalune-artwork at 91.9 % of its height).
constexpr double skyBandAt = 0.919;

// One read on a pipe may return only part of what was asked, so this loops until all n bytes are
// in. An end of file before that counts as failure, so a child that stops halfway never passes for
// a whole frame.
bool ReadAll(int fd, void* data, size_t n)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Blocks while the pipe is full, so the child gets through a frame only as fast as Render reads
// it.
bool WriteAll(int fd, const void* data, size_t n)
{
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// In the child: draws the frame and sends its header and pixels.
int DrawFrame(int fd, Size size, LONG look)
{
    RecordModuleDirectory(nullptr);  // the artwork beside the program
    HostUseDrivenClock(0);
    auto stage = std::make_unique<Stage>();
    CFrameWorkers workers;
    stage->BuildStage();
    // The stage only borrows the workers, which live on this function's stack. They are stopped at
    // the end, after ReleaseStage.
    stage->bandWorkers = &workers;
    stage->SetLook(look);
    tvldrive::AudioTrack track = tvldrive::MakeDemoTrack();
    tvldrive::LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    // The count of sample frames in the first 8 seconds: at a rate of 44100 it would be 352800.
    // The analyzer gets the same moment again in units of 100 ns, which is 80000000 whatever the
    // rate.
    const std::int64_t end = std::llround(8.0 * track.sampleRate);
    analyzer.Analyze(track.samples.data(), track.FrameCount(), track.channels, end, 2,
                     std::llround(static_cast<double>(end) * 1e7 / track.sampleRate), *level);
    HWND window = HostCreateWindow("look", 0, 0, size.w, size.h, nullptr);
    HDC dc = GetDC(window);
    RECT target{0, 0, size.w, size.h};
    stage->Render(4, level.get(), dc, &target);
    // Has to be read after Render and before ReleaseStage, since the values describe the frame
    // just drawn.
    FrameInfo info{stage->backBufferWidth,    stage->backBufferHeight,        stage->frameSkyTop,
                   stage->frameSkyRows,       stage->frameLargestEnlargement, stage->frameLargestFilteredEnlargement,
                   stage->frameSkyEnlargement};
    // The parent sizes its buffer from the size it asked for, not from the header, so a back
    // buffer of other dimensions is refused before a byte is sent.
    bool ok = stage->backBuffer && info.width == size.w && info.height == size.h;
    // Header first, then the pixels as one block without gaps between rows, the order in which
    // Render reads them. A 1280x720 frame is 3686400 bytes at 4 bytes a pixel.
    ok = ok && WriteAll(fd, &info, sizeof info) &&
         WriteAll(fd, stage->backBuffer->GetBits(), size_t(size.w) * size.h * sizeof(PixelARGB));
    ReleaseDC(window, dc);
    DestroyWindow(window);
    stage->ReleaseStage();
    workers.Stop();
    return ok ? 0 : 1;
}

// Forks a child that runs DrawFrame and collects its result. info and pixels are to be used only
// when this returns true; after a failure they may be partly filled.
bool Render(Size size, LONG look, FrameInfo& info, std::vector<PixelARGB>& pixels)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        // _exit rather than exit or return: the child holds a copy of the parent's unflushed
        // stdout, and a normal exit would print those table lines a second time.
        _exit(DrawFrame(fds[1], size, look));
    }
    // While the parent still held the write end, a read would never see the end of file, and a
    // child that died early would leave ReadAll waiting for ever.
    close(fds[1]);
    bool ok = ReadAll(fds[0], &info, sizeof info);
    if (ok) {
        pixels.resize(size_t(size.w) * size.h);
        // The pixels are read before waitpid because a frame is far larger than a pipe's buffer:
        // the child could not exit until it was emptied, and each would wait for the other.
        ok = ReadAll(fds[0], pixels.data(), pixels.size() * sizeof(PixelARGB));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Complete data is not enough; the child must also have ended normally with code 0.
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Plane = std::vector<double>;

// Weighted sum of red, green and blue, with alpha ignored. The weights add up to 1, so the result
// stays within 0 to 255: pure red gives 76.245.
Plane Luma(const std::vector<PixelARGB>& px)
{
    Plane y(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const PixelARGB p = px[i];
        y[i] = 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
    }
    return y;
}

// Area average of one axis: output i covers input [i * n / m, (i + 1) * n / m).
Plane ResampleAxis(const Plane& in, LONG w, LONG h, LONG outLen, bool alongRows)
{
    const LONG inLen = alongRows ? w : h;
    const LONG other = alongRows ? h : w;
    // Row length of the output: it changes only when the rows are resampled, and the index of
    // every output value depends on it.
    const LONG ow = alongRows ? outLen : w;
    Plane out(size_t(ow) * (alongRows ? h : outLen));
    const double step = double(inLen) / outLen;
    for (LONG o = 0; o < other; ++o)
        for (LONG i = 0; i < outLen; ++i) {
            // With 1920 inputs and 1280 outputs, step is 1.5 and output 1 covers 1.5 to 3: half of
            // input 1 and all of input 2, divided by 1.5.
            const double a = i * step, b = (i + 1) * step;
            double sum = 0;
            // The test against inLen keeps the last output inside the plane should b round to
            // slightly more than the input's length.
            for (LONG k = LONG(a); k < inLen && k < b; ++k) {
                const double cover = std::min<double>(k + 1, b) - std::max<double>(k, a);
                sum += cover * (alongRows ? in[size_t(o) * w + k] : in[size_t(k) * w + o]);
            }
            (alongRows ? out[size_t(o) * ow + i] : out[size_t(i) * ow + o]) = sum / step;
        }
    return out;
}

Plane Downscale(const Plane& in, LONG w, LONG h, LONG ow, LONG oh)
{
    // The second pass works on a plane already ow wide, so it takes ow, not w, as its row length.
    // A plane smaller than the target is enlarged by the same arithmetic.
    return ResampleAxis(ResampleAxis(in, w, h, ow, true), ow, h, oh, false);
}

// Blurs along the rows into tmp, then down the columns into out, which equals a square window at
// far less cost. Pixels beyond an edge take the value of the edge pixel.
Plane Gaussian(const Plane& in, LONG w, LONG h, double sigma)
{
    // Three sigmas each way: sigma 1.5 gives r = 5 and 11 weights, sigma 6 gives r = 18 and 37.
    const int r = int(std::ceil(sigma * 3));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Scales the weights to a sum of 1, so that a flat area keeps its brightness.
    for (double& v : k) v /= sum;
    Plane tmp(in.size()), out(in.size());
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i) acc += k[i + r] * in[size_t(y) * w + std::clamp<LONG>(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = acc;
        }
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i) acc += k[i + r] * tmp[size_t(std::clamp<LONG>(y + i, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = acc;
        }
    return out;
}

// Both planes must be w by h. The result is the mean over all pixels, those at the border
// included, and is 1 for identical planes.
double Ssim(const Plane& a, const Plane& b, LONG w, LONG h)
{
    Plane aa(a.size()), bb(a.size()), ab(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const Plane ma = Gaussian(a, w, h, 1.5), mb = Gaussian(b, w, h, 1.5);
    const Plane saa = Gaussian(aa, w, h, 1.5), sbb = Gaussian(bb, w, h, 1.5), sab = Gaussian(ab, w, h, 1.5);
    // 6.5025 and 58.5225 for values up to 255. They keep the denominator well above zero where
    // both pictures are black or flat.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Variance as the mean of the squares less the square of the mean, each mean taken under
        // the same Gaussian window; the covariance likewise.
        const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i], cov = sab[i] - ma[i] * mb[i];
        total += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) / ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
    }
    return total / double(a.size());
}

// The frame downscaled to width w (its height in proportion), area average per channel.
std::vector<PixelARGB> Shrink(const std::vector<PixelARGB>& px, Size size, Size& out)
{
    // out.w comes in as the wanted width and leaves as the real one. The smaller of the two wins,
    // so a frame is never enlarged.
    out = Size{std::min(size.w, out.w), 0};
    // For example 3840x2160 at width 1000 gives 562.5, rounded to 563 rows.
    out.h = LONG(std::lround(double(size.h) * out.w / size.w));
    if (out.w == size.w) {
        out = size;
        return px;
    }
    Plane channel[3];
    for (int c = 0; c < 3; ++c) {
        Plane in(px.size());
        // Channels 0, 1 and 2 are shifted by 16, 8 and 0 bits: red, green, blue. The packing below
        // uses the same shifts.
        for (size_t i = 0; i < px.size(); ++i) in[i] = (px[i] >> (16 - 8 * c)) & 255;
        channel[c] = Downscale(in, size.w, size.h, out.w, out.h);
    }
    std::vector<PixelARGB> small(size_t(out.w) * out.h);
    for (size_t i = 0; i < small.size(); ++i) {
        PixelARGB p = 0xFF000000u;
        // The clamp keeps each value within its 8 bits, so that it cannot spill into the next
        // channel.
        for (int c = 0; c < 3; ++c) p |= PixelARGB(std::clamp(std::lround(channel[c][i]), 0L, 255L)) << (16 - 8 * c);
        small[i] = p;
    }
    return small;
}

bool SavePng(const std::string& path, const std::vector<PixelARGB>& px, Size size)
{
    GraphicSaveOptions options = {GRAPHIC_FORMAT_PNG, GRAPHIC_DEPTH_24, 0, 0};
    GraphicImage source = {};
    source.pixels = const_cast<PixelARGB*>(px.data());
    source.size = LONG(px.size() * 4);
    // Size and pitch are in bytes, at 4 a pixel with no padding, so px must hold exactly size.w *
    // size.h pixels.
    source.pitch = LONG(size.w * 4);
    source.width = size.w;
    source.height = size.h;
    source.format = PIXEL_A8R8G8B8;
    source.topDown = 1;
    CGraphicSaver saver;
    return saver.Save(path.c_str(), &options, &source) > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out;
    LONG fit = 0;
    // A width of 0 means no crop was asked for; the parser accepts only widths of 1 or more.
    LONG crop[4] = {0, 0, 0, 0};
    // 1280x720 has to stay first, because the first 16:9 frame drawn for a look becomes its
    // reference. Sizes from --size are appended after these.
    std::vector<Size> sizes = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--fit") == 0 && i + 1 < argc) {
            fit = std::atoi(argv[++i]);
            if (fit < 16) {
                std::fprintf(stderr, "tovalune-bench-look: bad --fit %s (16 or more)\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--crop") == 0 && i + 1 < argc) {
            // Checked against 3840x2160 because only that size is cropped: with X at 3000, a W of
            // 840 passes and 841 is refused.
            if (std::sscanf(argv[++i], "%d,%d,%d,%d", &crop[0], &crop[1], &crop[2], &crop[3]) != 4 || crop[0] < 0 ||
                crop[1] < 0 || crop[2] < 1 || crop[3] < 1 || crop[0] + crop[2] > 3840 || crop[1] + crop[3] > 2160) {
                std::fprintf(stderr, "tovalune-bench-look: bad --crop %s (X,Y,W,H inside 3840x2160)\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            Size s{};
            if (std::sscanf(argv[++i], "%dx%d", &s.w, &s.h) != 2 || s.w < 16 || s.h < 16 || s.w > 8192 || s.h > 8192) {
                std::fprintf(stderr, "tovalune-bench-look: bad size %s (WxH, 16..8192)\n", argv[i]);
                return 2;
            }
            sizes.push_back(s);
        } else {
            std::fprintf(stderr, "usage: tovalune-bench-look [--out DIR [--fit W] [--crop X,Y,W,H]] [--size WxH]...\n");
            return 2;
        }
    }
    // Indexed by the look constant itself, so the order must match the values of classicLook and
    // proportionalLook.
    const char* names[] = {"classic", "proportional"};
    int failures = 0;
    for (LONG look : {classicLook, proportionalLook}) {
        std::printf("%s look\n", names[look]);
        std::printf("  %-10s %6s %10s %12s %12s %8s\n", "size", "SSIM", "sky band", "enlargement", "filtered", "sky");
        Plane reference;
        for (Size size : sizes) {
            FrameInfo info{};
            std::vector<PixelARGB> px;
            if (!Render(size, look, info, px)) {
                std::fprintf(stderr, "tovalune-bench-look: the %dx%d frame was not drawn\n", size.w, size.h);
                // A failed frame or file is counted and the run goes on; the exit code turns to 1
                // only at the end.
                ++failures;
                continue;
            }
            if (!out.empty()) {
                std::string path =
                    out + "/look-" + names[look] + "-" + std::to_string(size.w) + "x" + std::to_string(size.h) + ".png";
                Size shown{fit > 0 ? fit : size.w, 0};
                const std::vector<PixelARGB> written = Shrink(px, size, shown);
                if (!SavePng(path, written, shown)) {
                    std::fprintf(stderr, "tovalune-bench-look: cannot write %s\n", path.c_str());
                    ++failures;
                }
                // Cut from px, not from the shrunk copy, so --fit does not affect the part.
                // Without --out nothing is cut.
                if (crop[2] > 0 && size.w == 3840 && size.h == 2160) {
                    std::vector<PixelARGB> part(size_t(crop[2]) * crop[3]);
                    for (LONG y = 0; y < crop[3]; ++y)
                        for (LONG x = 0; x < crop[2]; ++x)
                            part[size_t(y) * crop[2] + x] = px[size_t(crop[1] + y) * size.w + crop[0] + x];
                    const std::string partPath = out + "/look-" + names[look] + "-3840x2160-part.png";
                    if (!SavePng(partPath, part, Size{crop[2], crop[3]})) {
                        std::fprintf(stderr, "tovalune-bench-look: cannot write %s\n", partPath.c_str());
                        ++failures;
                    }
                }
            }
            // The band's row as a percentage of the frame's height, comparable between sizes:
            // skyTop 100 and skyRows 500 in 1000 rows give 55.95.
            const double band = (info.skyTop + skyBandAt * info.skyRows) / size.h * 100.0;
            char ssim[16] = "-";
            // Exact in integers: 1366x768 gives 12294 against 12288, so it is shown with a dash
            // instead of an SSIM.
            if (size.w * 9 == size.h * 16) {
                Plane small = Gaussian(Downscale(Luma(px), size.w, size.h, 1280, 720), 1280, 720, 6.0);
                // The reference is then compared with itself, so its own row reads 1.0000. It has
                // been through the same downscale and blur as the others.
                if (reference.empty()) reference = small;
                std::snprintf(ssim, sizeof ssim, "%.4f", Ssim(reference, small, 1280, 720));
            }
            char sizeText[24];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.w, size.h);
            std::printf("  %-10s %6s %9.1f%% %11.2fx %11.2fx %7.1fx\n", sizeText, ssim, band, info.largest,
                        info.largestFiltered, info.sky);
        }
    }
    return failures ? 1 : 0;
}
