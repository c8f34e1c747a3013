#include <array>
#include <cstdint>

#include "stage/Stage.h"

namespace {
void ReleaseSurface(ISDib32GL*& s)
{
    if (s) {
        s->Release();
        s = nullptr;
    }
}

// 255 * 65536 / a, rounded: c * 255 / a is (c * table[a] + 32768) >> 16.
constexpr std::array<std::uint32_t, 256> unpremultiply = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
    return t;
}();

inline std::uint32_t Unpremultiply(std::uint32_t c, std::uint32_t a)
{
    const std::uint32_t v =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(c) * unpremultiply[a] + 32768) >> 16);
    return v > 255 ? 255 : v;
}
}  // namespace

bool Stage::PrepareTransparentFrame()
{
    if (!backBuffer) return false;
    if (!backgroundBlack && FAILED(CreateSurface(1, 1, 0x00000000, nullptr, surfaceClass, IID_ISDib32GL,
                                                 reinterpret_cast<void**>(&backgroundBlack))))
        return false;
    if (!backgroundWhite && FAILED(CreateSurface(1, 1, 0x00FFFFFF, nullptr, surfaceClass, IID_ISDib32GL,
                                                 reinterpret_cast<void**>(&backgroundWhite))))
        return false;
    if (coverBuffer && (coverBuffer->GetWidth() != backBufferWidth || coverBuffer->GetHeight() != backBufferHeight)) {
        ReleaseCoverViews();
        ReleaseSurface(coverBuffer);
    }
    if (!coverBuffer && FAILED(CreateSurface(backBufferWidth, backBufferHeight, 0x00FFFFFF, nullptr, surfaceClass,
                                             IID_ISDib32GL, reinterpret_cast<void**>(&coverBuffer))))
        return false;
    // Both passes clip alike.
    RECT clip;
    return SUCCEEDED(backBuffer->GetClipRect(&clip)) && SUCCEEDED(coverBuffer->SetClipRect(&clip));
}

void Stage::ReleaseTransparentSurfaces()
{
    ReleaseCoverViews();
    ReleaseSurface(coverBuffer);
    ReleaseSurface(backgroundBlack);
    ReleaseSurface(backgroundWhite);
}

bool Stage::PrepareCoverViews()
{
    if (!coverBuffer) return false;
    if (coverViewsOf == coverBuffer && coverViewCount == bandViewCount) return true;
    ReleaseCoverViews();
    for (LONG b = 0; b < bandViewCount; ++b) {
        ISDib32GL* view = MakeRowView(coverBuffer, bandViewTop[b], bandViews[b]->GetHeight());
        if (!view) {
            ReleaseCoverViews();
            return false;
        }
        coverViews[coverViewCount++] = view;
    }
    coverViewsOf = coverBuffer;
    return true;
}

void Stage::ReleaseCoverViews()
{
    for (LONG b = 0; b < coverViewCount; ++b) {
        coverViews[b]->Release();
        coverViews[b] = nullptr;
    }
    coverViewCount = 0;
    coverViewsOf = nullptr;
}

// Every draw of the stage (copy, key, mix, add, filtered or not) leaves a
// channel at f(b) = p + t * b over a background b, as far as additions do
// not saturate: p is what the draws put in, t what shows through. Over black
// the pass gives p, over white p + t * 255 (an addition saturating there
// leaves 255 - p). The alpha is 1 - t of the channel that lets the least
// through, so an added light's alpha is its brightest channel and each
// colour p / alpha fits in a byte; "over" then gives p + (1 - alpha) * b.
void Stage::CombineTransparentRows(LONG top, LONG bottom)
{
    if (!coverBuffer) return;
    PixelARGB** back = backBuffer->GetLineTable();
    PixelARGB** cover = coverBuffer->GetLineTable();
    if (!back || !cover) return;
    const LONG width = backBufferWidth;
    for (LONG y = top; y < bottom; ++y) {
        PixelARGB* d = back[y];
        const PixelARGB* w = cover[y];
        for (LONG x = 0; x < width; ++x) {
            const std::uint32_t p = d[x] & 0x00FFFFFF, q = w[x] & 0x00FFFFFF;
            if (p == 0 && q == 0x00FFFFFF) {
                d[x] = 0;  // the background alone, most of a frame
                continue;
            }
            if (p == q) {
                d[x] = p | 0xFF000000u;  // nothing shows through
                continue;
            }
            std::uint32_t through = 255;
            for (int shift = 0; shift < 24; shift += 8) {
                const int pc = static_cast<int>((p >> shift) & 0xFF), qc = static_cast<int>((q >> shift) & 0xFF);
                const std::uint32_t t = qc > pc ? static_cast<std::uint32_t>(qc - pc) : 0u;
                if (t < through) through = t;
            }
            const std::uint32_t a = 255 - through;
            if (a == 0) {
                d[x] = 0;
                continue;
            }
            d[x] = a << 24 | Unpremultiply((p >> 16) & 0xFF, a) << 16 | Unpremultiply((p >> 8) & 0xFF, a) << 8 |
                   Unpremultiply(p & 0xFF, a);
        }
    }
}
