// The source inside libobs itself: OBS started here on Mesa's software
// OpenGL under an Xvfb of the test's own, the plug-in loaded as OBS loads
// it, audio arriving through an OBS source of the test's (so it takes the
// plug-in's real path: OBS's capture callback, timestamps and all), and the
// frames taken where OBS hands them on, in an async video filter.
//
// Each case runs in a child process: the module's draws come from the
// runtime's generator, one per process and never seeded, so only a fresh
// process starts where the player's offline render starts.
#include "ObsTestSupport.h"

#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

const std::string builtModule = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";
// Shared by OBS's mixer, the WAV, the pushed blocks and the sample-grid check. With fps it gives
// 1600 samples to a picture.
constexpr int rate = 48000;
constexpr int fps = 30;

// ---- what OBS tells us -----------------------------------------------

std::mutex logMutex;
// Guarded by logMutex. Lines are only ever added, so a wait for a repeated message has to count
// occurrences from the start of the process.
std::vector<std::string> logLines;

// OBS may log from several threads, so the line is formatted into a local buffer first and the
// lock covers only the append. Text beyond 4095 characters is cut.
void LogHandler(int, const char* format, va_list args, void*)
{
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
}

bool Logged(const std::string& part)
{
    std::lock_guard lock(logMutex);
    for (const std::string& l : logLines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

int CountLogged(const std::string& part)
{
    std::lock_guard lock(logMutex);
    int n = 0;
    // Adds 0 or 1 per line, so a line holding the text twice still counts once.
    for (const std::string& l : logLines) n += l.find(part) != std::string::npos;
    return n;
}

// Polls every 20 ms until at least `times` lines contain the text. Lines logged before the call
// count too, so it doesn't matter if the message came first.
bool WaitLogged(const std::string& part, int ms, int times = 1)
{
    for (int i = 0; i < ms / 20; ++i) {
        if (CountLogged(part) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the last sleep, for a line that arrived during it. It also decides the
    // result when ms is below 20 and the loop doesn't run.
    return CountLogged(part) >= times;
}

// ---- an audio source of the test's, and a filter that sees the frames --

const char* ToneName(void*) { return "Test tone"; }
// The source pointer itself serves as the instance data, so there is nothing to allocate and the
// destroy callback has nothing to free.
void* ToneCreate(obs_data_t*, obs_source_t* source) { return source; }
void ToneDestroy(void*) {}

struct Captured {
    std::uint64_t timestamp;
    int width, height;
    // Rows are packed without padding: pixel (x, y) starts at (y * width + x) * 4.
    std::vector<std::uint8_t> bgrx;
    std::string source;      // the filtered source's name
    std::uint64_t seen = 0;  // when OBS handed it on
    video_format format = VIDEO_FORMAT_NONE;
};
std::mutex captureMutex;
// Guarded by captureMutex. Frames of all filtered sources share this list in the order they were
// seen, told apart by the source name.
std::vector<Captured> captured;

const char* CaptureName(void*) { return "Frame capture"; }
// The filter's own pointer becomes its data, which CaptureFrame casts back to find the source it
// sits on.
void* CaptureCreate(obs_data_t*, obs_source_t* source) { return source; }
void CaptureDestroy(void*) {}
// Copies the frame and returns it untouched, so the filter doesn't change what OBS goes on to
// show. The pixels have to be copied because the frame belongs to OBS.
obs_source_frame* CaptureFrame(void* data, obs_source_frame* frame)
{
    obs_source_t* parent = obs_filter_get_parent(static_cast<obs_source_t*>(data));
    const std::string name = parent ? obs_source_get_name(parent) : "";
    std::lock_guard lock(captureMutex);
    // Looks backwards for this source's latest capture. OBS can hand on the same frame at more
    // than one tick, and an equal timestamp marks such a repeat, which is not stored again.
    // Entries of other sources are passed over, so two sources taking turns don't hide each
    // other's repeats.
    for (auto it = captured.rbegin(); it != captured.rend(); ++it)
        if (it->source == name) {
            if (it->timestamp == frame->timestamp) return frame;
            break;
        }
    Captured c{
        frame->timestamp, static_cast<int>(frame->width), static_cast<int>(frame->height), {}, name, os_gettime_ns(),
        frame->format};
    c.bgrx.resize(static_cast<std::size_t>(c.width) * c.height * 4);
    // Copied row by row because linesize is the source's stride and may be larger than width * 4.
    for (int y = 0; y < c.height; ++y)
        std::memcpy(c.bgrx.data() + static_cast<std::size_t>(y) * c.width * 4,
                    frame->data[0] + static_cast<std::size_t>(y) * frame->linesize[0],
                    static_cast<std::size_t>(c.width) * 4);
    captured.push_back(std::move(c));
    return frame;
}

void RegisterTestTypes()
{
    static obs_source_info tone = [] {
        obs_source_info i{};
        i.id = "tvl_test_tone";
        i.type = OBS_SOURCE_TYPE_INPUT;
        i.output_flags = OBS_SOURCE_AUDIO;
        i.get_name = ToneName;
        i.create = ToneCreate;
        i.destroy = ToneDestroy;
        return i;
    }();
    static obs_source_info capture = [] {
        obs_source_info i{};
        i.id = "tvl_test_capture";
        i.type = OBS_SOURCE_TYPE_FILTER;
        // An async video filter is given the frames in memory, before they are uploaded as
        // textures, which is what lets CaptureFrame read the bytes directly.
        i.output_flags = OBS_SOURCE_ASYNC_VIDEO;
        i.get_name = CaptureName;
        i.create = CaptureCreate;
        i.destroy = CaptureDestroy;
        i.filter_video = CaptureFrame;
        return i;
    }();
    obs_register_source(&tone);
    obs_register_source(&capture);
}

// ---- OBS in this process --------------------------------------------

struct Obs {
    // Opened by Start and closed by Stop. libobs draws through this connection, so it has to
    // outlive obs_shutdown.
    Display* display = nullptr;
    bool started = false;

    // Brings libobs up in the order it needs: platform and display, startup, video, audio, source
    // types, then the plug-in. On failure it fills `error` and returns false, and the child
    // reports that and exits.
    bool Start(const std::string& pluginPath, std::string& error)
    {
        display = XOpenDisplay(nullptr);
        if (!display) {
            error = "no X display";
            return false;
        }
        // Installed before obs_startup, so the lines logged during startup and module loading are
        // kept as well.
        base_set_log_handler(LogHandler, nullptr);
        // The platform and its display have to be set before startup and the video reset, which
        // creates the OpenGL context from them.
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display);
        if (!obs_startup("en-US", nullptr, nullptr)) {
            error = "obs_startup failed";
            return false;
        }
        started = true;
        obs_video_info ovi{};
        ovi.graphics_module = "libobs-opengl";
        ovi.fps_num = fps;
        ovi.fps_den = 1;
        // The canvas has no bearing on the size of the captured frames: those are taken from the
        // source before compositing, at the source's own width and height.
        ovi.base_width = ovi.output_width = 320;
        ovi.base_height = ovi.output_height = 240;
        ovi.output_format = VIDEO_FORMAT_BGRA;
        ovi.colorspace = VIDEO_CS_SRGB;
        ovi.range = VIDEO_RANGE_FULL;
        ovi.scale_type = OBS_SCALE_BICUBIC;
        if (obs_reset_video(&ovi) != OBS_VIDEO_SUCCESS) {
            error = "obs_reset_video failed (no OpenGL?)";
            return false;
        }
        obs_audio_info oai{};
        oai.samples_per_sec = rate;
        oai.speakers = SPEAKERS_STEREO;
        if (!obs_reset_audio(&oai)) {
            error = "obs_reset_audio failed";
            return false;
        }
        // Source types can be registered only once the core is running, hence after obs_startup.
        RegisterTestTypes();
        obs_module_t* module = nullptr;
        const std::string data = std::string(TVL_OBS_PLUGIN_DIR) + "/data/tovalune-obs";
        // Opening loads the shared library and ties it to its data folder. The plug-in's own load
        // function, which registers its source, runs in obs_init_module below.
        if (obs_open_module(&module, pluginPath.c_str(), data.c_str()) != MODULE_SUCCESS) {
            error = "obs_open_module failed: " + pluginPath;
            return false;
        }
        if (!obs_init_module(module)) {
            error = "obs_init_module failed";
            return false;
        }
        return true;
    }

    // After the shutdown: every block libobs handed out came back.
    long Stop()
    {
        // Shutdown comes before the display is closed, since the graphics thread still uses the
        // connection. The caller must have released its sources by now, or their blocks show up in
        // the count returned. The cleared fields make a second call skip both steps.
        if (started) obs_shutdown();
        started = false;
        if (display) XCloseDisplay(display);
        display = nullptr;
        return bnum_allocs();
    }
};

// The look of every source made here, in this one place: the player's frames
// they are compared with are drawn in the classic look (the player's only
// one so far), while the source's own default is the proportional look.
constexpr long comparedLook = 0;  // TOVALUNE_LOOK_CLASSIC

// Creates a visualization and gives the caller a reference to release. An empty `audio` picks the
// desktop mix. Otherwise it is the name of the source to follow, which need not exist yet.
obs_source_t* MakeVis(const char* name, const char* audio, int preset, int w, int h, bool transparent = false)
{
    obs_data_t* s = obs_data_create();
    obs_data_set_int(s, "look", comparedLook);
    obs_data_set_bool(s, "transparent", transparent);
    obs_data_set_string(s, "audio_source", audio);
    obs_data_set_int(s, "preset", preset);
    obs_data_set_int(s, "width", w);
    obs_data_set_int(s, "height", h);
    obs_source_t* vis = obs_source_create("tovalune_visualization", name, s, nullptr);
    // Drops this function's reference to the settings; the source holds on to what it needs.
    obs_data_release(s);
    return vis;
}

// The test's music: chords, a beat and seeded noise, in 16-bit steps so the
// WAV the player reads and the floats OBS carries are the same samples.
std::vector<std::int16_t> Music(double seconds)
{
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> out(frames * 2);
    // A fixed seed gives the same noise on each run, so the WAV for the player and the blocks
    // pushed to OBS can come from one call.
    unsigned int seed = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A decay that restarts every half second: 1 on the beat, falling to exp(-4), about 0.018,
        // just before the next.
        const double beat = std::exp(-8.0 * std::fmod(t, 0.5));
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform.
        seed = seed * 1103515245u + 12345u;
        // Takes 15 bits of the generator's state, 0 to 32767, and maps them to -1 up to just under
        // 1 before scaling.
        const double noise = (static_cast<double>((seed >> 16) & 0x7FFF) / 16384.0 - 1.0) * 0.08 * beat;
        // The second tone glides upwards: its phase grows with 440t + 200t², so the pitch heard is
        // 440 + 400t Hz, reaching 1240 Hz at two seconds.
        const double l =
            0.3 * std::sin(2 * M_PI * 110 * t) * beat + 0.15 * std::sin(2 * M_PI * (440 + 200 * t) * t) + noise;
        const double r = 0.3 * std::sin(2 * M_PI * 165 * t) * beat + 0.1 * std::sin(2 * M_PI * 2500 * t) + noise;
        // Left and right alternate, so frame i sits at 2i and 2i + 1. The levels add up to at most
        // 0.53, well inside the clamp.
        out[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(l, -1.0, 1.0) * 32767));
        out[2 * i + 1] = static_cast<std::int16_t>(std::lround(std::clamp(r, -1.0, 1.0) * 32767));
    }
    return out;
}

bool WriteWav(const std::string& path, const std::vector<std::int16_t>& pcm)
{
    // Writes the low byte first, as WAV fields require, whatever the byte order of the machine.
    auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Two bytes per sample: two seconds of stereo are 192'000 samples, or 384'000 bytes.
    const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    std::string w = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header contributes 36.
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    // The format chunk: 16 bytes long, PCM, two channels, the sample rate, bytes per second, 4
    // bytes per frame, 16 bits per sample.
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, 2, 2);
    le(w, rate, 4);
    le(w, rate * 4, 4);
    le(w, 4, 2);
    le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    // The samples go out as they lie in memory, which is WAV's order on a little-endian machine.
    w.append(reinterpret_cast<const char*>(pcm.data()), data);
    return obstest::WriteFile(path, w);
}

