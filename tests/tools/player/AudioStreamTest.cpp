// The streamed audio input: files FFmpeg's own encoders make here, read back
// block by block, sought, joined into one timeline, sample for sample what
// the files hold.
#include "tools/player/AudioStream.h"

#include "drive/DemoTrack.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <unistd.h>
#include <vector>

using namespace tvlplayer;
using playertest::Encode;
using playertest::Signal;
using playertest::Write;
using tvldrive::MakeDemoTrack;

namespace {

// Encodes short test files, opens them with AudioStream and checks what comes back against the
// generated signal, a frequency or another read. Tone makes the signals, and ReadAll drains a
// stream into one interleaved stereo vector that several tests keep as the reference for later
// seeks. Lossless files are compared exactly. Lossy ones are judged by ToneHz for pitch and by
// BestLag for position, since their samples only come close. The order inside such a test matters:
// lengths may be estimates until the stream has been read to its end, so the full read comes
// before exact lengths are checked.
Signal Tone(double leftHz, double rightHz, int rate)
{
    // The captures are copies because the lambda outlives this call. Frame 0 is 0 on both sides
    // and the wave rises from there, so the start of a tone can be recognised in a joined
    // timeline.
    return [=](std::int64_t i, int c) {
        double hz = c == 0 ? leftHz : rightHz;
        return static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    };
}

std::vector<float> ReadAll(AudioStream& s)
{
    // Read counts frames while the vectors count floats, so 1000 frames need 2000 floats and a
    // result of got frames appends got * 2 of them. The last block may be short, and what lies
    // behind it in the buffer is left over from the block before. A negative result is reported as
    // a test failure and ends the loop too, so the caller then gets only what was read up to
    // there.
    std::vector<float> all;
    std::vector<float> block(1000 * 2);
    std::string error;
    for (;;) {
        std::int64_t got = s.Read(block.data(), 1000, error);
        EXPECT_GE(got, 0) << error;
        if (got <= 0) break;
        all.insert(all.end(), block.begin(), block.begin() + got * 2);
    }
    return all;
}

// Frequency of one channel from its rising zero crossings.
double ToneHz(const std::vector<float>& s, int channel, std::size_t from, std::size_t frames, int rate)
{
    // The span from the first to the last rising crossing holds rises - 1 whole periods. For
    // example, 301 rises over 44100 frames at 44100 Hz give 300 * 44100 / 44100 = 300 Hz.
    // Positions are whole frames, so a long window keeps the rounding at its two ends small.
    int rises = 0;
    std::size_t first = 0, last = 0;
    // Starting at from + 1 leaves a previous frame to compare with, and the second condition stops
    // at the last full frame when the window reaches past the data.
    for (std::size_t i = from + 1; i < from + frames && i * 2 + 1 < s.size(); ++i) {
        if (s[(i - 1) * 2 + channel] < 0 && s[i * 2 + channel] >= 0) {
            if (rises == 0) first = i;
            last = i;
            ++rises;
        }
    }
    // With fewer than two rises there is no period to measure. Returning 0 also avoids a division
    // by zero, since first and last would be equal.
    return rises > 1 ? (rises - 1) * static_cast<double>(rate) / static_cast<double>(last - first) : 0.0;
}

// The lag (within ±30 frames) at which `part` best matches `whole` at `at`.
int BestLag(const std::vector<float>& whole, const std::vector<float>& part, std::int64_t at)
{
    // Every lag is scored by its summed squared difference, and the smallest sum wins. The range
    // must stay below one period of the signal, or a tone shifted by a whole period would match as
    // well: 660 Hz at 44100 Hz repeats about every 67 frames, more than the 60 frames between the
    // two extreme lags.
    int best = 0;
    double bestError = std::numeric_limits<double>::max();
    for (int lag = -30; lag <= 30; ++lag) {
        double err = 0;
        for (std::size_t i = 0; i < part.size(); ++i) {
            // The lag is in frames and so is doubled, while i walks over the floats of both
            // channels. Positions outside the whole recording count as silence, which lets a part
            // near its start be tested with negative lags.
            std::int64_t j = (at + lag) * 2 + static_cast<std::int64_t>(i);
            double w = j >= 0 && j < static_cast<std::int64_t>(whole.size()) ? whole[j] : 0.0;
            err += (w - part[i]) * (w - part[i]);
        }
        if (err < bestError) {
            bestError = err;
            best = lag;
        }
    }
    return best;
}

// What reading may add to the resident memory: ASan holds freed blocks in
// its quarantine, so there the bound only rules out holding the file.
#if defined(__SANITIZE_ADDRESS__)
constexpr long growthKb = 160 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature. The check sits in an #if of its own because
// a preprocessor that lacks __has_feature cannot parse the call, even behind a defined() test on
// the same line.
constexpr long growthKb = 160 * 1024;
#else
constexpr long growthKb = 16 * 1024;
#endif
#else
constexpr long growthKb = 16 * 1024;
#endif

// The second number in statm is the resident set in pages. With 4096-byte pages each one counts as
// 4 KB.
long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// Each format is written, read through once and then sought. The continuous read is the reference
// for the seeks, so a lossy codec is measured against its own decoded output and not against the
// original tone.
TEST(AudioStream, ReadsAndSeeksEveryFormat)
{
    std::string dir = playertest::ScratchDir("stream-formats");
    struct Case {
        const char* name;
        const char* codec;
        int rate;
        bool lossless;
        bool video;
    } cases[] = {
        {"a.wav", "pcm_s16le", 44100, true, false},   {"a.flac", "flac", 44100, true, false},
        {"a.ogg", "libvorbis", 44100, false, false},  {"a.opus", "libopus", 48000, false, false},
        {"a.mp3", "libmp3lame", 44100, false, false}, {"a.m4a", "aac", 44100, false, false},
        {"a.wma", "wmav2", 44100, false, false},      {"a.mp4", "aac", 48000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        Encode e;
        e.codec = c.codec;
        e.rate = c.rate;
        e.frames = 12 * c.rate;  // long enough that seeks go through the demuxer's index
        e.signal = Tone(440.0, 660.0, c.rate);
        e.title = std::string("Tone ") + c.name;
        e.video = c.video;
        ASSERT_TRUE(Write(path, e));

        AudioStream s;
        std::string error;
        ASSERT_TRUE(s.OpenFiles({path}, error)) << error;
        EXPECT_EQ(s.SampleRate(), c.rate);
        ASSERT_EQ(s.TrackCount(), 1u);
        EXPECT_EQ(s.Track(0).sourceChannels, 2);
        EXPECT_EQ(s.Track(0).sourceSampleRate, c.rate);
        EXPECT_EQ(s.Track(0).title, e.title);
        // Nothing has been decoded yet, so this length may be off by what the container rounds or
        // pads. After the full read below the tolerance is tighter and the length must equal the
        // number of frames delivered.
        EXPECT_NEAR(s.Seconds(), 12.0, 0.1);  // the container's word, before decoding

        std::vector<float> all = ReadAll(s);
        EXPECT_TRUE(s.LengthExact());
        EXPECT_EQ(static_cast<std::int64_t>(all.size() / 2), s.FrameCount());
        EXPECT_EQ(s.Position(), s.FrameCount());
        if (c.lossless) {
            EXPECT_EQ(s.FrameCount(), e.frames);
        }
        EXPECT_NEAR(s.Seconds(), 12.0, 0.06);  // lossy codecs pad a little
        // The window begins half a second in and lasts one second, clear of what an encoder does
        // to the start and end of a file. Different tones left and right would reveal swapped or
        // mixed channels.
        EXPECT_NEAR(ToneHz(all, 0, c.rate / 2, c.rate, c.rate), 440.0, 2.0);
        EXPECT_NEAR(ToneHz(all, 1, c.rate / 2, c.rate, c.rate), 660.0, 3.0);

        // Forwards and back, to frames that are no packet boundary.
        for (std::int64_t at :
             {std::int64_t{c.rate * 19 / 2 + 17}, std::int64_t{c.rate * 10 / 3 + 5}, std::int64_t{333}}) {
            // At 44100 Hz the targets are frames 418967, 147005 and 333. Each lies before the
            // position the stream has by then: first the end of the file, afterwards 2000 frames
            // past the previous target.
            SCOPED_TRACE(at);
            ASSERT_TRUE(s.SeekFrame(at, error)) << error;
            // The position must be the requested frame itself, not the start of the packet that
            // contains it.
            EXPECT_EQ(s.Position(), at);
            std::vector<float> part(2000 * 2);
            ASSERT_EQ(s.Read(part.data(), 2000, error), 2000) << error;
            EXPECT_EQ(s.Position(), at + 2000);
            if (c.lossless) {
                EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + at * 2));
            } else {
                // A lag of 0 shows that the seek landed on the right frame. The difference is then
                // limited to 0.05, a tenth of the tone's amplitude of 0.5, because a lossy decoder
                // restarted in the middle need not repeat its samples bit for bit.
                EXPECT_EQ(BestLag(all, part, at), 0);
                double err = 0;
                for (std::size_t i = 0; i < part.size(); ++i)
                    err = std::max<double>(err, std::fabs(part[i] - all[at * 2 + i]));
                EXPECT_LT(err, 0.05);  // the decoder settled during the pre-roll
            }
        }
    }
}

