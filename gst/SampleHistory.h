// The recent past of the incoming audio as one stereo float timeline, so each
// video frame is analysed from the samples just before its own time, as the
// player does with a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvlgst {

enum class SampleFormat { s16, f32 };

class SampleHistory {
  public:
    // keepFrames: how much of the past must stay (at least the analysis span).
    explicit SampleHistory(std::size_t keepFrames) : keep(keepFrames) {}

    // Interleaved little-endian-native samples, `channels` wide (1 or more;
    // mono is copied to both sides, beyond two the first two are kept).
    // S16 is read as s / 32768, as libsndfile reads a 16-bit file.
    void Append(const void* data, std::size_t frames, int channels, SampleFormat format);
    // Forgets everything; positions start again at 0.
    void Clear();

    // Absolute frame positions: End() is the number of frames ever appended.
    std::int64_t Begin() const { return begin; }
    std::int64_t End() const { return begin + static_cast<std::int64_t>(samples.size() / 2); }
    const float* Data() const { return samples.data(); }
    std::size_t FrameCount() const { return samples.size() / 2; }

  private:
    std::size_t keep;
    std::int64_t begin = 0;
    std::vector<float> samples;  // stereo, frame Begin() first
};

}  // namespace tvlgst