// Real-time pushes through OBS's own audio entry, stamped on OBS's clock.
std::uint64_t PushMusic(obs_source_t* tone, const std::vector<std::int16_t>& pcm)
{
    // `pcm` holds left and right in turn, so there are half as many frames as values. OBS is given
    // planar audio, hence the two separate buffers.
    const std::size_t frames = pcm.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Dividing by a power of two is exact, and a float has room for every 16-bit value, so
        // nothing is rounded on the way into OBS.
        left[i] = static_cast<float>(pcm[2 * i]) / 32768.0f;
        right[i] = static_cast<float>(pcm[2 * i + 1]) / 32768.0f;
    }
    const std::uint64_t t0 = os_gettime_ns();
    constexpr std::size_t block = 1024;
    for (std::size_t at = 0; at < frames; at += block) {
        // Each stamp is worked out from t0 rather than added to the one before, so rounding can't
        // build up: the block at frame 1024 is 21'333'333 ns in, the one at 3072 exactly
        // 64'000'000.
        const std::uint64_t ts = t0 + static_cast<std::uint64_t>(at) * 1'000'000'000ull / rate;
        // Holds the caller until the block is due, so pushing takes about as long as the music
        // lasts. The last block goes out at its start time, not its end: for two seconds of music
        // that is at 1.984 s. Callers therefore wait a little longer before they tear down.
        os_sleepto_ns(ts);
        obs_source_audio a{};
        a.data[0] = reinterpret_cast<const std::uint8_t*>(left.data() + at);
        a.data[1] = reinterpret_cast<const std::uint8_t*>(right.data() + at);
        // The last block may be short: 96'000 frames make 93 full blocks and one of 768.
        a.frames = static_cast<std::uint32_t>(std::min(block, frames - at));
        a.speakers = SPEAKERS_STEREO;
        a.format = AUDIO_FORMAT_FLOAT_PLANAR;
        a.samples_per_sec = rate;
        a.timestamp = ts;
        obs_source_output_audio(tone, &a);
    }
    // The time of sample 0, from which callers turn frame timestamps into picture numbers or
    // sample positions.
    return t0;
}

