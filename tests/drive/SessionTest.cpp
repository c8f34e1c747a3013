// A drive session as hosts use it: the records it makes from pushed audio,
// its clock, and two sessions rendering at once on two threads.
#include "drive/Session.h"

#include "host/TovaluneLook.h"
#include "tests/drive/DriveTestSupport.h"

#include <PlatformHost.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace tvldrive;

namespace {

constexpr int rate = 44100;

// Three seconds of a beat, a melody and seeded noise, 16-bit stereo.
std::vector<std::int16_t> Music()
{
    std::vector<std::int16_t> s(static_cast<std::size_t>(rate) * 3 * 2);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
        x = x * 1664525u + 1013904223u;
        double t = static_cast<double>(i) / rate;
        double beat = std::fmod(t, 0.5) < 0.08 ? 0.6 * std::sin(2 * M_PI * 60 * t) : 0.0;
        double tone = 0.2 * std::sin(2 * M_PI * (440 + 220 * std::floor(t * 2)) * t);
        double noise = 0.05 * (static_cast<double>((x >> 8) & 0xFFFF) / 32768.0 - 1.0);
        s[2 * i] = static_cast<std::int16_t>(std::lround((beat + tone + noise) * 32767));
        s[2 * i + 1] = static_cast<std::int16_t>(std::lround((beat - tone + noise) * 32767));
    }
    return s;
}

std::uint64_t Hash(const FrameTarget& t)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    const std::uint32_t* p = t.Pixels();
    for (int i = 0; i < t.Width() * t.Height(); ++i) {
        h ^= p[i] & 0x00FFFFFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

SessionOptions Options()
{
    SessionOptions o;
    o.modulePath = drivetest::ModulePath();
    o.width = 160;
    o.height = 120;
    o.clock = ClockMode::Driven;
    return o;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!drivetest::ModuleBuilt()) GTEST_SKIP() << "module not built";
        drivetest::OwnRegistry();
    }
};

// The clock a frame names, for session `which` (two different scripts).
DWORD ClockOf(int which, int frame)
{
    return which == 0 ? 1000 + 33 * static_cast<DWORD>(frame)
                      : 90000 + 20 * static_cast<DWORD>(frame) + static_cast<DWORD>(frame % 3) * 9;
}

constexpr int pairFrames = 40;

// Renders `frames` pictures of silence with the player paused: the stage then
// draws nothing from the process-wide generator, so the pictures depend only
// on the session's own clock and state, whatever another thread does.
std::vector<std::uint64_t> RenderPaused(Session& s, int which, std::atomic<int>* inRender = nullptr,
                                        std::atomic<int>* overlaps = nullptr)
{
    std::vector<std::uint64_t> hashes;
    FrameTarget target;
    if (!target.Create(160, 120)) return hashes;
    for (int f = 0; f < pairFrames; ++f) {
        if (inRender && ++*inRender > 1) ++*overlaps;
        HRESULT hr = s.Render(FrameTime{0, 0, ClockOf(which, f)}, target);
        if (inRender) --*inRender;
        if (FAILED(hr)) return {};
        hashes.push_back(Hash(target));
    }
    return hashes;
}

void OpenPaused(Session& s, LONG preset)
{
    SessionOptions o = Options();
    o.preset = preset;
    std::string error;
    ASSERT_TRUE(s.Open(o, error)) << error;
    s.SetInputFormat(2, rate, SampleFormat::f32);
    s.NewMedia(2, rate, "silence");
    s.SetPlayState(PlayState::Paused);
}

}  // namespace

TEST(PlayState, OneEnumInTheInterfacesValues)
{
    struct Case {
        PlayState state;
        int record;
        WMPPlayState event;
    } cases[] = {
        {PlayState::Stopped, stop_state, wmppsStopped},
        {PlayState::Paused, pause_state, wmppsPaused},
        {PlayState::Playing, play_state, wmppsPlaying},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.state), c.record);
        EXPECT_EQ(EventState(c.state), c.event);
    }
}