TEST(AudioStream, FailsClearlyOnFilesWithoutSamples)
{
    std::string dir = playertest::ScratchDir("stream-bad");
    Encode header;  // a WAV header and no samples
    header.codec = "pcm_s16le";
    header.frames = 0;
    ASSERT_TRUE(Write(dir + "/empty.wav", header));
    Encode pictures;  // a video without sound
    pictures.video = true;
    ASSERT_TRUE(Write(dir + "/silent.mp4", pictures));
    // Opening for writing and closing at once leaves a file of zero bytes, which has a message of
    // its own, apart from that of a WAV header without samples.
    std::FILE* f = std::fopen((dir + "/zero.flac").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    f = std::fopen((dir + "/text.mp3").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a song at all, just a few words of text\n", f);
    std::fclose(f);

    // The messages are searched for inside the error, so a folder may stand before the file name.
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"empty.wav", "empty.wav: has no samples"},
        {"zero.flac", "zero.flac: has no samples (the file is empty)"},
        {"silent.mp4", "silent.mp4: has no audio stream"},
        {"text.mp3", "text.mp3: not an audio or video file FFmpeg reads"},
        {"missing.wav", "missing.wav: not an audio or video file FFmpeg reads: No such file or directory"},
    };
    for (const Case& c : cases) {
        AudioStream s;
        std::string error;
        // A good file before it does not help: the playlist is refused whole.
        Encode good;
        good.codec = "pcm_s16le";
        good.signal = Tone(440, 440, 44100);
        ASSERT_TRUE(Write(dir + "/good.wav", good));
        // The good file comes first, so the refusal has to come from the second one and still
        // leave the stream closed.
        EXPECT_FALSE(s.OpenFiles({dir + "/good.wav", dir + "/" + c.name}, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(s.IsOpen());
    }
}

// The file is written as 32-bit floats because integer formats could not hold values beyond full
// scale, infinities or NaN.
TEST(AudioStream, ClampsOutOfRangeSamplesAsInfinity)
{
    std::string dir = playertest::ScratchDir("stream-clamp");
    const float inf = std::numeric_limits<float>::infinity();
    // Entry by entry, values beyond full scale and infinities become 1 or -1 by their sign, NaN
    // becomes 0, and values within -1..1 pass unchanged. The expected numbers are all exact in a
    // float, so they are compared for equality.
    const std::vector<float> in = {0.5f, -0.25f, 1e30f, -1e30f, inf, -inf, std::nanf(""), 1.0f, -1.0f, 1.5f};
    const std::vector<float> want = {0.5f, -0.25f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1.0f};
    Encode e;
    e.codec = "pcm_f32le";
    e.channels = 1;
    e.frames = static_cast<std::int64_t>(in.size());
    e.signal = [&](std::int64_t i, int) { return in[static_cast<std::size_t>(i)]; };
    ASSERT_TRUE(Write(dir + "/wild.wav", e));
    AudioStream s;
    std::string error;
    ASSERT_TRUE(s.OpenFiles({dir + "/wild.wav"}, error)) << error;
    std::vector<float> all = ReadAll(s);
    // The file is mono and the stream delivers stereo, so each input sample must appear twice,
    // once on each side.
    ASSERT_EQ(all.size(), in.size() * 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(all[2 * i], want[i]) << i;
        EXPECT_EQ(all[2 * i + 1], want[i]) << i;
    }
}

// The two files differ in rate and channel count, so the first one must be resampled and doubled
// to fit the timeline of the second.
TEST(AudioStream, PlaylistPlaysAtTheHighestRate)
{
    std::string dir = playertest::ScratchDir("stream-playlist");
    Encode intro;  // 1 s mono at 8 kHz, then 1.5 s stereo at 48 kHz
    intro.codec = "pcm_s16le";
    intro.rate = 8000;
    intro.channels = 1;
    intro.frames = 8000;
    intro.signal = Tone(300, 300, 8000);
    ASSERT_TRUE(Write(dir + "/intro.wav", intro));
    Encode song;
    song.codec = "flac";
    song.rate = 48000;
    song.frames = 72000;
    song.signal = Tone(1000, 1500, 48000);
    song.title = "Song";
    ASSERT_TRUE(Write(dir + "/song.flac", song));

    AudioStream s;
    std::string error;
    ASSERT_TRUE(s.OpenFiles({dir + "/intro.wav", dir + "/song.flac"}, error)) << error;
    EXPECT_EQ(s.SampleRate(), 48000);
    ASSERT_EQ(s.TrackCount(), 2u);
    // No title is set for this file, so its file name stands in.
    EXPECT_EQ(s.Track(0).title, "intro.wav");
    EXPECT_EQ(s.Track(0).sourceSampleRate, 8000);
    EXPECT_EQ(s.Track(0).sourceChannels, 1);
    // Track lengths are in frames of the timeline, not of the source: 8000 frames at 8 kHz last
    // one second, which is 48000 frames at 48 kHz.
    EXPECT_EQ(s.Track(0).frameCount, 48000);
    EXPECT_EQ(s.Track(1).title, "Song");
    EXPECT_EQ(s.Track(1).startFrame, 48000);
    EXPECT_EQ(s.FrameCount(), 48000 + 72000);
    // A track owns its start frame, so 47999 is the last frame of the first track and 48000 the
    // first of the second.
    EXPECT_EQ(s.TrackAt(47999), 0u);
    EXPECT_EQ(s.TrackAt(48000), 1u);

    std::vector<float> all = ReadAll(s);
    ASSERT_EQ(all.size(), 120000u * 2);
    // The windows stay inside one track each: frames 4000 to 44000 lie in the first, which ends at
    // 48000, and 60000 to 108000 in the second.
    EXPECT_NEAR(ToneHz(all, 0, 4000, 40000, 48000), 300.0, 1.0);
    EXPECT_NEAR(ToneHz(all, 1, 4000, 40000, 48000), 300.0, 1.0);  // mono on both sides
    EXPECT_NEAR(ToneHz(all, 1, 60000, 48000, 48000), 1500.0, 2.0);
    float peak = 0;
    for (std::size_t i = 4000; i < 44000; ++i) peak = std::max(peak, std::fabs(all[2 * i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);  // the level survives the resampling

    // Into the resampled track and across the boundary: the frames of the
    // continuous read.
    for (std::int64_t at : {std::int64_t{30001}, std::int64_t{47000}, std::int64_t{90017}, std::int64_t{11}}) {
        // The read from 47000 covers frames 47000 to 49999 and so crosses the join at 48000. The
        // one from 30001 starts inside the resampled track, where the resampler has to be brought
        // to the same state as in the continuous read.
        SCOPED_TRACE(at);
        ASSERT_TRUE(s.SeekFrame(at, error)) << error;
        std::vector<float> part(3000 * 2);
        ASSERT_EQ(s.Read(part.data(), 3000, error), 3000) << error;
        double err = 0;
        for (std::size_t i = 0; i < part.size(); ++i) err = std::max<double>(err, std::fabs(part[i] - all[at * 2 + i]));
        EXPECT_LT(err, 1e-6);
    }
    // 2.5 s at 48 kHz is frame 120000, the end of the timeline. Seeking there is allowed, and
    // reading from there gives 0 frames, not an error.
    ASSERT_TRUE(s.Seek(2.5, error));
    EXPECT_EQ(s.Position(), 120000);
    EXPECT_EQ(s.Read(all.data(), 10, error), 0);
}

TEST(AudioStream, MemoryStaysFlatWithTheLength)
{
    // Ten minutes of 48 kHz stereo: 230 MB as floats, a few KB as FLAC.
    std::string dir = playertest::ScratchDir("stream-long");
    Encode e;
    e.codec = "flac";
    e.rate = 48000;
    e.frames = std::int64_t{600} * 48000;
    ASSERT_TRUE(Write(dir + "/long.flac", e));
    AudioStream s;
    std::string error;
    ASSERT_TRUE(s.OpenFiles({dir + "/long.flac"}, error)) << error;
    EXPECT_EQ(s.FrameCount(), e.frames);
    std::vector<float> block(4096 * 2);
    // The starting value is taken after opening the file and allocating the block, so only growth
    // caused by reading is counted.
    long before = ResidentKb(), most = before;
    std::int64_t total = 0, got = 0, blocks = 0;
    while ((got = s.Read(block.data(), 4096, error)) > 0) {
        total += got;
        // 256 blocks of 4096 frames are about 22 seconds of sound, so the memory is sampled some
        // 27 times over the ten minutes without slowing down every read.
        if (++blocks % 256 == 0) most = std::max(most, ResidentKb());
    }
    // The loop ends on 0 at the end of the stream and on a negative result after an error, and
    // this tells them apart.
    EXPECT_EQ(got, 0) << error;
    EXPECT_EQ(total, e.frames);
    EXPECT_LT(most - before, growthKb) << "resident grew from " << before << " KB to " << most << " KB";
}

TEST(AudioStream, MemoryTrackIsTheDemo)
{
    AudioStream s;
    std::string error;
    std::vector<AudioSource> list;
    list.push_back(AudioSource::Memory(MakeDemoTrack()));
    ASSERT_TRUE(s.Open(std::move(list), error)) << error;
    EXPECT_TRUE(s.LengthExact());
    EXPECT_EQ(s.Track(0).title, "Tovalune demo");
    // The demo is stereo at its own rate: the timeline is its samples as they are.
    const AudioTrack demo = MakeDemoTrack();
    ASSERT_EQ(demo.channels, 2);
    EXPECT_EQ(s.SampleRate(), demo.sampleRate);
    std::vector<float> all = ReadAll(s);
    EXPECT_TRUE(all == demo.samples);
    // 12.25 s at 44100 Hz is frame 540225, so the comparison below starts at float 1080450 of the
    // demo's samples.
    ASSERT_TRUE(s.Seek(12.25, error));
    std::vector<float> part(500 * 2);
    ASSERT_EQ(s.Read(part.data(), 500, error), 500);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), demo.samples.begin() + std::llround(12.25 * 44100) * 2));

    AudioTrack none;
    none.title = "nothing";
    none.channels = 2;
    none.sampleRate = 44100;
    std::vector<AudioSource> empty;
    empty.push_back(AudioSource::Memory(none));
    // The stream still has the demo open here. A source without samples must be refused all the
    // same, with its title where a file would give its name.
    EXPECT_FALSE(s.Open(std::move(empty), error));
    EXPECT_EQ(error, "nothing: has no samples");
}

// Lossless files give back exactly the samples they hold, as floats of
// their own precision (16 bits: n / 32768; 24 bits: n / 8388608), mono on
// both sides, the first two of more channels, one file after another.
TEST(AudioStream, SamplesAreWhatTheFilesHold)
{
    std::string dir = playertest::ScratchDir("stream-same");
    // The value depends only on the frame and channel, so the expected samples can be computed
    // again later instead of being kept. The parts add up to at most 0.9, which leaves room below
    // full scale, so no format clips. The noise makes neighbouring samples differ irregularly, so
    // a shift by one frame or a swap of channels would show.
    auto wild = [](std::int64_t i, int c) {  // a tone over seeded noise, every channel its own
        std::uint32_t x = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::uint32_t>(c) * 40503u);
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return static_cast<float>(0.6 * std::sin(0.05 * static_cast<double>(i) * (c + 1)) +
                                  0.3 * (static_cast<double>(x & 0xFFFF) / 32768.0 - 1.0));
    };
    enum class Held { s16, s24, f32 };
    // Models one trip through the file: scaled and rounded on writing, divided by a power of two
    // on reading. With 16 bits, 0.9 becomes 29490 and comes back as 29490 / 32768, about 0.89996.
    // The samples are compared exactly, so this must round as Write does.
    auto held = [](Held h, float v) {
        switch (h) {
        case Held::s16: return static_cast<float>(std::lrint(v * 32767.0f)) / 32768.0f;
        case Held::s24: return static_cast<float>(std::lrint(v * 8388607.0f)) / 8388608.0f;
        case Held::f32: break;
        }
        return v;
    };
    struct File {
        const char* name;
        const char* codec;
        int channels, bits;
        AVSampleFormat format;
        Held held;
        std::int64_t frames;
    };
    const File files[] = {
        {"s16.wav", "pcm_s16le", 2, 0, AV_SAMPLE_FMT_NONE, Held::s16, 33198},
        {"float.wav", "pcm_f32le", 2, 0, AV_SAMPLE_FMT_NONE, Held::f32, 33198},
        {"s24.flac", "flac", 2, 24, AV_SAMPLE_FMT_S32, Held::s24, 33198},
        {"s16.flac", "flac", 2, 0, AV_SAMPLE_FMT_S16, Held::s16, 33198},
        {"mono.wav", "pcm_s16le", 1, 0, AV_SAMPLE_FMT_NONE, Held::s16, 20011},
        {"three.wav", "pcm_s24le", 3, 0, AV_SAMPLE_FMT_NONE, Held::s24, 12345},
    };
    for (const File& f : files) {
        Encode e;
        e.codec = f.codec;
        e.channels = f.channels;
        e.frames = f.frames;
        e.signal = wild;
        e.bitsPerSample = f.bits;
        e.sampleFormat = f.format;
        ASSERT_TRUE(Write(dir + "/" + f.name, e)) << f.name;
    }
    // The numbers are indexes into files, so reordering that table changes these cases. The last
    // one joins 16-bit, mono, 24-bit and float sources, whose tracks start at frames 0, 33198,
    // 53209 and 86407.
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {3}, {4}, {5}, {0, 4, 2, 1}};
    for (const std::vector<int>& c : cases) {
        std::string label;
        std::vector<std::string> paths;
        std::vector<float> want;
        for (int index : c) {
            const File& f = files[index];
            label += std::string(f.name) + " ";
            paths.push_back(dir + "/" + f.name);
            // For a mono file both sides expect channel 0. For the three-channel file only
            // channels 0 and 1 are expected.
            for (std::int64_t i = 0; i < f.frames; ++i)
                for (int side = 0; side < 2; ++side) want.push_back(held(f.held, wild(i, f.channels == 1 ? 0 : side)));
        }
        SCOPED_TRACE(label);
        AudioStream s;
        std::string error;
        ASSERT_TRUE(s.OpenFiles(paths, error)) << error;
        // All the files share one rate, so no resampling comes between the stored samples and the
        // ones read.
        EXPECT_EQ(s.SampleRate(), 44100);
        ASSERT_EQ(s.TrackCount(), c.size());
        std::int64_t start = 0;
        for (std::size_t t = 0; t < c.size(); ++t) {
            const File& f = files[c[t]];
            EXPECT_EQ(s.Track(t).startFrame, start) << t;
            EXPECT_EQ(s.Track(t).sourceChannels, f.channels) << t;
            EXPECT_EQ(s.Track(t).sourceSampleRate, 44100) << t;
            EXPECT_EQ(s.Track(t).title, f.name) << t;
            start += f.frames;
        }
        std::vector<float> all = ReadAll(s);
        ASSERT_EQ(all.size(), want.size());
        // The message after the check is evaluated only when the check fails, and first is then a
        // valid index, because at least one sample differed.
        std::size_t differ = 0, first = all.size();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] != want[i]) {
                first = std::min(first, i);
                ++differ;
            }
        EXPECT_EQ(differ, 0u) << "first at " << first << ": " << all[first] << " for " << want[first];
    }
}