// Runs `body` in a child process; its report lines come back.
struct ChildResult {
    // The child's return code, or 128 plus the signal number if a signal ended it. The bodies use
    // 0 for success, 1 for a failed start and, in the comparison with the player, 2 for
    // mismatches.
    int status = -1;
    std::string report;
};
ChildResult InChild(const std::string& dir, const std::function<int(std::ostream&)>& body)
{
    const std::string path = dir + "/report.txt";
    // The child gets a copy of the parent's memory, so `body` can read what it captured by
    // reference, but nothing it changes comes back. A failed gtest expectation would be lost with
    // it too. That is why bodies write text to `out` and the parent does the checking.
    pid_t pid = ::fork();
    if (pid == 0) {
        std::ostringstream out;
        int code = body(out);
        obstest::WriteFile(path, out.str());
        // _exit skips the usual cleanup, including the flushing of stdio buffers, so they are
        // flushed by hand. It also keeps the child from running the exit handlers and static
        // destructors inherited from the test runner.
        std::fflush(nullptr);
        ::_exit(code);
    }
    ChildResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash stays apart from the bodies' own codes: a segmentation fault, signal 11, comes out
    // as 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.report = obstest::ReadFile(path);
    return r;
}

class LibobsSource : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!obstest::Have("Xvfb")) GTEST_SKIP() << "needs xvfb";
        if (!std::filesystem::exists(builtModule)) GTEST_SKIP() << "the module is not built";
        std::string error;
        // The X server has to be up before DISPLAY can be set. The variables below are set in the
        // parent, and each child inherits them through the fork. XOpenDisplay(nullptr) in
        // Obs::Start finds the server that way, and the registry file stays inside the scratch
        // folder.
        ASSERT_TRUE(x.Start(dir.path, error)) << error;
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("TOVALUNE_REGISTRY", (dir.path + "/registry.dat").c_str(), 1);
    }
    // Declared before `x`, which is started with this path: members are destroyed in reverse, so
    // the server object goes first.
    obstest::Scratch dir{"libobs"};
    obstest::Xvfb x;
    const std::string plugin = std::string(TVL_OBS_PLUGIN_DIR) + "/tovalune-obs.so";
};

