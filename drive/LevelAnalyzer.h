// One TimedLevel record from the audio around a media time: waveform of the
// last 1024 samples and a Hann-windowed 2048-point spectrum per channel.
#pragma once

#include <effects.h>

#include <cstddef>
#include <cstdint>

struct fftwf_plan_s;

namespace tvldrive {

// Spectrum byte for bin k (1..1024) = clamp(round((dB + tilt + gain - floor) *
// 255 / range)), where dB is 20 log10 of the bin's amplitude relative to a
// full-scale sine and tilt = spectrumTiltDb * log2(k / spectrumTiltBin) above
// that bin (0 below): music loses energy per bin towards the highs, and the ring
// should move everywhere.
inline constexpr float spectrumFloorDb = -78.0f;
inline constexpr float spectrumRangeDb = 66.0f;
inline constexpr float spectrumTiltDb = 3.0f;  // per octave
inline constexpr int spectrumTiltBin = 32;
inline constexpr int fftSize = 2048;
inline constexpr int waveSize = SA_BUFFER_SIZE;

class LevelAnalyzer {
  public:
    LevelAnalyzer();
    ~LevelAnalyzer();
    LevelAnalyzer(const LevelAnalyzer&) = delete;
    LevelAnalyzer& operator=(const LevelAnalyzer&) = delete;

    bool IsValid() const { return plan != nullptr; }
    void SetGainDb(float db) { gainDb = db; }

    // samples: interleaved frames, `channels` wide; `endFrame` is the frame just
    // after the analysed span (the media time). Frames before 0 or past
    // frameCount count as silence. Mono fills both channels; above two
    // channels the first two are used.
    void Analyze(const float* samples, std::size_t frameCount, int channels, std::int64_t endFrame, int state,
                 std::int64_t timeStamp100ns, TimedLevel& out);

    // The byte for one amplitude (1.0 = full-scale sine) at bin k, with the gain.
    unsigned char SpectrumByte(float amplitude, int bin = spectrumTiltBin) const;

  private:
    void AnalyzeChannel(const float* samples, std::size_t frameCount, int channels, int channel, std::int64_t endFrame,
                        unsigned char* wave, unsigned char* spectrum);

    fftwf_plan_s* plan = nullptr;
    float* input = nullptr;   // fftSize real samples
    float* output = nullptr;  // fftSize + 2 (complex half spectrum)
    float window[fftSize];
    float windowScale = 1.0f;  // amplitude of a full-scale sine at its bin
    float gainDb = 0.0f;
    float tilt[SA_BUFFER_SIZE + 1];  // per bin, decibels
};

}  // namespace tvldrive