// Pushed in odd blocks as 16-bit samples, the session's records are the
// analysis of the whole timeline at the media time less the latency, with
// the state and stamp of the frame: what the player computed before it had
// sessions.
TEST_F(SessionTest, RecordsAreTheWholeTimelinesAnalysis)
{
    const std::vector<std::int16_t> music = Music();
    std::vector<float> timeline(music.size());
    for (std::size_t i = 0; i < music.size(); ++i) timeline[i] = static_cast<float>(music[i]) / 32768.0f;
    const std::int64_t total = static_cast<std::int64_t>(music.size() / 2);

    SessionOptions o = Options();
    o.latencyMs = 40;
    o.gainDb = 3.0f;
    Session s;
    std::string error;
    ASSERT_TRUE(s.Open(o, error)) << error;
    s.SetInputFormat(2, rate, SampleFormat::s16);
    EXPECT_EQ(s.LatencyFrames(), 40 * rate / 1000);
    LevelAnalyzer reference;
    reference.SetGainDb(3.0f);
    auto expected = std::make_unique<TimedLevel>();
    FrameTarget target;
    ASSERT_TRUE(target.Create(160, 120));
    s.NewMedia(2, rate, "music");
    s.SetPlayState(PlayState::Playing);
    std::int64_t pushed = 0;
    for (int frame = 0; frame < 80; ++frame) {
        if (frame == 50) s.SetPlayState(PlayState::Paused);
        const std::int64_t media = static_cast<std::int64_t>(frame) * rate / 30 + 1000;
        const std::int64_t upTo = std::min(total, media - s.LatencyFrames());
        // Blocks of 1..997 frames, as a stream's buffers come.
        while (pushed < upTo) {
            std::int64_t n = std::min<std::int64_t>(upTo - pushed, 1 + (pushed * 7919) % 997);
            s.PushAudio(music.data() + pushed * 2, static_cast<std::size_t>(n));
            pushed += n;
        }
        const FrameTime time{media, media * 10, static_cast<DWORD>(frame * 33)};
        ASSERT_EQ(s.Render(time, target), S_OK);
        reference.Analyze(timeline.data(), static_cast<std::size_t>(total), 2, media - s.LatencyFrames(),
                          frame >= 50 ? pause_state : play_state, media * 10, *expected);
        const TimedLevel& got = s.Level();
        ASSERT_EQ(std::memcmp(got.frequency, expected->frequency, sizeof got.frequency), 0) << "frame " << frame;
        ASSERT_EQ(std::memcmp(got.waveform, expected->waveform, sizeof got.waveform), 0) << "frame " << frame;
        ASSERT_EQ(got.state, expected->state) << "frame " << frame;
        ASSERT_EQ(got.timeStamp, expected->timeStamp) << "frame " << frame;
    }
    EXPECT_EQ(s.Close().report.lastRelease, 0u);
}

// The session's clock is its thread's only while it calls the module: the
// process-wide clock is left as it was, for this thread too.
TEST_F(SessionTest, ClockIsTheSessionsOwn)
{
    HostUseDrivenClock(777);
    {
        Session s;
        SessionOptions o = Options();
        o.clockStart = 5;
        std::string error;
        ASSERT_TRUE(s.Open(o, error)) << error;
        EXPECT_EQ(timeGetTime(), 777u);
        FrameTarget target;
        ASSERT_TRUE(target.Create(160, 120));
        ASSERT_EQ(s.Render(FrameTime{0, 0, 123456}, target), S_OK);
        EXPECT_EQ(timeGetTime(), 777u);
        ASSERT_EQ(s.RenderOwnFrame(FrameTime{0, 0, 123490}, 64, 48), S_OK);
        ASSERT_NE(s.Frame(), nullptr);
        EXPECT_EQ(s.Frame()->Width(), 64);
        s.Close();
    }
    EXPECT_EQ(timeGetTime(), 777u);
    HostUseRealClock();
}