// ---- frames against the player's ------------------------------------

struct PlayerCase {
    int preset, width, height;
};

class MatchesPlayer : public LibobsSource, public ::testing::WithParamInterface<PlayerCase> {};

// OBS shows an async source's newest frame at each of its own video ticks,
// so which of the source's frames reach the filter depends on the two
// clocks; what each one holds does not. Every frame seen is the player's
// frame of the same index (named by its timestamp), byte for byte.
TEST_P(MatchesPlayer, EveryFrameSeenIsThePlayers)
{
    const PlayerCase c = GetParam();
    const std::vector<std::int16_t> music = Music(2.0);
    const std::string wav = dir.path + "/music.wav";
    ASSERT_TRUE(WriteWav(wav, music));
    const std::string frames = dir.path + "/frames";
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Renders the same WAV offline with the same module, preset, size and frame rate, one PNG per
    // picture. The single quotes keep paths with spaces in one piece.
    const std::string player = "'" + std::string(TVL_BIN_DIR) + "/tovalune-player' --out '" + frames + "' --size " +
                               size + " --fps " + std::to_string(fps) + " --look classic --preset " +
                               std::to_string(c.preset) + " --module '" + builtModule + "' '" + wav +
                               "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(player.c_str()), 0) << player;
    std::vector<obstest::Picture> expected;
    // Reads the numbered pictures from 0 and stops at the first that is missing or unreadable.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.png", i);
        obstest::Picture p;
        if (!obstest::ReadPng(frames + name, p)) break;
        expected.push_back(std::move(p));
    }
    // Two seconds at 30 pictures a second. A gap in the files would end the loop early and be
    // caught here, before anything is compared.
    ASSERT_EQ(expected.size(), 60u);

    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        obs_source_t* vis = MakeVis("Vis", "Tone", c.preset, c.width, c.height);
        obs_source_t* filter = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(vis, filter);
        // Putting the source on an output channel makes it active and visible, so OBS ticks it and
        // its frames reach the filter.
        obs_set_output_source(0, vis);
        // The music must not start before the session is open, or its first pictures would be
        // missed. The line waited for carries the source's name, so it can't be another source's.
        if (!WaitLogged("[tovalune] Vis: Tovalune", 20000)) {
            out << "E the session did not open\n";
            return 1;
        }
        const std::uint64_t t0 = PushMusic(tone, music);
        // The last block has only just been handed over, so this leaves time for its pictures to
        // be drawn and shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The channel and the filter chain hold references of their own. They are cleared before
        // the test drops its references, so that the sources are really destroyed before the leak
        // count.
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(vis, filter);
        obs_source_release(filter);
        obs_source_release(vis);
        obs_source_release(tone);

        std::lock_guard lock(captureMutex);
        int compared = 0, last = -1, mismatched = 0;
        for (const Captured& f : captured) {
            if (f.timestamp < t0) continue;  // before the music: none expected, none compared
            // The picture number as a fraction: a stamp 33'333'333 ns after t0 gives 0.99999999,
            // which rounds to 1. Whole-nanosecond stamps stay far inside the 0.01 allowed below,
            // which is a third of a millisecond.
            const double at = static_cast<double>(f.timestamp - t0) * fps / 1e9;
            const long n = std::lround(at);
            if (std::fabs(at - static_cast<double>(n)) > 0.01) {
                out << "E frame stamped off the grid: " << at << "\n";
                ++mismatched;
                continue;
            }
            // The source may go on drawing after the music ends, where the player has no picture
            // to set against it.
            if (n >= static_cast<long>(expected.size())) break;
            // Numbers must rise strictly, but gaps are fine, since OBS may pass over a frame
            // between two ticks. Starting from -1 lets picture 0 through.
            if (n <= last) {
                out << "E frame " << n << " after " << last << "\n";
                ++mismatched;
            }
            last = static_cast<int>(n);
            const obstest::Picture& want = expected[static_cast<std::size_t>(n)];
            if (f.width != want.width || f.height != want.height) {
                out << "E frame " << n << " is " << f.width << "x" << f.height << "\n";
                ++mismatched;
                continue;
            }
            // Counts differing pixels rather than bytes. Three bytes of each are compared: the
            // fourth is unused in BGRX.
            long differ = 0;
            for (std::size_t i = 0; i < want.bgra.size(); i += 4)
                differ += std::memcmp(&f.bgrx[i], &want.bgra[i], 3) != 0;
            if (differ) {
                out << "E frame " << n << ": " << differ << " pixels differ from the player's\n";
                ++mismatched;
            }
            ++compared;
        }
        out << "N compared " << compared << " last " << last << "\n";
        // Runs after the sources have been released, so a block still out at this point counts as
        // a leak.
        const long leaks = obs.Stop();
        out << "N leaks " << leaks << "\n";
        return mismatched == 0 ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report.find("E "), std::string::npos) << r.report;
    // The -1 defaults make a failed parse fail the checks below. That also happens when an error
    // line comes first, because the pattern must match from the start of the report.
    int compared = -1, last = -1;
    long leaks = -1;
    std::sscanf(r.report.c_str(), "N compared %d last %d\nN leaks %ld", &compared, &last, &leaks);
    // OBS ticks at the same rate: most frames are seen, the last among them.
    EXPECT_GE(compared, 30) << r.report;
    // The pictures run from 0 to 59, so the comparison has to reach the last few and not just the
    // beginning.
    EXPECT_GE(last, 55) << r.report;
    EXPECT_EQ(leaks, 0) << r.report;
}

