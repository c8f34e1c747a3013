// The recent past of a session's audio as one stereo float timeline with
// absolute frame positions, so each picture is analysed from the samples just
// before its own media time however the audio arrives (a whole file in
// blocks, a stream's buffers, a capture device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvldrive {

// Interleaved, native-endian samples. Integers are read as s / 2^(bits-1)
// (as FFmpeg reads them); floats as they are, except that NaN
// becomes silence and an infinity full scale (either would poison the
// spectrum for the whole analysis span).
enum class SampleFormat { s16, s32, f32, f64 };

std::size_t SampleBytes(SampleFormat format);

class SampleHistory {
  public:
    // keepFrames: how much of the past must stay behind the newest frame
    // (at least the analysis span, plus any latency looked back over).
    explicit SampleHistory(std::size_t keepFrames) : keep(keepFrames) {}

    // `frames` frames of `channels` (1 or more) samples each; mono is copied
    // to both sides, beyond two the first two are kept.
    void Append(const void* data, std::size_t frames, int channels, SampleFormat format);
    // The same number of frames of silence.
    void AppendSilence(std::size_t frames);
    // Forgets everything; the next frame appended is at `position`.
    void Reset(std::int64_t position = 0);
    void Clear() { Reset(0); }

    // Absolute frame positions: [Begin(), End()) is held.
    std::int64_t Begin() const { return begin; }
    std::int64_t End() const { return begin + static_cast<std::int64_t>(samples.size() / 2); }
    const float* Data() const { return samples.data(); }
    std::size_t FrameCount() const { return samples.size() / 2; }
    std::size_t Keep() const { return keep; }

  private:
    float* Grow(std::size_t frames);

    std::size_t keep;
    std::int64_t begin = 0;
    std::vector<float> samples;  // stereo, frame Begin() first
};

}  // namespace tvldrive
