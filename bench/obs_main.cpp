// CPU time per frame of the "Tovalune visualization" source inside libobs,
// at 1920x1080 and 60 fps (--size WxH, --fps N, --seconds S change them;
// --look classic|proportional the source's look, proportional as its
// default; --transparent 1 its transparent background),
// music pushed in real time through an OBS audio source. OBS runs on Mesa's
// software OpenGL under an Xvfb of the program's own, so OBS's own drawing
// costs CPU here that a GPU would take.
//
// Three phases of the same length, side by side in one run:
//   idle     OBS with nothing shown
//   peer     an async source of the same size pushing a ready frame each
//            video frame (what OBS spends on any such source: the copy,
//            the texture upload)
//   tovalune the visualization
// For each: the process's CPU time per video frame, all threads summed, and
// for tovalune also its own threads' per frame it drew (the render thread
// with OBS's copy of each frame, and the module's frame workers, which
// inherit its name). OBS shows the newest frame at each of its ticks, so it
// may show fewer than were drawn.
#include "tests/obs/ObsTestSupport.h"

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <util/base.h>
#include <util/platform.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int width = 1920, height = 1080, fps = 60;
double seconds = 5.0;
constexpr int rate = 48000;

void QuietLog(int level, const char* format, va_list args, void*)
{
    // Warnings, and the source's own account of its frames.
    if (level > LOG_WARNING && !std::strstr(format, "frames; this thread")) return;
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

double ProcessCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Run time of this process's threads whose name starts with `prefix`.
double ThreadsCpu(const char* prefix)
{
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::ifstream(task + "/comm") >> comm;
        if (comm.rfind(prefix, 0) != 0) continue;
        unsigned long long ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        total += ns / 1e9;
    }
    closedir(d);
    return total;
}

// ---- the audio and the peer ---------------------------------------------

const char* Name(void*) { return "bench"; }
void* Create(obs_data_t*, obs_source_t* source) { return source; }
void Destroy(void*) {}

// Frames of the visualization OBS took (distinct stamps seen by a filter),
// and the newest stamp: the source draws every frame of its grid in turn, so
// the stamps' span counts the frames it drew.
std::atomic<std::uint64_t> lastStamp{0};
std::atomic<std::uint32_t> taken{0};
obs_source_frame* Count(void*, obs_source_frame* frame)
{
    if (lastStamp.exchange(frame->timestamp) != frame->timestamp) ++taken;
    return frame;
}

void RegisterTypes()
{
    static obs_source_info tone = [] {
        obs_source_info i{};
        i.id = "tvl_bench_tone";
        i.type = OBS_SOURCE_TYPE_INPUT;
        i.output_flags = OBS_SOURCE_AUDIO;
        i.get_name = Name;
        i.create = Create;
        i.destroy = Destroy;
        return i;
    }();
    static obs_source_info peer = [] {
        obs_source_info i{};
        i.id = "tvl_bench_peer";
        i.type = OBS_SOURCE_TYPE_INPUT;
        i.output_flags = OBS_SOURCE_ASYNC_VIDEO;
        i.get_name = Name;
        i.create = Create;
        i.destroy = Destroy;
        return i;
    }();
    static obs_source_info counter = [] {
        obs_source_info i{};
        i.id = "tvl_bench_counter";
        i.type = OBS_SOURCE_TYPE_FILTER;
        i.output_flags = OBS_SOURCE_ASYNC_VIDEO;
        i.get_name = Name;
        i.create = Create;
        i.destroy = Destroy;
        i.filter_video = Count;
        return i;
    }();
    obs_register_source(&tone);
    obs_register_source(&peer);
    obs_register_source(&counter);
}

