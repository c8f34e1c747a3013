#include "drive/DemoTrack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tvldrive {

namespace {

constexpr double beatSeconds = 0.5;  // 120 beats per minute
constexpr double twoPi = 6.283185307179586;

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Deterministic noise for the drums.
struct Noise {
    std::uint32_t x = 0x12345678u;
    float Next()
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>((x >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
};

// Adds a voice into the stereo buffer at `t0` for `len` seconds.
template <typename F> void Mix(std::vector<float>& out, double t0, double len, float panLeft, float panRight, F voice)
{
    const std::int64_t total = static_cast<std::int64_t>(out.size() / 2);
    std::int64_t a = static_cast<std::int64_t>(t0 * demoSampleRate);
    std::int64_t b = std::min<std::int64_t>(total, static_cast<std::int64_t>((t0 + len) * demoSampleRate));
    for (std::int64_t i = std::max<std::int64_t>(a, 0); i < b; ++i) {
        double t = static_cast<double>(i - a) / demoSampleRate;
        float s = voice(t);
        out[2 * i] += s * panLeft;
        out[2 * i + 1] += s * panRight;
    }
}

// Loudness of the backing at a time: quiet opening, loud middle, pause, climax, fade.
double Section(double t)
{
    if (t >= demoPauseStart && t < demoPauseEnd) return 0.0;
    if (t < demoQuietEnd) return 0.0;
    if (t > 28.0) return std::max(0.0, (demoSeconds - t) / 2.0);
    return 1.0;
}

}  // namespace

AudioTrack MakeDemoTrack()
{
    AudioTrack track;
    track.title = "Tovalune demo";
    track.sampleRate = demoSampleRate;
    track.sourceSampleRate = demoSampleRate;
    track.channels = 2;
    track.sourceChannels = 2;
    std::vector<float>& out = track.samples;
    out.assign(static_cast<std::size_t>(demoSeconds * demoSampleRate) * 2, 0.0f);

    Noise noise;
    const int melody[16] = {69, 72, 76, 74, 72, 69, 67, 69, 72, 76, 79, 77, 76, 74, 72, 74};
    const int bassLine[4] = {45, 41, 43, 40};  // A, F, G, E
    const int beats = static_cast<int>(demoSeconds / beatSeconds);

    for (int beat = 0; beat < beats; ++beat) {
        double t = beat * beatSeconds;
        if (t >= demoPauseStart && t < demoPauseEnd) continue;
        double level = Section(t);
        bool quiet = t < demoQuietEnd;
        bool climax = t >= demoPauseEnd;

        // Melody: an eighth-note line, soft in the opening, brighter later.
        for (int half = 0; half < 2; ++half) {
            int note = melody[(beat * 2 + half) % 16] + (climax ? 12 : 0);
            double hz = NoteHz(note);
            float amp = static_cast<float>(quiet ? 0.05 + 0.02 * (t / demoQuietEnd) : 0.16 * level);
            Mix(out, t + half * beatSeconds / 2, beatSeconds / 2, 0.8f, 1.0f, [=](double u) {
                double env = std::min(1.0, u * 200.0) * std::exp(-u * 5.0);
                double s =
                    std::sin(twoPi * hz * u) + 0.3 * std::sin(twoPi * 2 * hz * u) + 0.15 * std::sin(twoPi * 3 * hz * u);
                return static_cast<float>(amp * env * s);
            });
        }
        // Pad in the opening: a held chord tone per bar.
        if (quiet && beat % 4 == 0) {
            double hz = NoteHz(bassLine[(beat / 4) % 4] + 24);
            Mix(out, t, 4 * beatSeconds, 1.0f, 0.9f, [=](double u) {
                double env = std::min(1.0, u * 4.0) * std::min(1.0, (4 * beatSeconds - u) * 4.0);
                return static_cast<float>(0.06 * env *
                                          (std::sin(twoPi * hz * u) + 0.5 * std::sin(twoPi * 1.5 * hz * u)));
            });
        }
        if (level <= 0.0) continue;
        float lv = static_cast<float>(level);

        // Kick on every beat: a falling sine with a fast decay.
        Mix(out, t, 0.35, 1.0f, 1.0f, [=](double u) {
            double phase = twoPi * (45.0 * u + (110.0 / 18.0) * (1.0 - std::exp(-u * 18.0)));
            return static_cast<float>(0.75 * lv * std::exp(-u * 9.0) * std::sin(phase));
        });
        // Snare on beats 2 and 4: noise with a body tone.
        if (beat % 2 == 1) {
            Mix(out, t, 0.2, 0.9f, 1.0f, [&noise, lv](double u) {
                double env = std::exp(-u * 22.0);
                return static_cast<float>(lv * env * (0.35 * noise.Next() + 0.2 * std::sin(twoPi * 190.0 * u)));
            });
        }
        // Hi-hat on every eighth: short bright noise.
        for (int half = 0; half < 2; ++half) {
            float prev = 0.0f;
            Mix(out, t + half * beatSeconds / 2, 0.05, 1.0f, 0.7f, [&noise, &prev, lv](double u) {
                float n = noise.Next();
                float hp = n - prev;  // crude high-pass
                prev = n;
                return static_cast<float>(0.12 * lv * std::exp(-u * 80.0) * hp);
            });
        }
        // Bass: a saw-ish tone on eighths following the bar's root.
        int root = bassLine[(beat / 4) % 4];
        for (int half = 0; half < 2; ++half) {
            double hz = NoteHz(root + (half ? 12 : 0));
            Mix(out, t + half * beatSeconds / 2, beatSeconds / 2, 1.0f, 1.0f, [=](double u) {
                double env = std::min(1.0, u * 300.0) * std::exp(-u * 4.0);
                double s = 0.0;
                for (int h = 1; h <= 6; ++h) s += std::sin(twoPi * h * hz * u) / h;
                return static_cast<float>(0.22 * lv * env * s);
            });
        }
    }
    // Soft limiter so the loud passages stay within full scale.
    for (float& s : out) s = static_cast<float>(std::tanh(s));
    return track;
}

}  // namespace tvldrive
