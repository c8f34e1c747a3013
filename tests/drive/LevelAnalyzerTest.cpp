/*
 * Feeds synthesized buffers (sines, silence, single samples, noise) to LevelAnalyzer and checks
 * the spectrum and waveform bytes it writes into a TimedLevel. Each Analyze call names the
 * interleaved samples, their frame count and channel count, then the position where the analysed
 * span ends, then the state and time stamp to store. The buffers come from fixed formulas and
 * seeds, so the expected bytes can be worked out beforehand. Gain is the one analyzer setting
 * changed between calls, and it stays in force until set again.
 */
#include "drive/LevelAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace tvldrive;

namespace {

// Analyze is given no sample rate, so only the ratio hz / rate matters to the spectrum.
constexpr int rate = 44100;

// Returns interleaved frames with the same sine in each channel. The default silentChannel of -1
// equals no channel index, so none is muted.
std::vector<float> Sine(double hz, float amplitude, int frames, int channels, int silentChannel = -1)
{
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(i) * channels + c] =
                c == silentChannel ? 0.0f : static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// On a tie max_element returns the first maximum, so a peak saturated at 255 across several bins
// would be reported too low.
int PeakIndex(const unsigned char* bins) { return static_cast<int>(std::max_element(bins, bins + 1024) - bins); }

}  // namespace

// A sine at bin k's centre frequency peaks in byte k - 1 (bins 1..1024 map to 0..1023).
TEST(LevelAnalyzer, SineAtBinCentrePeaksInThatBin)
{
    LevelAnalyzer analyzer;
    ASSERT_TRUE(analyzer.IsValid());
    auto level = std::make_unique<TimedLevel>();
    for (int k : {1, 7, 93, 512, 1000, 1023}) {
        double hz = static_cast<double>(k) * rate / fftSize;
        std::vector<float> s = Sine(hz, 0.01f, 4096, 2);  // below saturation
        analyzer.Analyze(s.data(), 4096, 2, 4096, 2, 0, *level);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(PeakIndex(level->frequency[ch]), k - 1) << "bin " << k << " channel " << ch;
            // Hann leakage: the bins two away are far below the peak.
            if (k > 2 && k < 1023) {
                // Byte k - 1 holds bin k, so byte k + 1 holds bin k + 2. The guard also keeps the
                // index inside the row: k = 1023 would read byte 1024, one past the end.
                EXPECT_LT(level->frequency[ch][k + 1], level->frequency[ch][k - 1] / 2) << k;
            }
        }
    }
}

// The scale in decibels: a sine of amplitude A at bin k's centre reads
// (20 log10 A + tilt(k) - floor) * 255 / range, and --gain shifts it.
TEST(LevelAnalyzer, SpectrumScaleInDecibels)
{
    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    const int k = 200;
    double hz = static_cast<double>(k) * rate / fftSize;
    struct Case {
        float amplitude, gain;
    } cases[] = {{0.01f, 0.0f}, {0.1f, 0.0f}, {0.001f, 0.0f}, {0.01f, 12.0f}, {0.1f, -20.0f}};
    for (const Case& c : cases) {
        analyzer.SetGainDb(c.gain);
        std::vector<float> s = Sine(hz, c.amplitude, 2048, 1);
        analyzer.Analyze(s.data(), 2048, 1, 2048, 2, 0, *level);
        // The tilt is zero at bin 32 and grows per octave; bin 200 lies about 2.64 octaves above.
        // Amplitude 0.1 with -20 dB gain gives -40 dB before tilt, the same as 0.01 with no gain,
        // so those two cases expect the same byte.
        double db = 20 * std::log10(c.amplitude) + c.gain + spectrumTiltDb * std::log2(k / 32.0);
        double expected = std::clamp((db - spectrumFloorDb) * 255.0 / spectrumRangeDb, 0.0, 255.0);
        EXPECT_NEAR(level->frequency[0][k - 1], expected, 1.5) << "amplitude " << c.amplitude << " gain " << c.gain;
    }
    // Full scale saturates; far below the floor reads 0.
    analyzer.SetGainDb(0);
    EXPECT_EQ(analyzer.SpectrumByte(1.0f), 255);
    EXPECT_EQ(analyzer.SpectrumByte(1e-6f), 0);
    // Zero has no finite logarithm, yet it must still land on the bottom byte.
    EXPECT_EQ(analyzer.SpectrumByte(0.0f), 0);
}

TEST(LevelAnalyzer, SilenceGivesZeroSpectrumAndMidWaveform)
{
    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    // Prefilled with 0x55, which is neither 0 nor 128, so a byte Analyze leaves unwritten fails
    // the checks below.
    std::memset(level.get(), 0x55, sizeof(TimedLevel));
    std::vector<float> s(4096 * 2, 0.0f);
    analyzer.Analyze(s.data(), 4096, 2, 3000, 1, 12345, *level);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(level->frequency[ch][i], 0) << ch << "/" << i;
            ASSERT_EQ(level->waveform[ch][i], 128) << ch << "/" << i;
        }
    EXPECT_EQ(level->state, 1);
    EXPECT_EQ(level->timeStamp, 12345);
    // Before the track starts and past its end is silence too.
    std::vector<float> loud = Sine(1000, 0.8f, 4096, 2);
    for (std::int64_t end : {std::int64_t{0}, std::int64_t{-500}, std::int64_t{4096 + 2048}}) {
        analyzer.Analyze(loud.data(), 4096, 2, end, 2, 0, *level);
        EXPECT_EQ(*std::max_element(level->frequency[0], level->frequency[0] + 1024), 0) << end;
        EXPECT_EQ(level->waveform[1][1023], 128) << end;
    }
}