// One 4:3 and one 16:9 picture, so both the preset and the shape of the frame vary.
INSTANTIATE_TEST_SUITE_P(Presets, MatchesPlayer, ::testing::Values(PlayerCase{4, 320, 240}, PlayerCase{3, 256, 144}),
                         [](const auto& info) { return "Preset" + std::to_string(info.param.preset); });

}  // namespace

// ---- what must not take OBS down ---------------------------------------

// The plug-in in a folder of its own, with what the case puts beside it.
struct TroubleCase {
    const char* name;
    // Runs in the parent before the fork. `folder` already holds the plug-in, while nothing exists
    // yet at the `registry` path.
    std::function<void(const std::string& folder, const std::string& registry)> make;
    const char* said;  // part of the warning in OBS's log
};

void CopyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// BrokenModule still gets the real artwork, and UnusableRegistry gets both real files, so the
// warning expected from each can be traced to the one thing that is wrong.
const TroubleCase troubleCases[] = {
    {"NoModule", [](const std::string&, const std::string&) {}, "no such module"},
    {"BrokenModule",
     [](const std::string& folder, const std::string&) {
         obstest::WriteFile(folder + "/Tovalune_Download.dll", "not a shared object\n");
         CopyFile(std::string(TVL_BIN_DIR) + "/data.dig", folder + "/data.dig");
     },
     "Tovalune_Download.dll"},
    {"NoArtwork",
     [](const std::string& folder, const std::string&) { CopyFile(builtModule, folder + "/Tovalune_Download.dll"); },
     "no artwork"},
    {"UnusableRegistry",
     [](const std::string& folder, const std::string& registry) {
         CopyFile(builtModule, folder + "/Tovalune_Download.dll");
         CopyFile(std::string(TVL_BIN_DIR) + "/data.dig", folder + "/data.dig");
         std::filesystem::create_directory(registry);  // a folder where the file should be
     },
     "registry"},
};