void PushMusic(obs_source_t* tone, double length)
{
    const std::size_t frames = static_cast<std::size_t>(length * rate);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::exp(-8.0 * std::fmod(t, 0.5));
        left[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 110 * t) * beat + 0.1 * std::sin(2 * M_PI * 880 * t));
        right[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 165 * t) * beat + 0.1 * std::sin(2 * M_PI * 3000 * t));
    }
    const std::uint64_t t0 = os_gettime_ns();
    for (std::size_t at = 0; at < frames; at += 1024) {
        const std::uint64_t ts = t0 + static_cast<std::uint64_t>(at) * 1'000'000'000ull / rate;
        os_sleepto_ns(ts);
        obs_source_audio a{};
        a.data[0] = reinterpret_cast<const std::uint8_t*>(left.data() + at);
        a.data[1] = reinterpret_cast<const std::uint8_t*>(right.data() + at);
        a.frames = static_cast<std::uint32_t>(std::min<std::size_t>(1024, frames - at));
        a.speakers = SPEAKERS_STEREO;
        a.format = AUDIO_FORMAT_FLOAT_PLANAR;
        a.samples_per_sec = rate;
        a.timestamp = ts;
        obs_source_output_audio(tone, &a);
    }
}

struct Phase {
    double process = 0, own = 0;
    std::uint32_t videoFrames = 0;
};