// Waveform = round(s * 127) + 128 of the last 1024 samples, clamped.
TEST(LevelAnalyzer, WaveformIsTheLast1024SamplesScaled)
{
    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    std::vector<float> s(3000, 0.0f);
    const std::int64_t end = 2500;
    struct Case {
        int index;  // within the waveform
        float sample;
        // Halves round away from zero: 0.5 * 127 = 63.5 becomes 64 and reads 192, while -0.5 reads
        // 64. A sample of -1 gives 1, so only clamped input such as -3 reaches 0.
        int expected;
    } cases[] = {{0, 1.0f, 255}, {1, -1.0f, 1}, {2, 0.5f, 192}, {3, -0.5f, 64},
                 {4, 3.0f, 255}, {5, -3.0f, 0}, {6, 0.1f, 141}, {1023, 0.25f, 160}};
    // With end = 2500 the waveform covers samples 1476 to 2499, so index 1023 is the last one
    // before end.
    for (const Case& c : cases) s[static_cast<std::size_t>(end - 1024 + c.index)] = c.sample;
    s[static_cast<std::size_t>(end - 1025)] = 1.0f;  // just before the span: not shown
    s[static_cast<std::size_t>(end)] = 1.0f;         // the media time itself: not yet heard
    analyzer.Analyze(s.data(), s.size(), 1, end, 2, 0, *level);
    for (const Case& c : cases) {
        EXPECT_EQ(level->waveform[0][c.index], c.expected) << c.index;
        EXPECT_EQ(level->waveform[1][c.index], c.expected) << c.index;
    }
    EXPECT_EQ(level->waveform[0][7], 128);
}

TEST(LevelAnalyzer, MonoFillsBothChannelsAndStereoStaysApart)
{
    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    std::vector<float> mono(4096);
    std::uint32_t x = 1;
    for (float& v : mono) {
        x = x * 1103515245u + 12345u;
        // Fifteen bits scaled to the range from -0.5 up to, but not including, 0.5.
        v = static_cast<float>((x >> 16) & 0x7FFF) / 32768.0f - 0.5f;
    }
    analyzer.Analyze(mono.data(), 4096, 1, 4096, 2, 0, *level);
    EXPECT_EQ(0, std::memcmp(level->frequency[0], level->frequency[1], 1024));
    EXPECT_EQ(0, std::memcmp(level->waveform[0], level->waveform[1], 1024));
    // Two all-zero rows would also compare equal, so this proves there was a signal.
    EXPECT_GT(*std::max_element(level->frequency[0], level->frequency[0] + 1024), 100);

    std::vector<float> left = Sine(3000, 0.5f, 4096, 2, /*silentChannel=*/1);
    analyzer.Analyze(left.data(), 4096, 2, 4096, 2, 0, *level);
    EXPECT_GT(*std::max_element(level->frequency[0], level->frequency[0] + 1024), 200);
    // Exactly 0, so nothing of the left channel may leak into the right.
    EXPECT_EQ(*std::max_element(level->frequency[1], level->frequency[1] + 1024), 0);
    EXPECT_EQ(level->waveform[1][500], 128);
}

// Pink noise at -20 dBFS RMS, a stand-in for ordinary music: every ring bin
// sits mid-range, with room above for loud passages.
TEST(LevelAnalyzer, PinkNoiseSitsMidRangeAcrossTheRing)
{
    // Two seconds of mono, not one of stereo: Analyze is told one channel below.
    std::vector<float> s(44100 * 2);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    std::uint32_t x = 7;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        double w = ((x >> 8) & 0xFFFF) / 32768.0 - 1;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // The sum of filters with staggered decay rates turns white noise w into roughly pink
        // noise. It must be taken before b6 is updated, since b6 carries the previous sample's
        // noise.
        double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v = static_cast<float>(pink);
        sum += pink * pink;
    }
    double rms = std::sqrt(sum / static_cast<double>(s.size()));
    // Needs a second pass because the RMS is known only once the whole buffer exists; 0.1 is -20
    // dB.
    for (float& v : s) v = static_cast<float>(v * 0.1 / rms);
    LevelAnalyzer analyzer;
    auto level = std::make_unique<TimedLevel>();
    std::vector<double> mean(188, 0.0);
    const int frames = 20;
    for (int f = 0; f < frames; ++f) {
        analyzer.Analyze(s.data(), s.size(), 1, 22050 + f * 1000, 2, 0, *level);
        // One noise spectrum fluctuates widely, so each bar is averaged over 20 positions. The
        // last bar, 187, reads byte 935.
        for (int i = 0; i < 188; ++i) mean[i] += level->frequency[0][5 * i] / static_cast<double>(frames);
    }
    for (int i = 0; i < 188; ++i) {
        EXPECT_GT(mean[i], 100) << "bar " << i;
        EXPECT_LT(mean[i], 220) << "bar " << i;
    }
}
