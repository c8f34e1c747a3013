// Two visualizations of one stream. "tee": one process, one pipeline,
//   audiotestsrc ! tee ! 2 x (queue ! tovalunevis ! fakesink)
// against "processes": two processes at once, each with
//   audiotestsrc ! tovalunevis ! fakesink
// all at 1920x1080 and 30 fps from --seconds N of audio (default 10), in
// the element's look (--look classic|proportional, default its own), as
// fast as they go (no clock). Each pipeline runs in a fresh child process,
// as a user's would; the time is the wall time from the first fork to the
// last exit, and frames/s counts the frames of both elements. Sessions need
// no lock around their frames, so the tee should be about as fast as the
// two processes.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int seconds = 10;
std::string look;
const std::string module = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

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

// In the child: runs the pipeline to its end; the frames its sinks took,
// or -1 on an error.
long RunPipeline(const std::string& description, int sinks)
{
    ::setenv("GST_PLUGIN_PATH", TVL_GST_PLUGIN_DIR, 1);
    ::setenv("GST_REGISTRY", TVL_BINARY_DIR "/bench-gst-registry.bin", 1);
    ::setenv("TOVALUNE_REGISTRY", TVL_BINARY_DIR "/bench-gst-tovalune.dat", 1);
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "%s\n", error ? error->message : "cannot make the pipeline");
        return -1;
    }
    std::atomic<long> frames{0};
    for (int i = 0; i < sinks; ++i) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), ("s" + std::to_string(i)).c_str());
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                ++*static_cast<std::atomic<long>*>(data);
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
    long result = frames.load();
    if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        std::fprintf(stderr, "%s\n", e ? e->message : "error");
        g_clear_error(&e);
        result = -1;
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
        long frames = RunPipeline(description, sinks);
        ssize_t n = ::write(fds[1], &frames, sizeof frames);
        ::_exit(n == sizeof frames && frames >= 0 ? 0 : 1);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// The children's frames, or -1 when any failed.
long Finish(const std::vector<Child>& children)
{
    long total = 0;
    for (const Child& c : children) {
        long frames = -1;
        if (c.fd < 0 || ::read(c.fd, &frames, sizeof frames) != sizeof frames) frames = -1;
        if (c.fd >= 0) ::close(c.fd);
        int status = 0;
        if (c.pid > 0) ::waitpid(c.pid, &status, 0);
        if (frames < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        total += frames;
    }
    return total;
}

void Measure(benchmark::State& state, const std::vector<std::pair<std::string, int>>& pipelines)
{
    long frames = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Child> children;
        for (const auto& [description, sinks] : pipelines) children.push_back(Start(description, sinks));
        long got = Finish(children);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (got < 0) {
            state.SkipWithError("a pipeline failed");
            return;
        }
        state.SetIterationTime(elapsed);
        frames += got;
        wall += elapsed;
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["frames/s"] = benchmark::Counter(wall > 0 ? static_cast<double>(frames) / wall : 0.0);
}

void Tee(benchmark::State& state)
{
    Measure(state, {{Source() + " ! tee name=t t. ! queue ! " + Branch(0) + " t. ! queue ! " + Branch(1), 2}});
}

void Processes(benchmark::State& state)
{
    Measure(state, {{Source() + " ! " + Branch(0), 1}, {Source() + " ! " + Branch(0), 1}});
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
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
        } else {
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
        if (Finish({warm}) < 0) {
            std::fprintf(stderr, "the element does not run\n");
            return 1;
        }
    }
    benchmark::RegisterBenchmark("tee/two_elements_one_process", Tee)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("processes/two_processes_one_element_each", Processes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