template <typename Body> Phase Measure(Body body)
{
    const double p0 = ProcessCpu(), o0 = ThreadsCpu("tovalune");
    const std::uint32_t f0 = obs_get_total_frames();
    body();
    Phase r;
    r.process = ProcessCpu() - p0;
    r.own = ThreadsCpu("tovalune") - o0;
    r.videoFrames = obs_get_total_frames() - f0;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    bool classic = false, transparent = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        if (!std::strcmp(argv[i], "--fps")) fps = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--look")) classic = !std::strcmp(argv[i + 1], "classic");
        if (!std::strcmp(argv[i], "--transparent")) transparent = std::atoi(argv[i + 1]) != 0;
    }
    obstest::Scratch dir("bench");
    obstest::Xvfb x;
    std::string error;
    if (!std::getenv("DISPLAY")) {
        if (!x.Start(dir.path, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        ::setenv("DISPLAY", x.Display().c_str(), 1);
    }
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("TOVALUNE_REGISTRY", (dir.path + "/registry.dat").c_str(), 1);
    Display* display = XOpenDisplay(nullptr);
    base_set_log_handler(QuietLog, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!display || !obs_startup("en-US", nullptr, nullptr)) return 1;
    obs_video_info ovi{};
    ovi.graphics_module = "libobs-opengl";
    ovi.fps_num = static_cast<std::uint32_t>(fps);
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = static_cast<std::uint32_t>(width);
    ovi.base_height = ovi.output_height = static_cast<std::uint32_t>(height);
    ovi.output_format = VIDEO_FORMAT_BGRA;
    ovi.colorspace = VIDEO_CS_SRGB;
    ovi.range = VIDEO_RANGE_FULL;
    ovi.scale_type = OBS_SCALE_BICUBIC;
    obs_audio_info oai{rate, SPEAKERS_STEREO};
    if (obs_reset_video(&ovi) != OBS_VIDEO_SUCCESS || !obs_reset_audio(&oai)) return 1;
    RegisterTypes();
    obs_module_t* module = nullptr;
    const std::string plugin = std::string(TVL_OBS_PLUGIN_DIR) + "/tovalune-obs.so";
    const std::string data = std::string(TVL_OBS_PLUGIN_DIR) + "/data/tovalune-obs";
    if (obs_open_module(&module, plugin.c_str(), data.c_str()) != MODULE_SUCCESS || !obs_init_module(module)) return 1;

    obs_source_t* tone = obs_source_create("tvl_bench_tone", "Tone", nullptr, nullptr);
    const auto wait = [] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };

    // Warm up OBS's pipeline, then nothing shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Phase idle = Measure(wait);

    obs_source_t* peer = obs_source_create("tvl_bench_peer", "Peer", nullptr, nullptr);
    obs_source_set_async_unbuffered(peer, true);
    obs_set_output_source(0, peer);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF204080u);
    Phase peerPhase = Measure([&] {
        const std::uint64_t start = os_gettime_ns();
        const std::uint64_t frameNs = 1'000'000'000ull / static_cast<std::uint64_t>(fps);
        for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(seconds * fps); ++n) {
            os_sleepto_ns(start + n * frameNs);
            obs_source_frame f{};
            f.data[0] = reinterpret_cast<std::uint8_t*>(pixels.data());
            f.linesize[0] = static_cast<std::uint32_t>(width) * 4;
            f.width = static_cast<std::uint32_t>(width);
            f.height = static_cast<std::uint32_t>(height);
            f.format = VIDEO_FORMAT_BGRX;
            f.full_range = true;
            f.timestamp = os_gettime_ns();
            obs_source_output_video(peer, &f);
        }
    });
    obs_set_output_source(0, nullptr);
    obs_source_release(peer);

    obs_data_t* s = obs_data_create();
    obs_data_set_string(s, "audio_source", "Tone");
    obs_data_set_int(s, "width", width);
    obs_data_set_int(s, "height", height);
    obs_data_set_int(s, "look", classic ? 0 : 1);
    obs_data_set_bool(s, "transparent", transparent);
    obs_source_t* vis = obs_source_create("tovalune_visualization", "Vis", s, nullptr);
    obs_data_release(s);
    obs_source_t* counter = obs_source_create_private("tvl_bench_counter", "Counter", nullptr);
    obs_source_filter_add(vis, counter);
    obs_set_output_source(0, vis);
    // The session opens and the music starts before the measure.
    std::thread music([&] { PushMusic(tone, seconds + 2.0); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint32_t taken0 = taken;
    const std::uint64_t stamp0 = lastStamp;
    Phase visPhase = Measure(wait);
    const std::uint32_t tookFrames = taken - taken0;
    const auto drawnFrames =
        static_cast<std::uint32_t>(std::llround(static_cast<double>(lastStamp - stamp0) * fps / 1e9));
    music.join();
    obs_source_filter_remove(vis, counter);
    obs_source_release(counter);
    obs_set_output_source(0, nullptr);
    obs_source_release(vis);
    obs_source_release(tone);
    obs_shutdown();
    XCloseDisplay(display);

    auto perFrame = [](double cpu, std::uint32_t frames) { return frames ? cpu * 1000.0 / frames : 0.0; };
    std::printf("OBS source at %dx%d, %d fps, %s look%s, %.1f s per phase (%u processors; software OpenGL)\n", width,
                height, fps, classic ? "classic" : "proportional", transparent ? ", transparent" : "", seconds,
                std::thread::hardware_concurrency());
    std::printf("  %-34s %10s %12s\n", "phase", "frames", "ms CPU/frame");
    std::printf("  %-34s %10u %12.3f\n", "idle: OBS, nothing shown", idle.videoFrames,
                perFrame(idle.process, idle.videoFrames));
    std::printf("  %-34s %10u %12.3f\n", "peer: a ready async frame", peerPhase.videoFrames,
                perFrame(peerPhase.process, peerPhase.videoFrames));
    std::printf("  %-34s %10u %12.3f\n", "tovalune: whole process", visPhase.videoFrames,
                perFrame(visPhase.process, visPhase.videoFrames));
    std::printf("  %-34s %10u %12.3f\n", "tovalune: its own threads", drawnFrames, perFrame(visPhase.own, drawnFrames));
    std::printf("  %-34s %10u %12s\n", "tovalune: frames OBS showed", tookFrames, "");
    std::printf("  %-34s %10s %12.3f\n", "tovalune - peer (the drawing)", "",
                perFrame(visPhase.process, visPhase.videoFrames) - perFrame(peerPhase.process, peerPhase.videoFrames));
    return 0;
}
