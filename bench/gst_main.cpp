// Two visualizations of one stream. "tee": one process, one pipeline,
//   audiotestsrc ! tee ! 2 x (queue ! tovalunevis ! fakesink)
// against "processes": two processes at once, each with
//   audiotestsrc ! tovalunevis ! fakesink
// all at 1920x1080 and 30 fps from --seconds N of audio (default 10), in
// the element's look (--look classic|proportional, default its own), with
// the element's thread count (--threads N sets TOVALUNE_THREADS for both),
// as fast as they go (no clock). Each pipeline runs in a fresh child
// process, as a user's would.
//
// Each repetition (--benchmark_repetitions, default 5) runs both, in turn
// first (tee first in odd ones), so a change of the machine's load falls on
// both alike. Two times per run:
//   wall    from the first fork to the last exit: what a user waits for,
//           the start (GStreamer, the module, its artwork) included;
//   render  from the first frame any sink takes to the last: the frames
//           alone, both elements drawing.
// Both count the same frames (checked): two elements of the same stream.
// Sessions need no lock around their frames, so the tee should render
// about as fast as the two processes; the summary gives the medians and
// the median ratio tee / processes (above 1: the tee is slower).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int seconds = 10;
std::string look;
const std::string module = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every process
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string Source()
{
    const long buffers = (static_cast<long>(seconds) * 44100 + 1023) / 1024;
    return "audiotestsrc is-live=false wave=ticks samplesperbuffer=1024 num-buffers=" + std::to_string(buffers) +
           " ! audio/x-raw,rate=44100,channels=2";
}

std::string Branch(int n)
{
    return "tovalunevis " + (look.empty() ? "" : "look=" + look + " ") + "module=\"" + module +
           "\" ! video/x-raw,width=1920,height=1080,framerate=30/1 ! fakesink name=s" + std::to_string(n) +
           " sync=false";
}

// What a child tells its parent: frames < 0 when it failed.
struct Report {
    long frames = -1;
    std::int64_t first = 0, last = 0;  // NowNs() of its first and last frame
};

struct Frames {
    std::atomic<long> count{0};
    std::atomic<std::int64_t> first{INT64_MAX}, last{0};
};

