/*
 * Keeps the recent audio as interleaved stereo floats, whatever the input's channel count or
 * sample format. begin is the number of the first frame still held, counted since the last Clear,
 * so it advances as Append drops old frames.
 */
#include "gst/SampleHistory.h"

#include <cstring>

namespace tvlgst {

void SampleHistory::Append(const void* data, std::size_t frames, int channels, SampleFormat format)
{
    if (channels <= 0 || frames == 0) return;
    // Drop what no later frame can reach before growing, so the buffer stays
    // about keep + one input buffer long.
    std::size_t have = samples.size() / 2;
    // With keep 1000 and 1500 frames held, 500 frames (1000 floats) go and begin rises by 500.
    if (have > keep) {
        std::size_t drop = have - keep;
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop * 2));
        begin += static_cast<std::int64_t>(drop);
    }
    std::size_t at = samples.size();
    samples.resize(at + frames * 2);
    // Taken after the resize, which may move the storage.
    float* out = samples.data() + at;
    const std::size_t step = static_cast<std::size_t>(channels);
    // Mono is copied to both sides; channels beyond the second are ignored.
    const std::size_t right = channels > 1 ? 1 : 0;
    if (format == SampleFormat::s16) {
        const auto* in = static_cast<const std::int16_t*>(data);
        for (std::size_t i = 0; i < frames; ++i) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0.
            out[2 * i] = static_cast<float>(in[i * step]) / 32768.0f;
            out[2 * i + 1] = static_cast<float>(in[i * step + right]) / 32768.0f;
        }
    } else {
        const auto* in = static_cast<const float*>(data);
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = in[i * step];
            out[2 * i + 1] = in[i * step + right];
        }
    }
}

void SampleHistory::Clear()
{
    samples.clear();
    begin = 0;
}

}  // namespace tvlgst