// Two sessions on two threads, rendering at once with no lock between them,
// give exactly the pictures each gives alone, each at its own clock. (The
// generator the stage shares process-wide is why the case is silence while
// paused: the stage draws from it only for music, and at construction,
// which both runs do in the same order.) The clock matters: one session
// run alone on the other's clock draws other pictures.
TEST_F(SessionTest, TwoSessionsOnTwoThreadsRenderAsEachAlone)
{
    for (LONG preset : {0L, 4L}) {
        std::vector<std::uint64_t> alone[2];
        {
            srand(1);
            Session a, b;
            OpenPaused(a, preset);
            OpenPaused(b, preset);
            alone[0] = RenderPaused(a, 0);
            alone[1] = RenderPaused(b, 1);
        }
        ASSERT_EQ(alone[0].size(), static_cast<std::size_t>(pairFrames));
        ASSERT_EQ(alone[1].size(), static_cast<std::size_t>(pairFrames));

        std::vector<std::uint64_t> together[2];
        std::atomic<int> inRender{0}, overlaps{0};
        {
            srand(1);
            Session a, b;
            OpenPaused(a, preset);
            OpenPaused(b, preset);
            std::atomic<int> ready{0};
            std::thread t[2];
            Session* sessions[2] = {&a, &b};
            for (int i = 0; i < 2; ++i)
                t[i] = std::thread([&, i] {
                    ++ready;
                    while (ready.load() < 2) std::this_thread::yield();
                    together[i] = RenderPaused(*sessions[i], i, &inRender, &overlaps);
                });
            for (auto& th : t) th.join();
        }
        EXPECT_EQ(together[0], alone[0]) << "preset " << preset;
        EXPECT_EQ(together[1], alone[1]) << "preset " << preset;
        // Informational: how often both threads were inside Render at once.
        std::printf("preset %ld: %d of %d frames overlapped the other thread's\n", static_cast<long>(preset),
                    overlaps.load(), 2 * pairFrames);

        std::vector<std::uint64_t> otherClock;
        {
            srand(1);
            Session a, b;
            OpenPaused(a, preset);
            OpenPaused(b, preset);
            otherClock = RenderPaused(a, 1);
        }
        EXPECT_NE(otherClock, alone[0]) << "preset " << preset << ": the pictures do not follow the clock";
    }
}

// With music (the generator in use, so no picture-for-picture check) two
// sessions render side by side on their threads, each drawing, and close
// with the module telling the first it is still in use.
TEST_F(SessionTest, TwoSessionsPlayMusicSideBySide)
{
    const std::vector<std::int16_t> music = Music();
    Session sessions[2];
    for (Session& s : sessions) {
        std::string error;
        ASSERT_TRUE(s.Open(Options(), error)) << error;
        s.SetInputFormat(2, rate, SampleFormat::s16);
        s.NewMedia(2, rate, "music");
        s.SetPlayState(PlayState::Playing);
    }
    EXPECT_GE(Session::OpenCount(), 2);
    bool drew[2] = {false, false};
    HRESULT failed[2] = {S_OK, S_OK};
    std::thread t[2];
    for (int i = 0; i < 2; ++i)
        t[i] = std::thread([&, i] {
            FrameTarget target;
            if (!target.Create(160, 120)) return;
            for (int f = 0; f < 60; ++f) {
                const std::int64_t media = static_cast<std::int64_t>(f) * rate / 30;
                while (sessions[i].AudioEnd() < media)
                    sessions[i].PushAudio(music.data() + sessions[i].AudioEnd() * 2, 512);
                HRESULT hr = sessions[i].Render(FrameTime{media, 0, ClockOf(i, f)}, target);
                if (FAILED(hr)) failed[i] = hr;
            }
            const std::uint32_t* px = target.Pixels();
            for (int k = 1; k < 160 * 120 && !drew[i]; ++k) drew[i] = px[k] != px[0];
        });
    for (auto& th : t) th.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failed[i], S_OK) << "session " << i;
        EXPECT_TRUE(drew[i]) << "session " << i;
    }
    Session::CloseResult first = sessions[0].Close();
    EXPECT_TRUE(first.othersOpen);
    EXPECT_EQ(first.report.canUnload, S_FALSE);
    EXPECT_EQ(first.report.lastRelease, 0u);
    Session::CloseResult second = sessions[1].Close();
    EXPECT_FALSE(second.othersOpen);
    EXPECT_EQ(second.report.canUnload, S_OK);
}