class Trouble : public LibobsSource, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(Trouble, AWarningAndABlankSourceWhileOBSGoesOn)
{
    const TroubleCase& c = GetParam();
    const std::string folder = dir.path + "/plugin";
    const std::string registry = dir.path + "/trouble-registry";
    std::filesystem::create_directory(folder);
    // The plug-in is copied so that the module and artwork next to it are just those the case puts
    // there, not the ones of the build.
    CopyFile(plugin, folder + "/tovalune-obs.so");
    c.make(folder, registry);
    ::setenv("TOVALUNE_REGISTRY", registry.c_str(), 1);
    // TOVALUNE_REGISTRY now points at the case's own path instead of the one from SetUp, and the
    // child inherits it.
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(folder + "/tovalune-obs.so", error)) {
            out << "E " << error << "\n";
            return 1;
        }
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        obs_source_t* vis = MakeVis("Vis", "Tone", 4, 160, 120);
        obs_source_t* filter = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(vis, filter);
        obs_set_output_source(0, vis);
        // Read before the music, so the later count covers the time in which the source is in
        // trouble.
        const std::uint32_t ticks = obs_get_total_frames();
        PushMusic(tone, Music(0.5));
        // The warning may have been logged at any time since the source was made. The log keeps
        // it, so looking after the music is early enough.
        const bool warned = WaitLogged("stays blank", 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Half a second of music and the 200 ms pause are about 21 ticks at 30 a second, so asking
        // for more than 5 leaves room for a slow machine while still showing that OBS kept
        // running.
        out << "N ticked " << (obs_get_total_frames() > ticks + 5) << "\n";
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(vis, filter);
        obs_source_release(filter);
        obs_source_release(vis);
        obs_source_release(tone);
        {
            std::lock_guard lock(logMutex);
            // The plug-in's own lines go into the report, so a failed check prints what it said.
            for (const std::string& l : logLines)
                if (l.find("[tovalune]") != std::string::npos) out << "L " << l << "\n";
        }
        out << "N warned " << warned << " said " << Logged(c.said) << "\n";
        {
            std::lock_guard lock(captureMutex);
            // A blank source hands over no frames at all, so the filter must have seen none.
            out << "N frames " << captured.size() << "\n";
        }
        out << "N leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    // The expected texts end in a newline so that a longer value can't pass as a match.
    EXPECT_NE(r.report.find("N ticked 1\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("N warned 1 said 1\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("N frames 0\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("N leaks 0\n"), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, Trouble, ::testing::ValuesIn(troubleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- live changes -------------------------------------------------------

// Reconfigured, duplicated, hidden and shown, removed, and one on the
// desktop mix made and dropped, all while the audio runs: the last size set
// is what comes out, and libobs has every block back at the end (the render
// threads stopped, the callbacks and weak references let go).
TEST_F(LibobsSource, LiveChangesLeaveNothingBehind)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        obs_source_t* vis = MakeVis("Vis", "Tone", 4, 160, 120);
        obs_source_t* filter = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(vis, filter);
        obs_set_output_source(0, vis);
        // PushMusic sleeps between blocks, so it needs a thread of its own while this one makes
        // the changes. `tone` has to stay alive until the join.
        std::thread music([&] { PushMusic(tone, Music(1.5)); });
        int width = 160;
        for (int i = 0; i < 8; ++i) {
            // Grows from 160 to 272 over the eight rounds. Each round sleeps at least 90 ms, 720
            // ms in all, so the changes are meant to fall within the 1.5 seconds of music.
            width = 160 + 16 * i;
            obs_data_t* s = obs_data_create();
            obs_data_set_int(s, "preset", i % 5);
            obs_data_set_int(s, "width", width);
            // Away to the desktop mix and back to the tone.
            obs_data_set_string(s, "audio_source", i % 2 ? "" : "Tone");
            // An update changes only the keys it is given, so the height and the look stay as
            // MakeVis set them.
            obs_source_update(vis, s);
            obs_data_release(s);
            // Brings up a second visualization with the same settings while the first is running,
            // then takes it down 40 ms later.
            obs_source_t* dup = obs_source_duplicate(vis, "Dup", false);
            obs_set_output_source(1, dup);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            obs_set_output_source(1, nullptr);
            // Removing tells OBS to drop the source wherever it is still held; the release gives
            // back the reference that duplicating returned.
            obs_source_remove(dup);
            obs_source_release(dup);
            // Off the channel for 20 ms and back on, so the source is hidden and shown while its
            // audio goes on.
            obs_set_output_source(0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            obs_set_output_source(0, vis);
            obs_source_t* mix = MakeVis("Mix", "", 0, 64, 48);
            obs_set_output_source(2, mix);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            obs_set_output_source(2, nullptr);
            obs_source_release(mix);
        }
        // The last round, i = 7, ended on the desktop mix, so the source is put back on the tone
        // for the rest of the music.
        obs_data_t* back = obs_data_create();
        obs_data_set_string(back, "audio_source", "Tone");
        obs_source_update(vis, back);
        obs_data_release(back);
        // Nothing may push to the tone any more before it is released below.
        music.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(vis, filter);
        obs_source_release(filter);
        obs_source_release(vis);
        obs_source_release(tone);
        {
            // The block gives the lock back before Stop, which has OBS's threads to wind down.
            std::lock_guard lock(captureMutex);
            out << "N frames " << (captured.size() > 20) << " last width "
                << (captured.empty() ? 0 : captured.back().width == width) << "\n";
        }
        out << "N blank " << Logged("stays blank") << "\n";
        {
            std::lock_guard lock(logMutex);
            for (const std::string& l : logLines)
                if (l.find("stays blank") != std::string::npos) out << "L " << l << "\n";
        }
        out << "N leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    // The whole report is compared, so an error line or a logged warning fails the test as well as
    // a wrong value.
    EXPECT_EQ(r.report, "N frames 1 last width 1\nN blank 0\nN leaks 0\n");
}

// ---- what the properties view shows ------------------------------------

std::vector<std::string> ListItems(obs_properties_t* props, const char* name, bool ints)
{
    std::vector<std::string> items;
    obs_property_t* p = obs_properties_get(props, name);
    // A property that doesn't exist gives an empty list, which then fails as missing lines in the
    // report.
    if (!p) return items;
    for (size_t i = 0; i < obs_property_list_item_count(p); ++i) {
        std::string item = obs_property_list_item_name(p, i);
        item += "=";
        // OBS keeps list values typed, so the caller says whether to read numbers or strings.
        item += ints ? std::to_string(obs_property_list_item_int(p, i)) : obs_property_list_item_string(p, i);
        items.push_back(item);
    }
    return items;
}

TEST_F(LibobsSource, DefaultsAndProperties)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        out << "name " << obs_source_get_display_name("tovalune_visualization") << "\n";
        // The defaults come with a reference of their own, released below so it doesn't count as a
        // leak.
        obs_data_t* d = obs_get_source_defaults("tovalune_visualization");
        out << "defaults " << obs_data_get_int(d, "width") << "x" << obs_data_get_int(d, "height") << " preset "
            << obs_data_get_int(d, "preset") << " gain " << obs_data_get_double(d, "gain_db") << " audio '"
            << obs_data_get_string(d, "audio_source") << "' look " << obs_data_get_int(d, "look") << " transparent "
            << obs_data_get_bool(d, "transparent") << "\n";
        obs_data_release(d);
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        obs_source_t* vis = MakeVis("Vis", "Tone", 4, 160, 120);
        obs_set_output_source(0, vis);
        WaitLogged("[tovalune] Vis: Tovalune", 20000);
        out << "size " << obs_source_get_width(vis) << "x" << obs_source_get_height(vis) << "\n";
        // Fetched after the wait for the session, because the preset titles come from the open
        // module.
        obs_properties_t* props = obs_source_properties(vis);
        for (const std::string& i : ListItems(props, "audio_source", false)) out << "audio " << i << "\n";
        for (const std::string& i : ListItems(props, "preset", true)) out << "preset " << i << "\n";
        for (const char* n : {"gain_db", "width", "height", "transparent"})
            out << "has " << n << " " << (obs_properties_get(props, n) != nullptr) << "\n";
        for (const std::string& i : ListItems(props, "look", true)) out << "look " << i << "\n";
        obs_properties_destroy(props);
        obs_set_output_source(0, nullptr);
        obs_source_release(vis);
        obs_source_release(tone);
        out << "leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    // The vis itself is no audio source, so it is not offered; the presets
    // carry the module's own titles once it is open.
    EXPECT_NE(r.report.find("name Tovalune visualization\n"
                            "defaults 1920x1080 preset 4 gain 0 audio '' look 1 transparent 0\n"
                            "size 160x120\n"
                            "audio Desktop audio mix=\n"
                            "audio Tone=Tone\n"
                            "preset 0: "),
              std::string::npos)
        << r.report;
    // Matches the value at the end of a line, so the titles in front of it are free to differ.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(r.report.find("=" + std::to_string(i) + "\n"), std::string::npos) << i << "\n" << r.report;
    EXPECT_EQ(r.report.find("Preset "), std::string::npos) << "a preset without its title\n" << r.report;
    // The proportional look first (the default), the classic as the option.
    EXPECT_NE(r.report.find("has gain_db 1\nhas width 1\nhas height 1\nhas transparent 1\n"
                            "look Proportional: the same picture at every size=1\nlook Classic=0\nleaks 0\n"),
              std::string::npos)
        << r.report;
}

// ---- a transparent background -----------------------------------------

// With the property on, OBS gets BGRA frames whose alpha is the stage's:
// 0 where the sky would be (the top corners), 255 on the dancer, light in
// between; beside it a source with its sky keeps handing over BGRX.
TEST_F(LibobsSource, TransparentFramesCarryAlpha)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        // Both sources have the same size, preset and music and differ only in transparency. Each
        // has its own capture filter, and the name stored with a frame tells them apart.
        obs_source_t* clear = MakeVis("Clear", "Tone", 4, 192, 108, true);
        obs_source_t* sky = MakeVis("Sky", "Tone", 4, 192, 108);
        obs_source_t* f1 = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_t* f2 = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(clear, f1);
        obs_source_filter_add(sky, f2);
        obs_set_output_source(0, clear);
        obs_set_output_source(1, sky);
        WaitLogged("[tovalune] Clear: Tovalune", 20000);
        WaitLogged("[tovalune] Sky: Tovalune", 20000);
        PushMusic(tone, Music(1.0));
        obs_set_output_source(0, nullptr);
        obs_set_output_source(1, nullptr);
        obs_source_filter_remove(clear, f1);
        obs_source_filter_remove(sky, f2);
        obs_source_release(f1);
        obs_source_release(f2);
        obs_source_release(clear);
        obs_source_release(sky);
        obs_source_release(tone);
        {
            std::lock_guard lock(captureMutex);
            // Everything is counted across all frames, then turned into yes-or-no answers below,
            // so the report doesn't depend on how many frames were seen.
            long clearFrames = 0, skyFrames = 0, wrongFormat = 0, cornersClear = 0, opaque = 0, light = 0;
            for (const Captured& c : captured) {
                const bool transparent = c.source == "Clear";
                (transparent ? clearFrames : skyFrames)++;
                wrongFormat += c.format != (transparent ? VIDEO_FORMAT_BGRA : VIDEO_FORMAT_BGRX);
                if (!transparent) continue;
                // The byte offset of the last pixel in the top row: 191 * 4 = 764 at a width of
                // 192, which puts its alpha at 767.
                const std::size_t rightCorner = static_cast<std::size_t>(c.width - 1) * 4;
                cornersClear += c.bgrx[3] == 0 && c.bgrx[rightCorner + 3] == 0;
                // Starts at 3 and steps by 4, so it visits only the alpha bytes.
                for (std::size_t i = 3; i < c.bgrx.size(); i += 4) {
                    opaque += c.bgrx[i] == 255;
                    light += c.bgrx[i] > 0 && c.bgrx[i] < 255;
                }
            }
            // The corners must be clear in every transparent frame. Opaque and partly clear pixels
            // need only exceed an average of 200 and 20 per frame, out of 20'736. The comparisons
            // are strict, so having no frames can't pass.
            out << "N clear " << (clearFrames > 10) << " sky " << (skyFrames > 10) << " wrong " << wrongFormat
                << " corners " << (cornersClear == clearFrames) << " opaque " << (opaque > clearFrames * 200)
                << " light " << (light > clearFrames * 20) << "\n";
        }
        out << "N leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_NE(r.report.find("N clear 1 sky 1 wrong 0 corners 1 opaque 1 light 1\nN leaks 0\n"), std::string::npos)
        << r.report;
}

// ---- following a source that comes and goes ---------------------------

// Frames drawn from audio sit on that audio's sample positions (their stamps
// are its times); frames over OBS's clock alone do not. Counted per source
// from `t0` on.
int OnSampleGrid(const std::string& source, std::uint64_t t0)
{
    // Takes captureMutex itself, so the caller must not be holding it.
    std::lock_guard lock(captureMutex);
    int n = 0;
    for (const Captured& c : captured) {
        if (c.source != source || c.timestamp < t0) continue;
        // Sample 1600 is stamped 33'333'333 ns after t0, which comes back as 1599.99998. Cutting a
        // stamp to whole nanoseconds shifts it by less than 0.00005 of a sample, far below the
        // limit. A stamp unrelated to the samples would get that close about twice in a thousand.
        const double samples = static_cast<double>(c.timestamp - t0) * rate / 1e9;
        n += std::fabs(samples - std::round(samples)) < 1e-3;
    }
    return n;
}

TEST_F(LibobsSource, FollowsASourceMadeLaterAndMadeAgain)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        // No source called 'Late' exists yet, and none called 'Nobody' is ever made. The control
        // shows that frames drawn without the followed audio don't land on the sample grid by
        // themselves.
        obs_source_t* vis = MakeVis("Vis", "Late", 1, 96, 64);
        obs_source_t* control = MakeVis("Control", "Nobody", 1, 96, 64);
        obs_source_t* f1 = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_t* f2 = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(vis, f1);
        obs_source_filter_add(control, f2);
        obs_set_output_source(0, vis);
        obs_set_output_source(1, control);
        // Both sessions open, and drawing over silence for a while.
        out << "open "
            << (WaitLogged("[tovalune] Vis: Tovalune", 20000) && WaitLogged("[tovalune] Control: Tovalune", 20000))
            << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The second round makes a new source under the same name, so following must survive the
        // first one's disappearance.
        for (int round = 0; round < 2; ++round) {
            obs_source_t* late = obs_source_create("tvl_test_tone", "Late", nullptr, nullptr);
            // Found again by its name within the plug-in's retry.
            out << "found " << WaitLogged("Vis: follows the audio of 'Late'", 3000, round + 1) << "\n";
            const std::uint64_t t0 = PushMusic(late, Music(1.0));
            // A second of music is about 30 pictures. Eight on the grid are enough for the
            // follower, while the control may have two there by chance.
            out << "round " << round << " vis " << (OnSampleGrid("Vis", t0) >= 8) << " control "
                << (OnSampleGrid("Control", t0) <= 2) << "\n";
            // Lets the old source go before the next round creates its successor.
            obs_source_remove(late);
            obs_source_release(late);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        obs_set_output_source(0, nullptr);
        obs_set_output_source(1, nullptr);
        obs_source_filter_remove(vis, f1);
        obs_source_filter_remove(control, f2);
        for (obs_source_t* s : {f1, f2, vis, control}) obs_source_release(s);
        out << "leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report, "open 1\nfound 1\nround 0 vis 1 control 1\nfound 1\nround 1 vis 1 control 1\nleaks 0\n");
}

// A scene collection with several visualizations starts them all at once.
TEST_F(LibobsSource, SeveralStartTogether)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        std::vector<obs_source_t*> all;
        for (int i = 0; i < 6; ++i) {
            obs_source_t* vis = MakeVis(("Vis" + std::to_string(i)).c_str(), "", 1, 64, 48);
            all.push_back(vis);
        }
        // All six are created first and then put on channels 0 to 5 in one go, so their sessions
        // start close together.
        for (std::size_t i = 0; i < all.size(); ++i) obs_set_output_source(static_cast<std::uint32_t>(i), all[i]);
        // The text leaves out the source's name, so it matches the opening line of each; six are
        // needed.
        out << "open " << WaitLogged(": Tovalune Visualizer", 20000, static_cast<int>(all.size())) << " blank "
            << Logged("stays blank") << "\n";
        for (std::size_t i = 0; i < all.size(); ++i) {
            obs_set_output_source(static_cast<std::uint32_t>(i), nullptr);
            obs_source_release(all[i]);
        }
        out << "leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report, "open 1 blank 0\nleaks 0\n");
}

// The followed source's sync offset delays the sound; the pictures follow:
// stamped with the delayed time, and not shown before it.
TEST_F(LibobsSource, PicturesFollowTheSyncOffset)
{
    ChildResult r = InChild(dir.path, [&](std::ostream& out) {
        Obs obs;
        std::string error;
        if (!obs.Start(plugin, error)) {
            out << "E " << error << "\n";
            return 1;
        }
        // 300 ms are 14'400 whole samples, so the delayed stamps still fall on the sample grid
        // counted from t0.
        constexpr std::uint64_t offset = 300'000'000;
        obs_source_t* tone = obs_source_create("tvl_test_tone", "Tone", nullptr, nullptr);
        obs_source_set_sync_offset(tone, static_cast<std::int64_t>(offset));
        obs_source_t* vis = MakeVis("Vis", "Tone", 1, 96, 64);
        obs_source_t* filter = obs_source_create_private("tvl_test_capture", "Capture", nullptr);
        obs_source_filter_add(vis, filter);
        obs_set_output_source(0, vis);
        WaitLogged("[tovalune] Vis: Tovalune", 20000);
        const std::uint64_t t0 = PushMusic(tone, Music(1.0));
        // Longer than the offset, so the last delayed pictures can still be shown before the
        // source is taken down.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(vis, filter);
        for (obs_source_t* s : {filter, vis, tone}) obs_source_release(s);
        int early = 0, stampedEarly = 0;
        {
            std::lock_guard lock(captureMutex);
            for (const Captured& c : captured) {
                // Pictures stamped before the music started say nothing about its delay.
                if (c.timestamp < t0) continue;
                // `seen` is read from the same clock as the stamps, so the two can be compared
                // directly.
                early += c.seen < c.timestamp;
                stampedEarly += c.timestamp < t0 + offset;
            }
        }
        // OnSampleGrid locks captureMutex, so the block above has to end first. Counting starts at
        // t0 + offset, where the first delayed sample belongs.
        out << "on grid " << (OnSampleGrid("Vis", t0 + offset) >= 15) << " stamped early " << stampedEarly
            << " shown early " << early << "\n";
        out << "leaks " << obs.Stop() << "\n";
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report, "on grid 1 stamped early 0 shown early 0\nleaks 0\n");
}