// Raw ADTS AAC has no length but the one its bit rate suggests: the track's
// length becomes the counted one once it is decoded, and the next track
// moves with it.
TEST(AudioStream, LengthsBecomeExactWhenDecoded)
{
    std::string dir = playertest::ScratchDir("stream-estimate");
    Encode e;
    e.codec = "aac";
    e.frames = 3 * 44100;
    e.signal = Tone(440, 3000, 44100);
    ASSERT_TRUE(Write(dir + "/guess.aac", e));
    // The same settings are used again, so the second file carries the same tone, now lossless and
    // one second long.
    e.codec = "pcm_s16le";
    e.frames = 44100;
    ASSERT_TRUE(Write(dir + "/next.wav", e));

    AudioStream alone;
    std::string error;
    // A separate stream decodes the file on its own first, which gives the true count to compare
    // the estimate with.
    ASSERT_TRUE(alone.OpenFiles({dir + "/guess.aac"}, error)) << error;
    const std::int64_t counted = static_cast<std::int64_t>(ReadAll(alone).size() / 2);

    AudioStream s;
    ASSERT_TRUE(s.OpenFiles({dir + "/guess.aac", dir + "/next.wav"}, error)) << error;
    EXPECT_FALSE(s.LengthExact());
    const std::int64_t guessed = s.Track(1).startFrame;
    EXPECT_NE(guessed, counted);  // else this case shows nothing
    // The estimate may be off by up to 0.2 s, which is 8820 frames.
    EXPECT_NEAR(static_cast<double>(guessed), static_cast<double>(counted), 0.2 * 44100);
    std::vector<float> all = ReadAll(s);
    EXPECT_TRUE(s.LengthExact());
    EXPECT_EQ(s.Track(0).frameCount, counted);
    EXPECT_EQ(s.Track(1).startFrame, counted);
    EXPECT_EQ(s.FrameCount(), counted + 44100);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(s.FrameCount()) * 2);
    EXPECT_EQ(s.TrackAt(counted), 1u);
    // The second track follows straight on: its tone starts at 0.
    EXPECT_EQ(all[counted * 2], 0.0f);
    // One frame into the 440 Hz tone the value is about 0.5 * sin(0.063) = 0.031. A zero followed
    // by a positive sample puts the join on exactly this frame.
    EXPECT_GT(all[(counted + 1) * 2], 0.0f);

    // Seeking now goes by the counted starts.
    ASSERT_TRUE(s.SeekFrame(counted + 1000, error)) << error;
    std::vector<float> part(100 * 2);
    ASSERT_EQ(s.Read(part.data(), 100, error), 100);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + (counted + 1000) * 2));
}
