// The scripted session that the Windows test host (under Wine) and the Linux
// session driver both render, frame for frame: the clock, the audio record,
// the preset and the target rectangle of every frame, all from the frame
// number. Each program writes one line per frame with a checksum of the
// pixels Render left in its DIB section; the lists must be identical.
#pragma once

#include <windows.h>

#include <effects.h>

#include <cstdint>
#include <cstdio>

namespace session {

constexpr int defaultFrameCount = 2000;
constexpr DWORD clockStart = 100000;

struct FrameScript {
    DWORD clock;  // what timeGetTime answers during the frame
    LONG preset;
    LONG width, height;  // the target rectangle, (0, 0, width, height)
};

// Four hundred frames per preset, in the order 0..4; each fixed-size preset
// renders at its own back-buffer size (so the final stretch copies pixel for
// pixel on any system), preset 4 at two window sizes of its own.
inline FrameScript Script(int frame)
{
    FrameScript s;
    // 28 to 42 ms apart: the frame steps vary as a player's ticks do.
    DWORD clock = clockStart;
    for (int i = 0; i < frame; ++i) clock += 28 + static_cast<DWORD>((i * 7919) % 15);
    s.clock = clock;
    s.preset = (frame / 400) % 5;
    static constexpr LONG sizes[5][2] = {{640, 480}, {640, 480}, {640, 480}, {800, 600}, {720, 405}};
    s.width = sizes[s.preset][0];
    s.height = sizes[s.preset][1];
    if (s.preset == 4 && (frame / 100) % 2 == 1) {
        s.width = 512;
        s.height = 384;
    }
    return s;
}

// A small deterministic generator, not the runtime's rand: the stage's
// draws must see the runtime's sequence untouched.
inline std::uint32_t Mix(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// Music of a sort: a beat every 12 frames, a melody line, quiet and loud
// passages, a pause (state 1) and a stop (state 0) in every preset.
inline void Levels(int frame, TimedLevel* levels)
{
    const int inPreset = frame % 400;
    levels->state = inPreset >= 300 && inPreset < 330 ? 1 : inPreset >= 360 && inPreset < 380 ? 0 : 2;
    const bool loud = (frame / 50) % 3 != 0;
    const int beat = frame % 12;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < SA_BUFFER_SIZE; ++i) {
            std::uint32_t noise = Mix(static_cast<std::uint32_t>(frame * 4096 + c * 2048 + i));
            int v = static_cast<int>(noise % 64);
            if (i < 40) v += beat < 3 ? 180 : 90;                                 // bass
            if (i > 100 && i < 900 && (i / 25) % 8 == (frame / 6) % 8) v += 120;  // melody
            if (loud) v += 40;
            if (levels->state != 2) v = 0;
            levels->frequency[c][i] = static_cast<unsigned char>(v > 255 ? 255 : v);
            int w = 128;
            if (levels->state == 2) {
                const int swing = (beat < 3 ? 110 : 40) + (loud ? 15 : 0);
                w = 128 + static_cast<int>(Mix(noise) % (2 * swing + 1)) - swing;
            }
            levels->waveform[c][i] = static_cast<unsigned char>(w < 0 ? 0 : w > 255 ? 255 : w);
        }
    }
    levels->timeStamp = static_cast<LONGLONG>(frame) * 350000;
}

// FNV-1a over the rectangle's pixels, top-down rows of 32-bit words, the
// alpha byte left out (how a system's StretchBlt treats it is its own).
inline std::uint64_t Checksum(const DWORD* pixels, LONG stride, LONG width, LONG height)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            const DWORD p = pixels[y * stride + x] & 0x00FFFFFF;
            for (int b = 0; b < 3; ++b) {
                h ^= (p >> (8 * b)) & 0xFF;
                h *= 0x100000001b3ull;
            }
        }
    return h;
}

inline void WriteLine(std::FILE* out, int frame, const FrameScript& s, std::uint64_t checksum)
{
    std::fprintf(out, "%d %ld %ldx%ld %016llx\n", frame, static_cast<long>(s.preset), static_cast<long>(s.width),
                 static_cast<long>(s.height), static_cast<unsigned long long>(checksum));
}

// Renders the session through `setPreset(LONG)` and `render(levels, clock,
// target)` (which makes timeGetTime answer `clock` during the frame), whose
// pixels land in a top-down DIB section of at least 800 x 600 pixels, bits
// (stride in pixels), and writes the list. flush finishes the system's
// drawing before the bits are read.
template <typename SetPreset, typename Render>
inline HRESULT RenderScript(SetPreset setPreset, Render render, const DWORD* bits, LONG stride, int frames,
                            void (*flush)(), std::FILE* out)
{
    static TimedLevel levels;
    LONG preset = -1;
    for (int frame = 0; frame < frames; ++frame) {
        const FrameScript s = Script(frame);
        if (s.preset != preset) {
            HRESULT hr = setPreset(s.preset);
            if (FAILED(hr)) return hr;
            preset = s.preset;
        }
        Levels(frame, &levels);
        RECT target = {0, 0, s.width, s.height};
        HRESULT hr = render(&levels, s.clock, &target);
        if (FAILED(hr)) return hr;
        flush();
        WriteLine(out, frame, s, Checksum(bits, stride, s.width, s.height));
    }
    return S_OK;
}

// The same straight on an effects object drawing into dc, whose selected
// DIB section is bits; setClock makes timeGetTime answer the given value
// from now on.
inline HRESULT RenderSession(IWMPEffects* effects, HDC dc, const DWORD* bits, LONG stride, int frames,
                             void (*setClock)(DWORD), void (*flush)(), std::FILE* out)
{
    return RenderScript([&](LONG preset) { return effects->SetCurrentPreset(preset); },
                        [&](TimedLevel* levels, DWORD clock, RECT* target) {
                            setClock(clock);
                            return effects->Render(levels, dc, target);
                        },
                        bits, stride, frames, flush, out);
}

}  // namespace session
