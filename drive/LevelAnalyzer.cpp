/*
 * Turns the stretch of audio that ends at a given frame into the byte arrays of a TimedLevel. The
 * constructor prepares a window table, a per-bin tilt table and an FFT plan; Analyze then runs
 * AnalyzeChannel for one or two channels, which passes each bin through SpectrumByte. The plan is
 * bound to the object's own input and output buffers, so one analyzer must not serve two threads
 * at once.
 */
#include "drive/LevelAnalyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tvldrive {

namespace {
// FFTW's planner is not thread-safe.
std::mutex& PlannerMutex()
{
    static std::mutex m;
    return m;
}
}  // namespace

LevelAnalyzer::LevelAnalyzer()
{
    input = fftwf_alloc_real(fftSize);
    output = fftwf_alloc_real(fftSize + 2);
    // Returning here leaves the plan null, which makes Analyze write silence.
    if (!input || !output) return;
    double sum = 0.0;
    for (int i = 0; i < fftSize; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize));
        sum += window[i];
    }
    // A sine of amplitude A at a bin centre gives |X| = A * sum(w) / 2.
    windowScale = static_cast<float>(2.0 / sum);
    tilt[0] = 0.0f;
    for (int k = 1; k <= SA_BUFFER_SIZE; ++k)
        tilt[k] = k <= spectrumTiltBin
                      ? 0.0f
                      : static_cast<float>(spectrumTiltDb * std::log2(static_cast<double>(k) / spectrumTiltBin));
    std::lock_guard<std::mutex> lock(PlannerMutex());
    // FFTW_DESTROY_INPUT lets the transform overwrite its input, so the buffer has to be refilled
    // before each execute.
    plan = reinterpret_cast<fftwf_plan_s*>(fftwf_plan_dft_r2c_1d(
        fftSize, input, reinterpret_cast<fftwf_complex*>(output), FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
}

LevelAnalyzer::~LevelAnalyzer()
{
    {
        // Destroying a plan needs the planner lock too; only executing one is thread-safe.
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (plan) fftwf_destroy_plan(reinterpret_cast<fftwf_plan>(plan));
    }
    fftwf_free(input);
    fftwf_free(output);
}

unsigned char LevelAnalyzer::SpectrumByte(float amplitude, int bin) const
{
    // Written as a negated test so that NaN also gives 0, and log10 never sees zero.
    if (!(amplitude > 0.0f)) return 0;
    float db = 20.0f * std::log10(amplitude) + tilt[std::clamp(bin, 1, SA_BUFFER_SIZE)] + gainDb;
    // With no gain, amplitude 0.01 is -40 dB: at bin 32 that gives 38 * 255 / 66, byte 147. At bin
    // 128 the tilt adds 6 dB and the byte is 170. Anything from -12 dB up saturates at 255.
    float v = (db - spectrumFloorDb) * (255.0f / spectrumRangeDb);
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(std::lround(v));
}

void LevelAnalyzer::AnalyzeChannel(const float* samples, std::size_t frameCount, int channels, int channel,
                                   std::int64_t endFrame, unsigned char* wave, unsigned char* spectrum)
{
    const std::int64_t start = endFrame - fftSize;
    const std::int64_t count = static_cast<std::int64_t>(frameCount);
    // Gather the span once; outside the track is silence.
    float span[fftSize];
    // With endFrame 500, start is -1548, so frames 0 to 499 land in span[1548] to span[2047] and
    // the rest stays zero. A span wholly outside the track gives lo == hi and copies nothing.
    std::int64_t lo = std::clamp<std::int64_t>(start, 0, count);
    std::int64_t hi = std::clamp<std::int64_t>(endFrame, 0, count);
    std::fill(span, span + fftSize, 0.0f);
    for (std::int64_t f = lo; f < hi; ++f) span[f - start] = samples[f * channels + channel];

    for (int i = 0; i < waveSize; ++i) {
        float s = span[fftSize - waveSize + i];
        // Silence is 128, +1.0 gives 255 and -1.0 gives 1; louder samples are clamped.
        long v = std::lround(s * 127.0f) + 128;
        wave[i] = static_cast<unsigned char>(std::clamp<long>(v, 0, 255));
    }
    for (int i = 0; i < fftSize; ++i) input[i] = span[i] * window[i];
    fftwf_execute(reinterpret_cast<fftwf_plan>(plan));
    const fftwf_complex* bins = reinterpret_cast<const fftwf_complex*>(output);
    // Bin 0, the constant offset, is skipped, so spectrum[0] holds bin 1.
    for (int k = 1; k <= SA_BUFFER_SIZE; ++k) {
        float re = bins[k][0], im = bins[k][1];
        spectrum[k - 1] = SpectrumByte(std::sqrt(re * re + im * im) * windowScale, k);
    }
}

void LevelAnalyzer::Analyze(const float* samples, std::size_t frameCount, int channels, std::int64_t endFrame,
                            int state, std::int64_t timeStamp100ns, TimedLevel& out)
{
    out.state = state;
    out.timeStamp = timeStamp100ns;
    if (!plan || channels <= 0 || !samples) {
        std::memset(out.frequency, 0, sizeof(out.frequency));
        // 128 is the waveform's zero line, so this draws flat.
        std::memset(out.waveform, 128, sizeof(out.waveform));
        return;
    }
    AnalyzeChannel(samples, frameCount, channels, 0, endFrame, out.waveform[0], out.frequency[0]);
    if (channels == 1) {
        std::memcpy(out.waveform[1], out.waveform[0], SA_BUFFER_SIZE);
        std::memcpy(out.frequency[1], out.frequency[0], SA_BUFFER_SIZE);
    } else {
        AnalyzeChannel(samples, frameCount, channels, 1, endFrame, out.waveform[1], out.frequency[1]);
    }
}

}  // namespace tvldrive
