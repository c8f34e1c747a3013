// Files in every format the player reads, and several files in order.
#include "tools/player/AudioTrack.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tvlplayer;

namespace {

// Fills a file with a sine at half of full scale, the same in each channel. It returns false as
// soon as libsndfile turns the format down, cannot open the file or fails to close it, so the
// caller decides whether that matters.
bool WriteFile(const std::string& path, int format, int channels, int rate, double seconds, double hz)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Samples are interleaved. The cast comes before the multiplication, so the buffer holds whole
    // frames: 1.0 s of stereo at 44100 Hz is 44100 frames, 88200 floats.
    std::vector<float> s(static_cast<std::size_t>(seconds * rate) * channels);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i / channels) / rate));
    // sf_writef_float counts frames, not samples, hence the division: 88200 floats in stereo are
    // 44100 frames.
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
    return sf_close(f) == 0;
}

}  // namespace

TEST(AudioInput, ReadsEveryFormat)
{
    std::string dir = playertest::ScratchDir("formats");
    // Opus is written at 48000 because the codec has no 44100 Hz rate. The rate is compared again
    // after loading, so the other files must come back at 44100.
    struct Case {
        const char* name;
        int format, rate;
        bool required;  // MP3 writing depends on how libsndfile was built
    } cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, true},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, true},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, true},
        {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, true},
        {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, false},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        if (!WriteFile(path, c.format, 2, c.rate, 1.0, 440.0)) {
            EXPECT_FALSE(c.required) << c.name;
            continue;
        }
        AudioTrack track;
        std::string error;
        ASSERT_TRUE(LoadAudioFile(path, track, error)) << c.name << ": " << error;
        EXPECT_EQ(track.channels, 2) << c.name;
        EXPECT_EQ(track.sampleRate, c.rate) << c.name;
        // Lossy codecs add a little padding; the length stays close.
        EXPECT_NEAR(track.Seconds(), 1.0, 0.06) << c.name;
        // The peak is taken over both channels and has to land between 0.35 and 0.65, which
        // silence or samples left at integer scale would miss.
        float peak = 0;
        for (float v : track.samples) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 0.5f, 0.15f) << c.name;  // lossy codecs overshoot a little
    }
}

TEST(AudioInput, PlaylistJoinsTracksAtTheFirstRate)
{
    AudioTrack a, b;
    a.title = "a";
    a.channels = a.sourceChannels = 1;
    a.sampleRate = a.sourceSampleRate = 22050;
    a.samples.assign(22050, 0.25f);  // 1 s mono
    b.title = "b";
    b.channels = b.sourceChannels = 2;
    b.sampleRate = b.sourceSampleRate = 44100;
    b.samples.assign(44100 * 2, -0.5f);  // 1 s stereo at twice the rate
    Playlist p;
    std::string error;
    // Track b has 44100 frames at 44100 Hz and shrinks to about 22050 at the first track's rate,
    // so the joined timeline is about 44100 frames, 2 s.
    ASSERT_TRUE(BuildPlaylist({a, b}, p, error)) << error;
    EXPECT_EQ(p.sampleRate, 22050);
    ASSERT_EQ(p.startFrame.size(), 2u);
    EXPECT_EQ(p.startFrame[1], 22050u);
    EXPECT_NEAR(p.Seconds(), 2.0, 0.01);
    EXPECT_EQ(p.TrackAt(0), 0u);
    EXPECT_EQ(p.TrackAt(22049), 0u);
    // Frame 22050 is the first one of track b: a start frame belongs to the track that begins
    // there.
    EXPECT_EQ(p.TrackAt(22050), 1u);
    // Mono copied to both channels; the second track resampled, its level kept.
    EXPECT_FLOAT_EQ(p.timeline[2 * 100], 0.25f);
    EXPECT_FLOAT_EQ(p.timeline[2 * 100 + 1], 0.25f);
    // The timeline is interleaved stereo, so frame n sits at 2n and 2n + 1. Frame 33000 is 10950
    // frames into track b, far from the join, where resampling could bend the level.
    EXPECT_NEAR(p.timeline[2 * 33000], -0.5f, 0.01f);
    EXPECT_NEAR(p.timeline[2 * 33000 + 1], -0.5f, 0.01f);
    // The tracks remember what the files were.
    EXPECT_EQ(p.tracks[0].sourceChannels, 1);
    EXPECT_EQ(p.tracks[1].sourceSampleRate, 44100);

    std::string err;
    // An empty list is an error, not an empty playlist.
    EXPECT_FALSE(BuildPlaylist({}, p, err));
}
