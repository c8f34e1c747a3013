/*
 * Converts incoming blocks to stereo floats at the tail of one vector and trims old frames from
 * its front, moving begin by the same count so that absolute positions stay true. Append and
 * AppendSilence both get their room from Grow, which does the trimming, while Reset empties the
 * vector and sets a new start position.
 */
#include "drive/SampleHistory.h"

#include <cmath>
#include <cstring>

namespace tvldrive {

namespace {

template <typename T> float ToFloat(T v);
template <> float ToFloat(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
// Dividing as double keeps the full 32-bit value until the single rounding to float; -2147483648
// gives exactly -1.
template <> float ToFloat(std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }
template <> float ToFloat(float v)
{
    if (std::isnan(v)) return 0.0f;
    if (std::isinf(v)) return v > 0 ? 1.0f : -1.0f;
    return v;
}
template <> float ToFloat(double v) { return ToFloat(static_cast<float>(v)); }

template <typename T> void Convert(const void* data, std::size_t frames, int channels, float* out)
{
    const std::size_t step = static_cast<std::size_t>(channels);
    // Mono reads its one sample for both sides; with six channels, frame 1 takes samples 6 and 7
    // and skips 8 to 11.
    const std::size_t right = channels > 1 ? 1 : 0;
    // Unaligned input is allowed: read each sample through memcpy.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < frames; ++i) {
        T l, r;
        std::memcpy(&l, bytes + (i * step) * sizeof(T), sizeof(T));
        std::memcpy(&r, bytes + (i * step + right) * sizeof(T), sizeof(T));
        out[2 * i] = ToFloat(l);
        out[2 * i + 1] = ToFloat(r);
    }
}

}  // namespace

std::size_t SampleBytes(SampleFormat format)
{
    switch (format) {
    case SampleFormat::s16: return 2;
    case SampleFormat::s32: return 4;
    case SampleFormat::f32: return 4;
    case SampleFormat::f64: return 8;
    }
    return 0;
}

// Returns room for the new frames, valid until the vector next changes. The block being added is
// not counted in the trim: with keep at 100, 201 held frames drop 101 and leave 100, while 200 are
// left alone.
float* SampleHistory::Grow(std::size_t frames)
{
    // Drop what no later frame can reach before growing, once the buffer is
    // twice what must stay, so a long run of small blocks moves little.
    std::size_t have = samples.size() / 2;
    if (have > 2 * keep) {
        std::size_t drop = have - keep;
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop * 2));
        begin += static_cast<std::int64_t>(drop);
    }
    std::size_t at = samples.size();
    samples.resize(at + frames * 2);
    return samples.data() + at;
}

void SampleHistory::Append(const void* data, std::size_t frames, int channels, SampleFormat format)
{
    // A refused block leaves End() where it was, so later audio follows on without a gap.
    if (channels <= 0 || frames == 0 || !data) return;
    float* out = Grow(frames);
    switch (format) {
    case SampleFormat::s16: Convert<std::int16_t>(data, frames, channels, out); break;
    case SampleFormat::s32: Convert<std::int32_t>(data, frames, channels, out); break;
    case SampleFormat::f32: Convert<float>(data, frames, channels, out); break;
    case SampleFormat::f64: Convert<double>(data, frames, channels, out); break;
    }
}

void SampleHistory::AppendSilence(std::size_t frames)
{
    if (frames == 0) return;
    float* out = Grow(frames);
    std::memset(out, 0, frames * 2 * sizeof(float));
}

void SampleHistory::Reset(std::int64_t position)
{
    samples.clear();
    begin = position;
}

}  // namespace tvldrive