// In the child: runs the pipeline to its end.
Report RunPipeline(const std::string& description, int sinks)
{
    ::setenv("GST_PLUGIN_PATH", TVL_GST_PLUGIN_DIR, 1);
    ::setenv("GST_REGISTRY", TVL_BINARY_DIR "/bench-gst-registry.bin", 1);
    ::setenv("TOVALUNE_REGISTRY", TVL_BINARY_DIR "/bench-gst-tovalune.dat", 1);
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "%s\n", error ? error->message : "cannot make the pipeline");
        return {};
    }
    Frames frames;
    for (int i = 0; i < sinks; ++i) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), ("s" + std::to_string(i)).c_str());
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto& f = *static_cast<Frames*>(data);
                const std::int64_t now = NowNs();
                std::int64_t seen = f.first.load();
                while (now < seen && !f.first.compare_exchange_weak(seen, now)) {
                }
                seen = f.last.load();
                while (now > seen && !f.last.compare_exchange_weak(seen, now)) {
                }
                ++f.count;
                return GST_PAD_PROBE_OK;
            },
            &frames, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    Report result{frames.count.load(), frames.first.load(), frames.last.load()};
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        std::fprintf(stderr, "%s\n", e ? e->message : "error");
        g_clear_error(&e);
        result.frames = -1;
    }
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child Start(const std::string& description, int sinks)
{
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Report report = RunPipeline(description, sinks);
        ssize_t n = ::write(fds[1], &report, sizeof report);
        ::_exit(n == sizeof report && report.frames >= 0 ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// The children's frames and the span of them all; frames < 0 when any
// failed.
Report Finish(const std::vector<Child>& children)
{
    Report total{0, INT64_MAX, 0};
    bool failed = false;
    for (const Child& c : children) {
        Report r;
        if (c.fd < 0 || ::read(c.fd, &r, sizeof r) != sizeof r) r.frames = -1;
        if (c.fd >= 0) ::close(c.fd);
        int status = 0;
        if (c.pid > 0) ::waitpid(c.pid, &status, 0);
        if (r.frames <= 0 || c.pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed = true;
            continue;
        }
        total.frames += r.frames;
        total.first = std::min(total.first, r.first);
        total.last = std::max(total.last, r.last);
    }
    if (failed) total.frames = -1;
    return total;
}

struct Run {
    long frames = -1;
    double wall = 0, render = 0;  // seconds
};

Run Measure(const std::vector<std::pair<std::string, int>>& pipelines)
{
    const std::int64_t start = NowNs();
    std::vector<Child> children;
    for (const auto& [description, sinks] : pipelines) children.push_back(Start(description, sinks));
    const Report r = Finish(children);
    Run run;
    run.wall = static_cast<double>(NowNs() - start) * 1e-9;
    run.frames = r.frames;
    if (r.frames > 0) run.render = static_cast<double>(r.last - r.first) * 1e-9;
    return run;
}

Run Tee()
{
    return Measure({{Source() + " ! tee name=t t. ! queue ! " + Branch(0) + " t. ! queue ! " + Branch(1), 2}});
}

Run Processes() { return Measure({{Source() + " ! " + Branch(0), 1}, {Source() + " ! " + Branch(0), 1}}); }

struct Pair {
    Run tee, processes;
};
std::vector<Pair> pairs;

void TeeAgainstProcesses(benchmark::State& state)
{
    for (auto _ : state) {
        Pair p;
        if (pairs.size() % 2 == 0) {
            p.tee = Tee();
            p.processes = Processes();
        } else {
            p.processes = Processes();
            p.tee = Tee();
        }
        if (p.tee.frames <= 0 || p.processes.frames <= 0) {
            state.SkipWithError("a pipeline failed");
            return;
        }
        if (p.tee.frames != p.processes.frames) {
            state.SkipWithError("the tee and the processes drew different frame counts");
            return;
        }
        if (p.tee.render <= 0 || p.processes.render <= 0) {
            state.SkipWithError("too few frames to time: give more --seconds");
            return;
        }
        state.SetIterationTime(p.tee.render);
        state.counters["frames"] = static_cast<double>(p.tee.frames);
        state.counters["tee_fps"] = static_cast<double>(p.tee.frames) / p.tee.render;
        state.counters["processes_fps"] = static_cast<double>(p.processes.frames) / p.processes.render;
        state.counters["render_ratio"] = p.tee.render / p.processes.render;
        state.counters["wall_ratio"] = p.tee.wall / p.processes.wall;
        pairs.push_back(p);
    }
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

void PrintSummary(const std::string& loadBefore)
{
    if (pairs.empty()) return;
    std::printf("\nTwo elements behind a tee against two processes, %ld frames a run (1920x1080, %d s of audio "
                "each)\n",
                pairs.front().tee.frames, seconds);
    std::printf("%-6s %12s %12s %8s %12s %12s %8s\n", "run", "tee wall", "procs wall", "ratio", "tee render",
                "procs render", "ratio");
    std::vector<double> teeWall, procWall, teeRender, procRender, wallRatio, renderRatio;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        teeWall.push_back(p.tee.wall * 1e3);
        procWall.push_back(p.processes.wall * 1e3);
        teeRender.push_back(p.tee.render * 1e3);
        procRender.push_back(p.processes.render * 1e3);
        wallRatio.push_back(p.tee.wall / p.processes.wall);
        renderRatio.push_back(p.tee.render / p.processes.render);
        std::printf("%-6s %9.0f ms %9.0f ms %8.3f %9.0f ms %9.0f ms %8.3f\n",
                    (std::to_string(i + 1) + (i % 2 ? " p" : " t")).c_str(), teeWall.back(), procWall.back(),
                    wallRatio.back(), teeRender.back(), procRender.back(), renderRatio.back());
    }
    std::printf("%-6s %9.0f ms %9.0f ms %8.3f %9.0f ms %9.0f ms %8.3f\n", "median", Median(teeWall), Median(procWall),
                Median(wallRatio), Median(teeRender), Median(procRender), Median(renderRatio));
    const double frames = static_cast<double>(pairs.front().tee.frames);
    const double render = (Median(renderRatio) - 1) * 100, wall = (Median(wallRatio) - 1) * 100;
    std::printf("frames/s rendering (medians): tee %.1f, processes %.1f\n", frames / Median(teeRender) * 1e3,
                frames / Median(procRender) * 1e3);
    std::printf("the tee takes %.1f %% %s than the processes to render, %.1f %% %s from fork to exit\n",
                std::abs(render), render >= 0 ? "longer" : "less", std::abs(wall), wall >= 0 ? "longer" : "less");
    std::printf("(run: t = tee first, p = processes first; load average before %s, after %s)\n", loadBefore.c_str(),
                LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool repetitionsGiven = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
            if (seconds <= 0) {
                std::fprintf(stderr, "--seconds wants a positive number\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--look") == 0 && i + 1 < argc) {
            look = argv[++i];
            if (look != "classic" && look != "proportional") {
                std::fprintf(stderr, "--look wants classic or proportional\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            const char* n = argv[++i];
            if (std::atoi(n) <= 0) {
                std::fprintf(stderr, "--threads wants a positive number\n");
                return 2;
            }
            ::setenv("TOVALUNE_THREADS", n, 1);
        } else {
            if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    // One short run first: GStreamer's plug-in registry is built, and the
    // module registered, before anything is timed.
    {
        const int keep = seconds;
        seconds = 1;
        Child warm = Start(Source() + " ! " + Branch(0), 1);
        seconds = keep;
        if (Finish({warm}).frames < 0) {
            std::fprintf(stderr, "the element does not run\n");
            return 1;
        }
    }
    const std::string loadBefore = LoadAverage();
    auto* b = benchmark::RegisterBenchmark("tee_against_processes/render", TeeAgainstProcesses)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->Iterations(1);
    if (!repetitionsGiven) b->Repetitions(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary(loadBefore);
    return 0;
}