// The look a host asks for reaches the object (and only that object), a
// module's own classic stays where none is asked for, and a look the module
// does not have is a failed Open with the reason.
TEST_F(SessionTest, LookIsTheSessionsChoice)
{
    struct Case {
        LONG asked;
        bool opens;
        LONG seen;
    };
    const Case cases[] = {{-1, true, TOVALUNE_LOOK_CLASSIC},
                          {TOVALUNE_LOOK_CLASSIC, true, TOVALUNE_LOOK_CLASSIC},
                          {TOVALUNE_LOOK_PROPORTIONAL, true, TOVALUNE_LOOK_PROPORTIONAL},
                          {7, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("look " + std::to_string(c.asked));
        Session s;
        SessionOptions o = Options();
        o.look = c.asked;
        std::string error;
        ASSERT_EQ(s.Open(o, error), c.opens) << error;
        if (!c.opens) {
            EXPECT_NE(error.find("no look 7"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(s.CurrentLook(), c.seen);
        Session other;
        ASSERT_TRUE(other.Open(Options(), error)) << error;
        EXPECT_EQ(other.CurrentLook(), TOVALUNE_LOOK_CLASSIC);
        EXPECT_EQ(s.SetLook(TOVALUNE_LOOK_CLASSIC), S_OK);
        EXPECT_EQ(s.CurrentLook(), TOVALUNE_LOOK_CLASSIC);
    }
}

// The background a host asks for is drawn: transparent frames come with
// alpha (0 where the sky was, 255 on the stage's opaque sprites, light in
// between), in either look; the setter switches between frames.
TEST_F(SessionTest, TransparentBackgroundIsTheSessionsChoice)
{
    for (LONG look : {TOVALUNE_LOOK_CLASSIC, TOVALUNE_LOOK_PROPORTIONAL}) {
        SCOPED_TRACE("look " + std::to_string(look));
        Session s;
        SessionOptions o = Options();
        o.look = look;
        o.background = Background::Transparent;
        std::string error;
        ASSERT_TRUE(s.Open(o, error)) << error;
        EXPECT_EQ(s.CurrentBackground(), Background::Transparent);
        s.SetInputFormat(2, rate, SampleFormat::s16);
        std::vector<std::int16_t> music = Music();
        s.PushAudio(music.data(), music.size() / 2);
        s.SetPlayState(PlayState::Playing);
        ASSERT_EQ(s.RenderOwnFrame(FrameTime{rate, 10000000, 1000}, 320, 180), S_OK);
        long clear = 0, opaque = 0, light = 0;
        const std::uint32_t* p = s.Frame()->Pixels();
        for (int i = 0; i < 320 * 180; ++i) {
            const std::uint32_t a = p[i] >> 24;
            if (a == 0) {
                EXPECT_EQ(p[i], 0u) << i;
            }
            (a == 0 ? clear : a == 255 ? opaque : light)++;
        }
        EXPECT_GT(clear, 320 * 180 / 4);
        EXPECT_GT(opaque, 500);  // the dancer
        EXPECT_GT(light, 100);
        EXPECT_EQ(p[0], 0u) << "the sky's corner";

        EXPECT_EQ(s.SetBackground(Background::Sky), S_OK);
        EXPECT_EQ(s.CurrentBackground(), Background::Sky);
        ASSERT_EQ(s.RenderOwnFrame(FrameTime{2 * rate, 20000000, 2000}, 320, 180), S_OK);
        EXPECT_NE(s.Frame()->Pixels()[0] & 0xFFFFFF, 0u) << "the sky again";
    }
    Session plain;
    std::string error;
    ASSERT_TRUE(plain.Open(Options(), error)) << error;
    EXPECT_EQ(plain.CurrentBackground(), Background::Sky);
}

// A wide frame is another picture in the proportional look: the setting is
// not only stored but drawn.
TEST_F(SessionTest, ProportionalLookDrawsAnotherWideFrame)
{
    std::uint64_t hashes[2] = {};
    for (int look = 0; look < 2; ++look) {
        Session s;
        SessionOptions o = Options();
        o.look = look;
        std::string error;
        ASSERT_TRUE(s.Open(o, error)) << error;
        s.SetInputFormat(2, rate, SampleFormat::s16);
        std::vector<std::int16_t> music = Music();
        s.PushAudio(music.data(), music.size() / 2);
        s.SetPlayState(PlayState::Playing);
        ASSERT_EQ(s.RenderOwnFrame(FrameTime{rate, 10000000, 1000}, 512, 160), S_OK);
        hashes[look] = Hash(*s.Frame());
    }
    EXPECT_NE(hashes[0], hashes[1]);
}

// Hosts open sessions on their own threads (two elements starting, a scene
// with several sources): each opening's registry transaction waits for the
// others' instead of failing as busy, with a one-off module or the one
// registered beside the program.
TEST_F(SessionTest, SessionsOpenAtOnceOnManyThreads)
{
    for (bool oneOff : {true, false}) {
        SCOPED_TRACE(oneOff ? "a one-off module" : "the registered module");
        drivetest::OwnRegistry();
        constexpr int count = 6;
        Session sessions[count];
        std::string errors[count];
        bool opened[count] = {};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                SessionOptions o = Options();
                if (!oneOff) o.modulePath.clear();
                ++ready;
                while (ready < count) std::this_thread::yield();
                opened[i] = sessions[i].Open(o, errors[i]);
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < count; ++i) EXPECT_TRUE(opened[i]) << "session " << i << ": " << errors[i];
        for (Session& s : sessions) s.Close();
    }
}
