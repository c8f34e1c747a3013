// The tovalunevis element in real pipelines. Each pipeline runs in a child
// process of its own: the module's draws come from the runtime's generator,
// one per process and never seeded, so only a fresh process starts where
// the player's offline render starts.
#include <gtest/gtest.h>

#include "drive/EffectHost.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <png.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Passed as module= by the runs that name the built module and checked by SetUp, which skips each
// test when nothing is there. The directory is fixed at compile time through TVL_BIN_DIR.
const std::string builtModule = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

// Two producers fill this. ReadPngFrames sets the size and the sum only; WriteFrame's "F" line
// sets the first four fields and its "A" line the rest. The defaults of -1 therefore mean "not
// reported", which is different from a measured 0.
struct Frame {
    int width = 0, height = 0;
    long long pts = -1;
    unsigned long long sum = 0;  // FNV-1a of the red, green and blue bytes
    // The fourth byte: the format's name, then per mille of the top tenth
    // of the rows at 0, the centre column's pixels at 255, pixels between
    // 0 and 255, and whether every pixel is 255.
    std::string format;
    // The two have different units: the first is per mille, 0 to 1000, the second a plain count of
    // pixels, at most one for each row.
    int topClearPermille = -1, centreOpaque = -1;
    long translucent = -1;
    bool allOpaque = false;
};

// The defaults are failing values, so a run without a close report cannot pass for a clean one:
// lastRelease starts at 99 because 0 is the value the tests ask for.
struct Closed {
    bool seen = false, clean = false, canUnload = false;
    unsigned lastRelease = 99;
};

// What ParseReport makes of a child's lines. A run can be exited and still carry an error: exited
// says only that the body came to its end and the process returned 0, so tests check exited first
// and then error, eos and closed.
struct RunResult {
    bool exited = false;
    std::vector<Frame> frames;
    std::string error;  // the bus's first error, or how the run failed
    bool eos = false;
    Closed closed;
    std::vector<std::string> notes;  // "N ..." lines, for what a test reports itself
    std::vector<std::string> warnings;
};

// One step of the 64-bit FNV-1a hash: the xor comes before the multiplication, and the product
// wraps modulo 2^64, which unsigned arithmetic defines. The result depends on the order of the
// bytes, so every caller must feed colours in the same order.
unsigned long long Fnv(unsigned long long h, unsigned char b) { return (h ^ b) * 1099511628211ull; }

// BGRx or RGB rows to one checksum of the colour bytes in R, G, B order.
unsigned long long SumBgrx(const unsigned char* p, int width, int height, int stride)
{
    // The standard 64-bit FNV starting value. An image of no pixels sums to this, not to 0, so 0
    // in a Frame can stand for "not summed".
    unsigned long long h = 14695981039346656037ull;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixels are four bytes wide. The row offset is widened before the multiplication so
            // that a large y * stride does not overflow int.
            const unsigned char* px = p + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
            // Bytes 2, 1, 0 are red, green and blue in BGRx and BGRA memory order. Byte 3 stays
            // out of the sum, so an opaque BGRA frame and a BGRx frame of the same picture compare
            // equal; the sameColours checks depend on that.
            h = Fnv(Fnv(Fnv(h, px[2]), px[1]), px[0]);
        }
    return h;
}

// allOpaque starts true here and the first byte other than 255 clears it, while Frame starts it
// false because there it means that nothing was reported.
struct AlphaStats {
    int topClearPermille = 0, centreOpaque = 0;
    long translucent = 0;
    bool allOpaque = true;
};

// The fourth byte of BGRA or RGBA rows.
AlphaStats Alpha(const unsigned char* p, int width, int height, int stride)
{
    AlphaStats a;
    // The top tenth, but at least one row, so that heights under 10 do not make the divisor below
    // 0. A height of 240 gives 24 rows. The width has to be positive for the same reason.
    const int top = std::max(1, height / 10);
    long clear = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char alpha = p[static_cast<std::ptrdiff_t>(y) * stride + x * 4 + 3];
            if (y < top && alpha == 0) ++clear;
            // Column width / 2, so 160 of 320. One pixel a row is looked at, which bounds the
            // count by the height.
            if (x == width / 2 && alpha == 255) ++a.centreOpaque;
            if (alpha != 0 && alpha != 255) ++a.translucent;
            if (alpha != 255) a.allOpaque = false;
        }
    // Multiplied before dividing to keep the thousandths, then cut off. For 320 x 240 the area is
    // 24 * 320 = 7680 pixels, so 5376 clear ones give 700, the bound the transparency tests use.
    a.topClearPermille = static_cast<int>(clear * 1000 / (static_cast<long>(top) * width));
    return a;
}

// Gives the running test an empty directory of its own, removing what an earlier run left there. A
// second call with the same name in one test wipes the first one's files, so each use needs its
// own name. The result is an empty string when the shell command fails.
std::string Scratch(const std::string& name)
{
    // There is no current test outside a running one; the name "x" stands in then.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's name holds a slash, as in FrameByFrame/preset3_640x480_stereo. Left
    // in, it would make a nested directory instead of one flat name.
    std::string test = info ? info->name() : "x";
    for (char& c : test)
        if (c == '/') c = '_';
    std::string dir = std::string(TVL_BINARY_DIR) + "/gst-test-" + test + "-" + name;
    // The path is put between single quotes for the shell, so neither the build directory nor the
    // name may contain a single quote.
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

// Each test its own registry file, so tests in parallel do not meet.
void OwnRegistry()
{
    // The variable is set in the test process before anything is started, so children forked by
    // RunChild and programs started by RunProgram inherit it. All runs of one test therefore share
    // one registry, which the tests with a "first" run build on.
    std::string path = Scratch("reg") + "/registry.dat";
    ::setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
}

// A 16-bit PCM WAV: the 44-byte header, then the samples (scaled by 32767,
// rounded and clamped), little-endian.
bool WriteWav(const std::string& path, const std::vector<float>& samples, int channels, int rate)
{
    std::string out;
    // Appends the low `bytes` bytes of v, lowest first, whatever the machine's own byte order:
    // put(44100, 4) writes 44 AC 00 00 in hex.
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // samples counts the values of all channels together, two bytes each. Two seconds of 44.1 kHz
    // stereo are 176400 values and 352800 bytes.
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    const auto blockAlign = static_cast<std::uint32_t>(channels * 2);
    out += "RIFF";
    // The RIFF size leaves out its own tag and size field: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data chunk's header make the 36, then come the samples.
    put(36 + data, 4);
    // The blank after "fmt" belongs to the four-character chunk name; without it every later field
    // would sit one byte early.
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    // Bytes per second, then bytes per sample frame: 176400 and 4 for 44.1 kHz stereo, 88200 and 2
    // for mono.
    put(static_cast<std::uint32_t>(rate) * blockAlign, 4);
    put(blockAlign, 2);
    put(16, 2);
    out += "data";
    put(data, 4);
    for (float v : samples) {
        // Clamping comes first because a value past full scale would wrap to the other sign in the
        // 16-bit cast. -1.0 becomes -32767, so -32768 is never written, and 0.5 becomes 16383.5,
        // rounded away from zero to 16384.
        const long q = std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0);
        // Goes through the unsigned 16-bit type so that a negative sample is not sign-extended: -1
        // is handed over as 0xFFFF and written as FF FF.
        put(static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(q))), 2);
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the stream, so a write that fails only at that point still shows in good()
    // on the next line.
    f.close();
    return f.good();
}

// Two seconds of kick drum, bass and a hi-hat from a seeded generator.
std::vector<float> TestMusic(int rate, double seconds)
{
    // Interleaved stereo: the number of sample frames is cut to a whole number first and then
    // doubled, so the length is always even. 44100 Hz for 2.0 s gives 88200 frames and 176400
    // values.
    std::vector<float> out(static_cast<std::size_t>(rate * seconds) * 2);
    // A fixed start value, so each call with the same arguments returns the same samples.
    unsigned x = 12345;
    const double pi = 3.14159265358979;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        double t = static_cast<double>(i) / rate;
        // Time since the last kick, which comes every half second. Both the pitch and the loudness
        // of the kick are functions of it.
        double beat = std::fmod(t, 0.5);
        // The frequency term falls from 140 to 60 as the beat ages while the second exponential
        // fades the sound. At beat 0 the sine is 0, so each kick starts without a jump of its own.
        double kick = std::sin(2 * pi * (60 + 80 * std::exp(-beat * 30)) * beat) * std::exp(-beat * 8);
        // A linear congruential step; the unsigned product wraps by definition, which keeps the
        // sequence the same on each run.
        x = x * 1103515245u + 12345u;
        // Uses bits 8 to 23, since the lowest bits of such a generator repeat after a few steps.
        // The 16-bit value maps to -1 up to just under 1, and the envelope restarts every quarter
        // second, twice per kick.
        double noise = (static_cast<double>((x >> 8) & 0xFFFF) / 32768.0 - 1.0) * std::exp(-std::fmod(t, 0.25) * 40);
        double bass = 0.3 * std::sin(2 * pi * 55 * t);
        // The noise is added on the left and subtracted on the right so that the two channels
        // differ. The parts can reach 0.6 + 0.2 + 0.3 = 1.1 together, which WriteWav clamps.
        out[2 * i] = static_cast<float>(0.6 * kick + 0.2 * noise + bass);
        out[2 * i + 1] = static_cast<float>(0.6 * kick - 0.2 * noise + bass);
    }
    return out;
}

// Runs `body` in a child with GStreamer set up for our plug-in; the child
// reports over a pipe in lines.
using ChildBody = std::function<void(std::ostringstream& out)>;

// Each line starts with a word for its kind, and the words of that line are consumed before the
// next kind is read. Free text is taken to the end of its line, so a message must fit on one line:
// what followed a line break in it would be read as kinds. Words of no known kind are skipped.
RunResult ParseReport(const std::string& text)
{
    RunResult r;
    std::istringstream in(text);
    std::string kind;
    while (in >> kind) {
        if (kind == "F") {
            Frame f;
            in >> f.width >> f.height >> f.pts >> f.sum;
            r.frames.push_back(f);
        } else if (kind == "A") {
            // An "A" line describes the frame of the "F" line before it, so the order in
            // WriteFrame matters. It is read into a temporary first so that its fields are
            // consumed even when there is no frame to attach them to.
            Frame a;
            int all = 0;
            in >> a.format >> a.topClearPermille >> a.centreOpaque >> a.translucent >> all;
            if (!r.frames.empty()) {
                Frame& f = r.frames.back();
                f.format = a.format;
                f.topClearPermille = a.topClearPermille;
                f.centreOpaque = a.centreOpaque;
                f.translucent = a.translucent;
                f.allOpaque = all != 0;
            }
        } else if (kind == "W") {
            std::string line;
            std::getline(in, line);
            // getline leaves the blank that followed the kind at the front; it is dropped here, so
            // the text is what the child wrote.
            r.warnings.push_back(line.empty() ? line : line.substr(1));
        } else if (kind == "EOS") {
            r.eos = true;
        } else if (kind == "C") {
            // The order is last release, can-unload, clean, and has to match the "C" line that
            // DrainBus writes.
            int clean = 0, unload = 0;
            in >> r.closed.lastRelease >> unload >> clean;
            r.closed.seen = true;
            r.closed.canUnload = unload != 0;
            r.closed.clean = clean != 0;
        } else if (kind == "E") {
            // Unlike the notes, the error keeps its leading blank. An "E" line without any text
            // therefore still leaves a non-empty error, and tests search in the string instead of
            // comparing it whole.
            std::getline(in, r.error);
        } else if (kind == "N") {
            std::string line;
            std::getline(in, line);
            r.notes.push_back(line.empty() ? line : line.substr(1));
        } else if (kind == "END") {
            // RunChild writes this after the body has returned, so a report cut off before it
            // leaves exited false.
            r.exited = true;
        }
    }
    return r;
}

// The child works on a copy of the test's memory: what the body changes, and any gtest assertion
// in it, is lost to the parent, and only the report's lines come back. The child leaves through
// _exit, which runs none of the exit handlers and flushes none of the stdio buffers it copied from
// the parent.
RunResult RunChild(const ChildBody& body)
{
    int fds[2];
    // Without a pipe the default result is returned; its exited is false, so the caller's first
    // assertion fails.
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("GST_PLUGIN_PATH", TVL_GST_PLUGIN_DIR, 1);
        ::setenv("GST_REGISTRY", TVL_BINARY_DIR "/gst-registry.bin", 1);
        // Scan plug-ins in this process: the separate scanner program could
        // not load a plug-in built with the sanitizers.
        ::setenv("GST_REGISTRY_FORK", "no", 1);
        // Comes after the setenv calls because GStreamer reads these variables while it
        // initialises and scans for plug-ins.
        gst_init(nullptr, nullptr);
        std::ostringstream out;
        // The report is gathered in memory and sent in one go afterwards, so a body that crashes
        // leaves an empty report and not half of one.
        body(out);
        out << "END\n";
        std::string text = out.str();
        std::size_t done = 0;
        // A write to a pipe can take fewer bytes than offered, so the rest is sent from where the
        // last write stopped.
        while (done < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end above; with it open, read would never report the
    // end. The pipe is emptied before waitpid because a report larger than the pipe's buffer keeps
    // the child waiting in write, and both sides would then wait for each other.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r = ParseReport(text);
    // The exit status overrules the report: a child killed by a signal or ending with another code
    // does not count as exited, even if "END" arrived. An error it had already reported is kept,
    // as it says more than the general text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.exited = false;
        if (r.error.empty()) r.error = "the child did not end normally";
    }
    return r;
}

// Pops what the bus holds now: errors, EOS, the element's close report.
void DrainBus(GstElement* pipeline, std::ostringstream& out, GstClockTime wait = 0)
{
    // Each pop takes one message and drops those of other types in front of it. The wait applies
    // to the first pop only, since it is set to 0 in the loop: once something has come, only what
    // is already queued is taken.
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* m =
               gst_bus_timed_pop_filtered(bus, wait,
                                          static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                                                      GST_MESSAGE_ELEMENT | GST_MESSAGE_WARNING))) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            out << "E " << (e ? e->message : "error") << "\n";
            g_clear_error(&e);
        } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
            GError* e = nullptr;
            gst_message_parse_warning(m, &e, nullptr);
            out << "W " << (e ? e->message : "warning") << "\n";
            g_clear_error(&e);
        } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            // EOS is reported by the sink's own end above.
        } else if (const GstStructure* s = gst_message_get_structure(m);
                   s && gst_structure_has_name(s, "tovalunevis-closed")) {
            // The getters leave their target alone when the field is missing or of another type,
            // so these starting values are what gets reported then, and a test asking for a clean
            // close fails.
            guint last = 99;
            gboolean unload = FALSE, clean = FALSE;
            gst_structure_get_uint(s, "last-release", &last);
            gst_structure_get_boolean(s, "can-unload", &unload);
            gst_structure_get_boolean(s, "clean", &clean);
            // The fields are written in the order ParseReport reads them, with the booleans as 1
            // or 0 because it reads numbers.
            out << "C " << last << " " << (unload ? 1 : 0) << " " << (clean ? 1 : 0) << "\n";
        }
        gst_message_unref(m);
        wait = 0;
    }
    gst_object_unref(bus);
}

// Ends the pipeline through READY, so the close report is still on the bus.
void Finish(GstElement* pipeline, std::ostringstream& out)
{
    // Going straight to NULL would make the pipeline flush its bus and lose the report. The change
    // of state may finish later than the call, so the next line waits for it without a time limit
    // before the bus is read.
    gst_element_set_state(pipeline, GST_STATE_READY);
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    DrainBus(pipeline, out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // Gives up the caller's reference, so the pipeline must not be used after Finish.
    gst_object_unref(pipeline);
}

void WriteFrame(GstSample* sample, std::ostringstream& out)
{
    // Caps, structure and buffer are all borrowed from the sample; nothing is released here, and
    // the caller must hold the sample until this returns.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    unsigned long long sum = 0;
    // A buffer that cannot be mapped, or is smaller than its caps promise, is still reported, with
    // sum 0. The frame count stays right and the comparison of sums shows the trouble.
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Rows are taken as packed, width * 4 bytes each. Widening to gsize first keeps the
        // product from overflowing int.
        if (map.size >= static_cast<gsize>(w) * h * 4) sum = SumBgrx(map.data, w, h, w * 4);
        gst_buffer_unmap(buffer, &map);
    }
    // A buffer without a timestamp is reported as -1, which no valid time can be.
    long long pts = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<long long>(GST_BUFFER_PTS(buffer)) : -1;
    out << "F " << w << " " << h << " " << pts << " " << sum << "\n";
    const gchar* format = gst_structure_get_string(s, "format");
    // The fourth byte has a meaning in BGRA only, so the buffer is mapped a second time just for
    // that format.
    if (format && std::strcmp(format, "BGRA") == 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= static_cast<gsize>(w) * h * 4) {
            AlphaStats a = Alpha(map.data, w, h, w * 4);
            out << "A BGRA " << a.topClearPermille << " " << a.centreOpaque << " " << a.translucent << " "
                << (a.allOpaque ? 1 : 0) << "\n";
        }
        gst_buffer_unmap(buffer, &map);
    } else if (format) {
        // For other formats the fourth byte is not looked at. The placeholders equal Frame's
        // defaults, and all five fields must be there because ParseReport reads five.
        out << "A " << format << " -1 -1 -1 0\n";
    }
}

// Pulls every frame of an appsink named "sink" (max-buffers=1 holds the
// stream to the frames pulled, so onFrame acts at a known place) until EOS;
// onFrame may act on the pipeline after frame n.
RunResult RunLaunch(const std::string& description, const std::function<void(GstElement*, int)>& onFrame = nullptr)
{
    // The body and onFrame both run in the child, so a callback can act on the pipeline but cannot
    // hand values back through its captures. Capturing by reference holds because RunChild waits
    // for the child before it returns.
    return RunChild([&](std::ostringstream& out) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        // The parser can return a pipeline and an error together when it could recover from a
        // mistake in the description; both cases count as failure. The body still returns
        // normally, so the test sees exited true with an error text.
        if (!pipeline || error) {
            out << "E " << (error ? error->message : "cannot make the pipeline") << "\n";
            g_clear_error(&error);
            return;
        }
        // Returns a new reference, released after the loop. The description must therefore name
        // its appsink "sink", as Launch does.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        int n = 0;
        GstBus* bus = gst_element_get_bus(pipeline);
        // Counts waits in a row that brought no frame: 600 of a tenth of a second give up after
        // about a minute. No "EOS" line is written then, so eos stays false.
        for (int idle = 0; idle < 600;) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 10);
            if (!sample) {
                // An empty pull means either that the time ran out or that the stream ended, and
                // only this question tells the two apart.
                if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
                    out << "EOS\n";
                    break;
                }
                // An error ends the run at once. (A filtered pop drops the
                // messages of other types before it: warnings are kept.)
                bool failed = false;
                while (GstMessage* m = gst_bus_pop_filtered(
                           bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
                    GError* e = nullptr;
                    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                        gst_message_parse_error(m, &e, nullptr);
                        out << "E " << (e ? e->message : "error") << "\n";
                        failed = true;
                    } else {
                        gst_message_parse_warning(m, &e, nullptr);
                        out << "W " << (e ? e->message : "warning") << "\n";
                    }
                    g_clear_error(&e);
                    gst_message_unref(m);
                    // Stops at the first error; messages behind it stay on the bus for DrainBus
                    // below.
                    if (failed) break;
                }
                if (failed) break;
                ++idle;
                continue;
            }
            idle = 0;
            WriteFrame(sample, out);
            gst_sample_unref(sample);
            // n counts from 0, so a callback acting at n == 9 runs after the tenth frame was
            // pulled and before the eleventh is. The frame has been written by then and is not
            // affected.
            if (onFrame) onFrame(pipeline, n);
            ++n;
        }
        gst_object_unref(bus);
        // Collects errors and warnings posted around the last frames while the pipeline is still
        // up; Finish then brings it down and collects the close report.
        DrainBus(pipeline, out);
        gst_object_unref(sink);
        Finish(pipeline, out);
    });
}

// The player's PNG frames, checksummed the same way.
std::vector<Frame> ReadPngFrames(const std::string& dir, int count)
{
    std::vector<Frame> frames;
    // Stops at the first number that is missing or unreadable, so count is only an upper bound and
    // a gap shows as too few frames.
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.png", i);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, (dir + name).c_str())) break;
        // Has to be set between the two read calls: it decides both the size of the buffer and the
        // layout libpng converts to. BGRA gives the byte order SumBgrx expects, so these sums
        // compare directly with the element's.
        image.format = PNG_FORMAT_BGRA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) break;
        Frame f;
        f.width = static_cast<int>(image.width);
        f.height = static_cast<int>(image.height);
        f.sum = SumBgrx(pixels.data(), f.width, f.height, f.width * 4);
        frames.push_back(f);
    }
    return frames;
}

// Returns the command's exit code, or -1 when the shell did not end normally. Its output is thrown
// away, which is why callers print the command itself on failure.
int RunProgram(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the player is told so that its frames are the element's with
// look=classic (both draw the proportional look by default).
const std::string kPlayerLookArgs = "--look classic";

bool Exists(const std::string& path)
{
    struct stat st {};
    // Any kind of entry counts, a directory too, and a symbolic link is followed to its target.
    return ::stat(path.c_str(), &st) == 0;
}

// GTEST_SKIP returns from SetUp at once and keeps the test's body from running, so a build without
// the module reports skipped tests, not failures. The registry is set up before each body, and
// suites derived from this class get both.
class ElementTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!Exists(builtModule)) GTEST_SKIP() << "the module is not built";
        OwnRegistry();
    }
};

TEST_F(ElementTest, ListsItsPadsAndProperties)
{
    RunResult r = RunChild([](std::ostringstream& out) {
        GstElement* e = gst_element_factory_make("tovalunevis", nullptr);
        if (!e) {
            out << "E no element\n";
            return;
        }
        // Starting values other than the expected defaults, so a property that is not written
        // shows in the note.
        gint preset = -1;
        gfloat gain = -1;
        gchar* module = nullptr;
        // The variable types must match the properties' types, since g_object_get writes through
        // untyped pointers. The string is a copy that is freed below.
        g_object_get(e, "preset", &preset, "gain", &gain, "module", &module, nullptr);
        GstPad* sink = gst_element_get_static_pad(e, "sink");
        GstPad* src = gst_element_get_static_pad(e, "src");
        GstCaps* sinkCaps = gst_pad_query_caps(sink, nullptr);
        GstCaps* srcCaps = gst_pad_query_caps(src, nullptr);
        gchar* a = gst_caps_to_string(sinkCaps);
        gchar* b = gst_caps_to_string(srcCaps);
        out << "N " << preset << " " << gain << " " << (module ? module : "(null)") << "\nN " << a << "\nN " << b
            << "\n";
        g_free(a);
        g_free(b);
        g_free(module);
        gst_caps_unref(sinkCaps);
        gst_caps_unref(srcCaps);
        gst_object_unref(sink);
        gst_object_unref(src);
        gst_object_unref(e);
    });
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.notes.size(), 3u);
    // Preset 4, gain 0 and no module path set.
    EXPECT_EQ(r.notes[0], "4 0 (null)");
    for (const char* want : {"S16LE", "F32LE", "channels=(int)[ 1, 2 ]", "interleaved"})
        EXPECT_NE(r.notes[1].find(want), std::string::npos) << want << " in " << r.notes[1];
    // The default first: 1280x720 at 30 fps.
    EXPECT_EQ(r.notes[2].rfind("video/x-raw, format=(string)BGRx, width=(int)1280, height=(int)720, "
                               "framerate=(fraction)30/1",
                               0),
              0u)
        << r.notes[2];
}

TEST_F(ElementTest, InspectFindsTheElement)
{
    // The same plug-in path and registry file that RunChild sets, given on the command line
    // because gst-inspect-1.0 is a separate program.
    std::string env = std::string("GST_PLUGIN_PATH='") + TVL_GST_PLUGIN_DIR + "' GST_REGISTRY='" + TVL_BINARY_DIR +
                      "/gst-registry.bin' ";
    // GStreamer's own program loads a sanitized plug-in only with the runtimes first.
    if (*TVL_SANITIZER_PRELOAD)
        env += std::string("LD_PRELOAD='") + TVL_SANITIZER_PRELOAD + "' ASAN_OPTIONS=detect_leaks=0 ";
    EXPECT_EQ(RunProgram(env + "gst-inspect-1.0 --exists --atleast-version=1.0.0 tovalunevis"), 0);
    // A name that does not exist must fail; otherwise the 0 above would prove nothing about the
    // element.
    EXPECT_NE(RunProgram(env + "gst-inspect-1.0 --exists --atleast-version=1.0.0 tovalunevis-none"), 0);
}

std::string Launch(const std::string& source, const std::string& visProps, const std::string& caps)
{
    // sync=false lets frames through as fast as they are drawn instead of by the clock, and
    // max-buffers=1 makes the element wait until the test has pulled. The name is the one
    // RunLaunch looks up.
    return source + " ! tovalunevis " + visProps + " ! " + caps + " ! appsink name=sink sync=false max-buffers=1";
}

TEST_F(ElementTest, SameInputGivesTheSameFrames)
{
    // 60 buffers of 1024 samples: 61440 / 1470 -> 42 frames at 30 fps.
    const std::string desc = Launch("audiotestsrc num-buffers=60 wave=ticks ! audio/x-raw,rate=44100,channels=2",
                                    "module=\"" + builtModule + "\"", "video/x-raw,width=640,height=480");
    // The same description twice, each in a fresh process, so both start from the same state of
    // the generator.
    RunResult a = RunLaunch(desc);
    RunResult b = RunLaunch(desc);
    ASSERT_TRUE(a.exited && b.exited) << a.error << b.error;
    EXPECT_TRUE(a.error.empty()) << a.error;
    EXPECT_TRUE(a.eos);
    // 61440 / 1470 is 41.8, so the last frame, only partly filled with sound, counts too. 1470 is
    // 44100 / 30, the samples of one frame.
    ASSERT_EQ(a.frames.size(), 42u);
    ASSERT_EQ(b.frames.size(), a.frames.size());
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].width, 640);
        EXPECT_EQ(a.frames[i].height, 480);
        // Frames sit on the frame rate's grid, whatever the input's buffers.
        EXPECT_EQ(a.frames[i].pts, static_cast<long long>(gst_util_uint64_scale(i * 1470, GST_SECOND, 44100))) << i;
        EXPECT_EQ(a.frames[i].sum, b.frames[i].sum) << "frame " << i;
        // Counts changes from one frame to the next, at most 41 here, and not different pictures
        // overall.
        if (i > 0 && a.frames[i].sum != a.frames[i - 1].sum) ++distinct;
    }
    EXPECT_GT(distinct, 30u) << "the picture hardly moves";
    EXPECT_TRUE(a.closed.seen && a.closed.clean && a.closed.lastRelease == 0 && a.closed.canUnload);
}

TEST_F(ElementTest, DefaultsTo1280x720At30)
{
    RunResult r = RunLaunch("audiotestsrc num-buffers=5 ! tovalunevis module=\"" + builtModule +
                            "\" ! appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_FALSE(r.frames.empty()) << r.error;
    EXPECT_EQ(r.frames[0].width, 1280);
    EXPECT_EQ(r.frames[0].height, 720);
    // Five buffers of 1024 samples last 5120 / 1470 = 3.5 frames, enough for a second one, whose
    // time shows the rate: 1470 samples at 44100 Hz are 33333333 ns, one thirtieth of a second.
    ASSERT_GE(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].pts, static_cast<long long>(gst_util_uint64_scale(1470, GST_SECOND, 44100)));
}

TEST_F(ElementTest, LookPropertyReadsBack)
{
    RunResult r = RunChild([](std::ostringstream& out) {
        GstElement* e = gst_element_factory_make("tovalunevis", nullptr);
        if (!e) {
            out << "E no element\n";
            return;
        }
        // Gives the number and the short name together, as in "0 classic". The class is looked up
        // through the property itself, so the test needs no type from the plug-in's headers. The
        // text is copied before the class is released because the value belongs to the class.
        auto nick = [e] {
            gint value = -1;
            g_object_get(e, "look", &value, nullptr);
            GEnumClass* type = G_ENUM_CLASS(
                g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(G_OBJECT_GET_CLASS(e), "look"))));
            GEnumValue* v = g_enum_get_value(type, value);
            std::string text = std::to_string(value) + " " + (v ? v->value_nick : "?");
            g_type_class_unref(type);
            return text;
        };
        out << "N " << nick() << "\n";
        // Sets the value from text in the way a launch line does, so the short names themselves
        // are tested.
        gst_util_set_object_arg(G_OBJECT(e), "look", "classic");
        out << "N " << nick() << "\n";
        gst_util_set_object_arg(G_OBJECT(e), "look", "proportional");
        out << "N " << nick() << "\n";
        gst_object_unref(e);
    });
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The look's own values (host/TovaluneLook.h), proportional first.
    EXPECT_EQ(r.notes, (std::vector<std::string>{"1 proportional", "0 classic", "1 proportional"}));
}

TEST_F(ElementTest, LookComposesWideFramesAndChangesBetweenFrames)
{
    // 2.4:1, where the classic look cuts the dancer's feet: the proportional
    // look (the default) draws other frames. Switched to classic while
    // playing, the element draws the classic frames from then on.
    const std::string source = "audiotestsrc num-buffers=30 wave=ticks ! audio/x-raw,rate=44100,channels=2";
    const std::string caps = "video/x-raw,width=960,height=400";
    const std::string module = "module=\"" + builtModule + "\"";
    // Three runs of the same sound: all proportional, all classic, and one that changes on the
    // way. The first two are the references for the third, which works only if a frame does not
    // depend on the look of the frames before it.
    RunResult proportional = RunLaunch(Launch(source, module, caps));
    RunResult classic = RunLaunch(Launch(source, "look=classic " + module, caps));
    constexpr int switchAfter = 5;
    // Naming the element "vis" lets the callback find it; the lookup returns a reference that the
    // callback releases.
    RunResult switched = RunLaunch(Launch(source, "name=vis " + module, caps), [](GstElement* pipeline, int n) {
        if (n != switchAfter) return;
        GstElement* vis = gst_bin_get_by_name(GST_BIN(pipeline), "vis");
        gst_util_set_object_arg(G_OBJECT(vis), "look", "classic");
        gst_object_unref(vis);
    });
    for (const RunResult* r : {&proportional, &classic, &switched}) {
        ASSERT_TRUE(r->exited) << r->error;
        EXPECT_TRUE(r->error.empty()) << r->error;
        // 30 buffers are 30720 samples, 20.9 frames, and the part-frame at the end makes 21.
        ASSERT_EQ(r->frames.size(), 21u);  // 30720 / 1470
        EXPECT_TRUE(r->closed.seen && r->closed.clean);
    }
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_EQ(proportional.frames[i].width, 960);
        EXPECT_NE(proportional.frames[i].sum, classic.frames[i].sum) << "frame " << i;
    }
    // The frames pulled before the switch are the proportional ones; the
    // two after it may be drawn already (the sink holds one, the element
    // draws the next); from then on the classic ones.
    for (std::size_t i = 0; i <= switchAfter; ++i)
        EXPECT_EQ(switched.frames[i].sum, proportional.frames[i].sum) << "frame " << i;
    // Starts at frame 8. Frames 6 and 7 are compared with neither run because either look is
    // allowed there.
    for (std::size_t i = switchAfter + 3; i < 21; ++i)
        EXPECT_EQ(switched.frames[i].sum, classic.frames[i].sum) << "frame " << i;
}

// The player's --out of a WAV and the element fed the same WAV through
// wavparse give the same pictures, frame by frame, both in the classic look.
struct PlayerCase {
    int preset;
    int width, height;
    int channels;
};

class MatchesPlayer : public ElementTest, public ::testing::WithParamInterface<PlayerCase> {};

TEST_P(MatchesPlayer, FrameByFrame)
{
    const PlayerCase c = GetParam();
    const std::string dir = Scratch("p" + std::to_string(c.preset));
    const std::string wav = dir + "/music.wav";
    std::vector<float> music = TestMusic(44100, 2.0);
    // Takes the left channel only, so the mono file is not the average of the two sides.
    if (c.channels == 1) {
        std::vector<float> mono(music.size() / 2);
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = music[2 * i];
        music = mono;
    }
    ASSERT_TRUE(WriteWav(wav, music, c.channels, 44100));
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Size, frame rate, preset, look and module have to agree with the pipeline below; a
    // difference in one of them would change the frames and say nothing about the element.
    const std::string player = std::string("'") + TVL_BIN_DIR + "/tovalune-player' --out '" + dir + "/frames' --size " +
                               size + " --fps 30 --preset " + std::to_string(c.preset) + " " + kPlayerLookArgs +
                               " --module '" + builtModule + "' '" + wav + "'";
    ASSERT_EQ(RunProgram(player), 0) << player;
    std::vector<Frame> expected = ReadPngFrames(dir + "/frames", 1000);
    // Two seconds at 30 frames a second. The 1000 above is only a ceiling, so surplus frames from
    // the player would be noticed here.
    ASSERT_EQ(expected.size(), 60u);

    RunResult got = RunLaunch(Launch(
        "filesrc location=\"" + wav + "\" ! wavparse ! audioconvert",
        "preset=" + std::to_string(c.preset) + " look=classic module=\"" + builtModule + "\"",
        "video/x-raw,width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) + ",framerate=30/1"));
    ASSERT_TRUE(got.exited) << got.error;
    EXPECT_TRUE(got.error.empty()) << got.error;
    ASSERT_EQ(got.frames.size(), expected.size());
    int differ = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got.frames[i].width, expected[i].width);
        // The count goes up only when the sums differ, because the second condition is not
        // evaluated otherwise. All differing frames are counted, but just the first five are
        // printed.
        if (got.frames[i].sum != expected[i].sum && differ++ < 5) ADD_FAILURE() << "frame " << i << " differs";
    }
    EXPECT_EQ(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Presets, MatchesPlayer,
                         ::testing::Values(PlayerCase{3, 640, 480, 2}, PlayerCase{4, 640, 480, 2},
                                           PlayerCase{0, 320, 240, 1}),
                         [](const auto& info) {
                             // Gives names such as preset3_640x480_stereo. gtest takes only
                             // letters, digits and underscores here, and the names must be unique
                             // within the suite.
                             return "preset" + std::to_string(info.param.preset) + "_" +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.channels == 1 ? "_mono" : "_stereo");
                         });

TEST_F(ElementTest, FindsTheModuleBesideThePlugin)
{
    // A fresh registry: nothing registered, so the element registers and
    // loads the module installed beside it, as the player does beside itself.
    RunResult r = RunLaunch("audiotestsrc num-buffers=10 ! tovalunevis ! video/x-raw,width=160,height=120 ! "
                            "appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    // 10 buffers are 10240 samples, 6.97 frames, so the last part-frame makes seven.
    EXPECT_EQ(r.frames.size(), 7u);  // 10240 / 1470
    EXPECT_TRUE(r.closed.clean);
}

TEST_F(ElementTest, MissingModuleIsAnError)
{
    RunResult r = RunLaunch("audiotestsrc num-buffers=10 ! tovalunevis module=/nonexistent/Tovalune_Download.dll ! "
                            "appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(r.frames.empty());
    // The body ends normally even when the pipeline fails, so exited is true above and the failure
    // is found in the error text. Only the fixed part of the message is searched for.
    EXPECT_NE(r.error.find("cannot start the visualization"), std::string::npos) << r.error;
}

TEST_F(ElementTest, ModuleThatIsNoFileSaysSo)
{
    // A visualization registered first: a run with no module= registers the
    // one beside the plug-in, so "nothing is registered" would be untrue.
    RunResult first = RunLaunch("audiotestsrc num-buffers=2 ! tovalunevis ! video/x-raw,width=64,height=48 ! "
                                "appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(first.exited) << first.error;
    ASSERT_TRUE(first.error.empty()) << first.error;
    const std::string dir = Scratch("nofile");
    // Three ways for the path to be no file: nothing there in a missing directory, nothing there
    // in an existing one, and a directory in place of a file.
    for (const std::string& module : {std::string("/nonexistent/Tovalune_Download.dll"), dir + "/Other.dll", dir}) {
        RunResult r = RunLaunch("audiotestsrc num-buffers=10 ! tovalunevis module=\"" + module +
                                "\" ! appsink name=sink sync=false max-buffers=1");
        ASSERT_TRUE(r.exited) << module;
        EXPECT_TRUE(r.frames.empty()) << module;
        EXPECT_NE(r.error.find("cannot start the visualization: " + module + ": no such file"), std::string::npos)
            << r.error;
        // The message must be about the file alone. The run above has registered a visualization,
        // so talk of registration would mislead the user.
        EXPECT_EQ(r.error.find("registered"), std::string::npos) << r.error;
    }
}

TEST_F(ElementTest, OneOffModuleLeavesTheRegistryAsItWas)
{
    // The visualization registered as installed, then a copy of the module
    // under another name used once.
    RunResult first = RunLaunch("audiotestsrc num-buffers=2 ! tovalunevis ! video/x-raw,width=64,height=48 ! "
                                "appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(first.exited && first.error.empty()) << first.error;
    // Same contents under another path, so a registration made by this run would be visible as a
    // different server path.
    const std::string copy = Scratch("oneoff") + "/Other.dll";
    ASSERT_EQ(RunProgram("cp '" + builtModule + "' '" + copy + "'"), 0);
    RunResult once = RunLaunch("audiotestsrc num-buffers=10 ! tovalunevis module=\"" + copy +
                               "\" ! video/x-raw,width=64,height=48 ! appsink name=sink sync=false max-buffers=1");
    ASSERT_TRUE(once.exited) << once.error;
    EXPECT_TRUE(once.error.empty()) << once.error;
    EXPECT_EQ(once.frames.size(), 7u);
    EXPECT_TRUE(once.closed.clean);
    // Read in a further child after the one-off run has ended, so what is listed comes from the
    // registry file the runs share and not from a running element's memory.
    RunResult listed = RunChild([](std::ostringstream& out) {
        for (const auto& e : tvldrive::FindVisualizations()) out << "N " << e.serverPath << "\n";
    });
    ASSERT_TRUE(listed.exited) << listed.error;
    ASSERT_FALSE(listed.notes.empty()) << "the registration is gone";
    char real[PATH_MAX];
    // Resolves links and relative parts, so the comparison with the registered path does not fail
    // over two spellings of one file. If that is not possible the path is compared as it is.
    const std::string built = ::realpath(builtModule.c_str(), real) ? std::string(real) : builtModule;
    for (const std::string& server : listed.notes) EXPECT_EQ(server, built) << "later runs would load " << server;
}

TEST_F(ElementTest, OriginIsAUrl)
{
    RunResult r = RunChild([](std::ostringstream& out) {
        // Looked up by the plug-in's name, which differs from the element's, tovalunevis. The
        // reference returned is released after the text has been copied into the report.
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "tovalune");
        if (!plugin) {
            out << "E the plug-in is not registered\n";
            return;
        }
        out << "N " << gst_plugin_get_origin(plugin) << "\n";
        gst_object_unref(plugin);
    });
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_EQ(r.notes.size(), 1u) << r.error;
    // A scheme (RFC 3986: a letter, then letters, digits, + - .), a colon and
    // the rest, with no spaces: what gst-inspect-1.0 shows under "Origin URL".
    const std::string& origin = r.notes[0];
    const std::size_t colon = origin.find(':');
    ASSERT_NE(colon, std::string::npos) << origin;
    // The colon may not come first: a scheme needs at least one character, and the next line reads
    // it.
    ASSERT_GT(colon, 0u) << origin;
    // The cast matters because the character functions are undefined for negative values other
    // than EOF, and char may be signed.
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(origin[0]))) << origin;
    for (std::size_t i = 1; i < colon; ++i)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(origin[i])) || std::strchr("+.-", origin[i])) << origin;
    EXPECT_LT(colon + 1, origin.size()) << origin;
    EXPECT_EQ(origin.find(' '), std::string::npos) << origin;
}

TEST_F(ElementTest, SeekAndNewSizeKeepGoing)
{
    const std::string dir = Scratch("seek");
    const std::string wav = dir + "/music.wav";
    // 48 kHz instead of the 44.1 kHz of most tests here, so a frame takes 1600 samples and not
    // 1470.
    ASSERT_TRUE(WriteWav(wav, TestMusic(48000, 2.0), 2, 48000));
    // After 10 frames: a flushing seek to 1.5 s; after 20: a smaller picture.
    RunResult r = RunLaunch(
        "filesrc location=\"" + wav + "\" ! wavparse ! audioconvert ! tovalunevis preset=4 module=\"" + builtModule +
            "\" ! capsfilter name=size caps=video/x-raw,width=320,height=240 ! appsink name=sink sync=false "
            "max-buffers=1",
        [](GstElement* pipeline, int n) {
            // A flushing seek throws away what is queued between source and sink, so frames drawn
            // for the old position should stop almost at once; the accurate flag asks for exactly
            // 1.5 s and not a nearby point.
            if (n == 9)
                gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        15 * GST_SECOND / 10);
            // Counts pulled frames across the seek, so this is about the tenth frame after it,
            // with some five left to come in the new size.
            if (n == 19) {
                GstElement* size = gst_bin_get_by_name(GST_BIN(pipeline), "size");
                GstCaps* caps = gst_caps_from_string("video/x-raw,width=200,height=100");
                // The property keeps a reference of its own, so the local one is given back on the
                // next line.
                g_object_set(size, "caps", caps, nullptr);
                gst_caps_unref(caps);
                gst_object_unref(size);
            }
        });
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.eos);
    // Ten frames before the seek and fifteen after it, with up to two more that were already on
    // their way.
    ASSERT_GE(r.frames.size(), 25u);
    // The frames after the seek start at 1.5 s and follow the frame grid.
    std::size_t first = 0;
    while (first < r.frames.size() && r.frames[first].pts < 15 * static_cast<long long>(GST_SECOND) / 10) ++first;
    ASSERT_LT(first, r.frames.size());
    // Index of the first frame at or past 1.5 s. Ten were pulled before the seek, which makes it
    // 10 at best, and 12 allows for two already drawn.
    EXPECT_LE(first, 12u) << "frames before the seek kept coming";
    EXPECT_EQ(r.frames[first].pts, 15 * static_cast<long long>(GST_SECOND) / 10);
    // Times are counted from the seek's target, not from the start of the file: the second frame
    // after it belongs at 1.5 s plus 33333333 ns.
    for (std::size_t i = first; i < r.frames.size(); ++i)
        EXPECT_EQ(r.frames[i].pts,
                  static_cast<long long>(15 * GST_SECOND / 10 + gst_util_uint64_scale(i - first, GST_SECOND, 30)))
            << i;
    // 0.5 s left after the seek: 15 frames in all, the last ones smaller.
    EXPECT_EQ(r.frames.size() - first, 15u);
    EXPECT_EQ(r.frames.back().width, 200);
    EXPECT_EQ(r.frames.back().height, 100);
    EXPECT_EQ(r.frames[first].width, 320);
    EXPECT_TRUE(r.closed.seen && r.closed.clean);
}

TEST_F(ElementTest, NewAudioFormatMidStreamKeepsGoing)
{
    // After 10 frames the source turns from 44.1 kHz stereo S16 to 22.05 kHz
    // mono F32: the module hears of new media, the frames go on.
    RunResult r = RunLaunch(
        "audiotestsrc num-buffers=60 wave=ticks ! capsfilter name=fmt caps=audio/x-raw,format=S16LE,rate=44100,"
        "channels=2 ! tovalunevis module=\"" +
            builtModule + "\" ! video/x-raw,width=160,height=120 ! appsink name=sink sync=false max-buffers=1",
        [](GstElement* pipeline, int n) {
            // Acts once, after the tenth frame. Changing the filter's caps makes the source
            // negotiate again, so the element meets the new rate, channel count and sample type in
            // one step.
            if (n != 9) return;
            GstElement* fmt = gst_bin_get_by_name(GST_BIN(pipeline), "fmt");
            GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,rate=22050,channels=1");
            g_object_set(fmt, "caps", caps, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(fmt);
        });
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.eos);
    // Frame 9 needs about 13 buffers of 1024 samples at 44.1 kHz; with the
    // rest at 22.05 kHz the stream lasts about 2.45 s, some 74 frames (42
    // had the rate stayed).
    ASSERT_GE(r.frames.size(), 70u);
    // A range and not one number, since the exact buffer at which the new caps take hold decides
    // how much of the stream plays at each rate.
    ASSERT_LE(r.frames.size(), 78u);
    for (std::size_t i = 1; i < r.frames.size(); ++i) {
        // No step may go back or stand still, and none may be longer than a frame plus a
        // millisecond for rounding, so a dropped frame at the change would be noticed. A shorter
        // step is allowed.
        long long step = r.frames[i].pts - r.frames[i - 1].pts;
        EXPECT_GT(step, 0) << i;
        EXPECT_LE(step, static_cast<long long>(GST_SECOND / 30 + GST_MSECOND)) << i;
    }
    EXPECT_TRUE(r.closed.seen && r.closed.clean);
}

TEST_F(ElementTest, TwoElementsInOneProcessBothLetGo)
{
    // Two visualizations of one stream: each keeps its own clock, and the
    // first to close is clean though the module is still in use.
    RunResult r = RunChild([](std::ostringstream& out) {
        // The queues give each branch a thread of its own, so the two elements really run at the
        // same time in one process.
        const std::string desc = "audiotestsrc num-buffers=30 ! tee name=t t. ! queue ! tovalunevis module=\"" +
                                 builtModule +
                                 "\" ! video/x-raw,width=160,height=120 ! fakesink t. ! queue ! tovalunevis module=\"" +
                                 builtModule + "\" ! video/x-raw,width=320,height=240 ! fakesink";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
        if (!pipeline || error) {
            out << "E " << (error ? error->message : "cannot make the pipeline") << "\n";
            g_clear_error(&error);
            return;
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Returns at the first error or EOS and after a minute at the latest. Only EOS is
        // reported, so both other outcomes leave eos false.
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) out << "EOS\n";
        if (m) gst_message_unref(m);
        gst_object_unref(bus);
        // Both close reports, in the order the elements went down.
        gst_element_set_state(pipeline, GST_STATE_READY);
        gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
        bus = gst_element_get_bus(pipeline);
        // Written as notes and not as "C" lines, because RunResult holds a single close report and
        // the second would replace the first. A warning becomes a note too, so it breaks the count
        // of two below.
        while (GstMessage* c =
                   gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_WARNING))) {
            if (GST_MESSAGE_TYPE(c) == GST_MESSAGE_WARNING) {
                out << "N warning\n";
            } else if (const GstStructure* s = gst_message_get_structure(c);
                       s && gst_structure_has_name(s, "tovalunevis-closed")) {
                gboolean clean = FALSE, unload = FALSE;
                guint last = 99;
                gst_structure_get_boolean(s, "clean", &clean);
                gst_structure_get_boolean(s, "can-unload", &unload);
                gst_structure_get_uint(s, "last-release", &last);
                out << "N closed " << last << " " << (unload ? 1 : 0) << " " << (clean ? 1 : 0) << "\n";
            }
            gst_message_unref(c);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.notes.size(), 2u) << "two close reports and no warning";
    // The first still shares the module with the second; the last unloads it.
    EXPECT_EQ(r.notes[0], "closed 0 0 1");
    // The numbers are last release, can-unload and clean, as in the report above. Only the second
    // field differs between the two elements.
    EXPECT_EQ(r.notes[1], "closed 0 1 1");
}

// Two elements behind a tee, each into a fakesink whose frames are summed
// as they come: "F" lines, told apart by their width. Without queues both
// render in the source's thread, one after the other; with queues each on
// its own.
RunResult RunTwoElements(bool queues, int buffers)
{
    return RunChild([=](std::ostringstream& out) {
        // One string decides the threading: with a queue behind the tee a branch leaves the
        // source's thread, without it the tee serves the branches in turn.
        const std::string q = queues ? "queue ! " : "";
        const std::string branch = "tovalunevis module=\"" + builtModule + "\" ! video/x-raw,width=";
        // async=false keeps the sinks from waiting for a first buffer in PAUSED. Without queues
        // the tee serves both branches from one thread, so the first sink would hold that thread
        // in its wait and the second would never get its buffer.
        const std::string desc = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                                 " wave=ticks ! audio/x-raw,rate=44100,channels=2 ! tee name=t t. ! " + q + branch +
                                 "160,height=120 ! fakesink name=a sync=false async=false t. ! " + q + branch +
                                 "320,height=240 ! fakesink name=b sync=false async=false";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
        if (!pipeline || error) {
            out << "E " << (error ? error->message : "cannot make the pipeline") << "\n";
            g_clear_error(&error);
            return;
        }
        // Each sink's own list, under its own streaming thread.
        struct Sink {
            // The probes keep pointers to these objects and write to them from the streaming
            // threads. No lock is needed, since each list has one writer and is read only after
            // the pipeline has gone to NULL and those threads have ended.
            int width, height;
            std::vector<Frame> frames;
        } sinks[2] = {{160, 120, {}}, {320, 240, {}}};
        const char* names[2] = {"a", "b"};
        for (int i = 0; i < 2; ++i) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), names[i]);
            GstPad* pad = gst_element_get_static_pad(sink, "sink");
            // The probe sees each buffer as it reaches the sink's pad. It gets the address of this
            // sink's own entry, with no function to free it, as the array outlives the pipeline.
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                    auto* sink = static_cast<Sink*>(data);
                    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                    Frame f;
                    // The probe is handed a buffer without its caps, so the size comes from the
                    // entry, which has to repeat the size in the description.
                    f.width = sink->width;
                    f.height = sink->height;
                    f.pts = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<long long>(GST_BUFFER_PTS(buffer)) : -1;
                    GstMapInfo map;
                    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                        // A buffer too small for the promised size keeps sum 0, as in WriteFrame.
                        if (map.size >= static_cast<gsize>(f.width) * f.height * 4)
                            f.sum = SumBgrx(map.data, f.width, f.height, f.width * 4);
                        gst_buffer_unmap(buffer, &map);
                    }
                    sink->frames.push_back(f);
                    // Lets the buffer go on and leaves the probe in place for the next one.
                    return GST_PAD_PROBE_OK;
                },
                &sinks[i], nullptr);
            gst_object_unref(pad);
            gst_object_unref(sink);
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) out << "EOS\n";
        if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            out << "E " << (e ? e->message : "error") << "\n";
            g_clear_error(&e);
        }
        if (m) gst_message_unref(m);
        gst_object_unref(bus);
        // Goes straight to NULL, so no close report is collected and closed.seen stays false for
        // these runs. It also has to come before the lists are read.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        for (const Sink& sink : sinks)
            for (const Frame& f : sink.frames)
                out << "F " << f.width << " " << f.height << " " << f.pts << " " << f.sum << "\n";
    });
}

// Undoes the mixing in the report: the width tells the two elements apart, and the frames of each
// keep their order.
std::vector<Frame> FramesOfWidth(const RunResult& r, int width)
{
    std::vector<Frame> out;
    for (const Frame& f : r.frames)
        if (f.width == width) out.push_back(f);
    return out;
}

TEST_F(ElementTest, TwoElementsInOnePipelineEachKeepTheirFrames)
{
    // 30 buffers of 1024 samples: 30720 / 1470 -> 21 frames for each.
    constexpr int buffers = 30;
    constexpr std::size_t frames = 21;
    // Both draw from the process's one generator, so neither gives the frames
    // it gives alone. In one thread the draws interleave the same way every
    // run: the same frames each time prove that neither element's clock or
    // state leaks into the other's (a frame reading the real clock, or the
    // other's time, would differ between runs). On two threads the order of
    // the draws is the scheduler's; each still gives its own frame grid.
    for (bool queues : {false, true}) {
        // Two runs of the same set-up, compared with each other and not with a single element's
        // run.
        RunResult a = RunTwoElements(queues, buffers);
        RunResult b = RunTwoElements(queues, buffers);
        ASSERT_TRUE(a.exited && b.exited) << a.error << b.error;
        EXPECT_TRUE(a.error.empty()) << a.error;
        EXPECT_TRUE(a.eos && b.eos) << queues;
        for (int width : {160, 320}) {
            std::vector<Frame> fa = FramesOfWidth(a, width), fb = FramesOfWidth(b, width);
            ASSERT_EQ(fa.size(), frames) << width << " queues " << queues;
            ASSERT_EQ(fb.size(), frames) << width << " queues " << queues;
            std::size_t distinct = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                EXPECT_EQ(fa[i].pts, static_cast<long long>(gst_util_uint64_scale(i * 1470, GST_SECOND, 44100)))
                    << width << " frame " << i;
                // The sums are compared for the one-thread set-up only; with queues just the
                // count, the times and the movement are checked.
                if (!queues) {
                    EXPECT_EQ(fa[i].sum, fb[i].sum) << width << " frame " << i;
                }
                if (i > 0 && fa[i].sum != fa[i - 1].sum) ++distinct;
            }
            // At least 11 of the 20 steps from frame to frame must change the picture, so a still
            // image cannot pass the comparisons above.
            EXPECT_GT(distinct, frames / 2) << width << ": the picture hardly moves";
        }
    }
}

TEST_F(ElementTest, PlaybinPlaysALongTrackToTheEnd)
{
    // Half a minute with two seconds of silence in it and a last part-frame
    // (30.01 s): every frame comes, through the pause to the end.
    const std::string dir = Scratch("long");
    const std::string wav = dir + "/long.wav";
    constexpr int rate = 44100;
    std::vector<float> music = TestMusic(rate, 30.01);
    // Positions are in single values, seconds * rate * 2 channels: from 1587600 up to but not
    // including 1764000, which silences both channels from 18 s to 20 s.
    std::fill(music.begin() + 18 * rate * 2, music.begin() + 20 * rate * 2, 0.0f);
    ASSERT_TRUE(WriteWav(wav, music, 2, rate));
    const long audioFrames = static_cast<long>(music.size() / 2);
    // Rounded up because the last part-frame is drawn too: 30.01 s make 900.3 frames, so 901. The
    // tiny subtraction keeps a whole number that came out a hair too large in floating point from
    // being rounded up to the next.
    const long expectedFrames = static_cast<long>(std::ceil(static_cast<double>(audioFrames) * 30 / rate - 1e-9));
    ASSERT_EQ(expectedFrames, 901);
    RunResult r = RunChild([&](std::ostringstream& out) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* vis = gst_element_factory_make("tovalunevis", nullptr);
        GError* error = nullptr;
        // TRUE gives the bin outer pads for the unlinked pads inside, which playbin needs to
        // connect to it as a video sink. The caps filter in it fixes the size and rate the element
        // has to deliver.
        GstElement* video = gst_parse_bin_from_description(
            "capsfilter caps=video/x-raw,width=320,height=240,framerate=30/1 ! fakesink name=vsink sync=false", TRUE,
            &error);
        GstElement* audio = gst_element_factory_make("fakesink", nullptr);
        if (!playbin || !vis || !video || !audio) {
            out << "E cannot make playbin and its sinks\n";
            return;
        }
        // Neither sink waits for the clock, so half a minute of sound takes only as long as the
        // drawing does.
        g_object_set(audio, "sync", FALSE, nullptr);
        gchar* uri = gst_filename_to_uri(wav.c_str(), nullptr);
        // flags: video (1) + audio (2) + vis (8)
        g_object_set(playbin, "uri", uri, "flags", 0x1 | 0x2 | 0x8, "vis-plugin", vis, "video-sink", video,
                     "audio-sink", audio, nullptr);
        g_free(uri);
        long frames = 0;
        // Counted on the element's own source pad, so the number is what the element pushed,
        // whatever playbin's inner elements do with the frames afterwards.
        GstPad* src = gst_element_get_static_pad(vis, "src");
        gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                ++*static_cast<long*>(data);
                return GST_PAD_PROBE_OK;
            },
            &frames, nullptr);
        gst_object_unref(src);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(playbin);
        // Two minutes is only a guard against a run that hangs; reaching it is reported as an
        // error of its own.
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (!m) {
            out << "E no end within two minutes\n";
        } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            out << "E " << (e ? e->message : "error") << "\n";
            g_clear_error(&e);
        } else {
            out << "EOS\n";
        }
        if (m) gst_message_unref(m);
        gst_object_unref(bus);
        // Read once the wait has ended. EOS reaches the bus only after the sinks have seen the end
        // of the stream, so no frame is still to come then.
        out << "N " << frames << "\n";
        // Through READY as in the other runs, so that the element's close report is picked up from
        // playbin's bus.
        Finish(playbin, out);
    });
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.eos);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(std::stol(r.notes[0]), expectedFrames);
    // The element's own check: the last Release returned 0 and the module
    // could unload.
    ASSERT_TRUE(r.closed.seen);
    EXPECT_EQ(r.closed.lastRelease, 0u);
    EXPECT_TRUE(r.closed.canUnload);
    EXPECT_TRUE(r.closed.clean);
}

TEST_F(ElementTest, TransparentReadsBackAndLeadsTheOfferedCaps)
{
    RunResult r = RunChild([](std::ostringstream& out) {
        GstElement* e = gst_element_factory_make("tovalunevis", nullptr);
        if (!e) {
            out << "E no element\n";
            return;
        }
        GstPad* src = gst_element_get_static_pad(e, "src");
        // The empty string means "set nothing", so the first round reads the value the element was
        // made with; the others check that the property goes on and back off.
        for (const char* set : {"", "true", "false"}) {
            if (*set) gst_util_set_object_arg(G_OBJECT(e), "transparent", set);
            gboolean on = FALSE;
            g_object_get(e, "transparent", &on, nullptr);
            // The first structure is the preferred format; the other follows.
            GstCaps* caps = gst_pad_query_caps(src, nullptr);
            // Only the first and last structures are reported: with two formats in the list they
            // show which one is preferred and which comes after it.
            const guint n = gst_caps_get_size(caps);
            out << "N " << (on ? "true" : "false") << " " << n << " "
                << gst_structure_get_string(gst_caps_get_structure(caps, 0), "format") << " "
                << gst_structure_get_string(gst_caps_get_structure(caps, n - 1), "format") << "\n";
            gst_caps_unref(caps);
        }
        gst_object_unref(src);
        gst_object_unref(e);
    });
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_TRUE(r.error.empty()) << r.error;
    // Eight structures each time: the property changes the order of the formats but does not take
    // one away, so a downstream that accepts just one of them can still connect.
    EXPECT_EQ(r.notes, (std::vector<std::string>{"false 8 BGRx BGRA", "true 8 BGRA BGRx", "false 8 BGRx BGRA"}));
}

TEST_F(ElementTest, InspectListsTransparent)
{
    std::string env = std::string("GST_PLUGIN_PATH='") + TVL_GST_PLUGIN_DIR + "' GST_REGISTRY='" + TVL_BINARY_DIR +
                      "/gst-registry.bin' ";
    if (*TVL_SANITIZER_PRELOAD)
        env += std::string("LD_PRELOAD='") + TVL_SANITIZER_PRELOAD + "' ASAN_OPTIONS=detect_leaks=0 ";
    // Error output goes into the same text, so a failure of the program shows its reason in the
    // assertion's message.
    FILE* p = ::popen((env + "gst-inspect-1.0 tovalunevis 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << text;
    // A property's name stands after a line break and exactly two blanks, so the word inside
    // another property's description is not taken for the entry.
    const std::size_t at = text.find("\n  transparent ");
    ASSERT_NE(at, std::string::npos) << text;
    // The entry runs to the next property's name (its own lines are indented further).
    std::size_t end = at + 1;
    // Each match is a line indented by at least two blanks; a third one means it still belongs to
    // this entry, and the search goes on. It ends at the next name, or at npos when this is the
    // last entry.
    while ((end = text.find("\n  ", end + 1)) != std::string::npos && text[end + 3] == ' ') {
    }
    const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Searched within the entry only, since other properties print the same phrases.
    EXPECT_NE(entry.find("Boolean. Default: false"), std::string::npos) << entry;
    EXPECT_NE(entry.find("changeable in NULL, READY, PAUSED or PLAYING state"), std::string::npos) << entry;
    EXPECT_NE(text.find("BGRA"), std::string::npos) << "the src template offers BGRA";
}

// What each downstream gets from transparent=true or false: the frames'
// colours against the default run's, and their fourth byte.
struct AlphaCase {
    // Becomes the test's name and is also what PrintTo shows, so it must be made of letters and
    // digits.
    const char* name;
    const char* props;
    const char* caps;  // after the size
    const char* format;
    // Unread means that the fourth byte is not checked at all, as WriteFrame does not measure it
    // for BGRx.
    enum { Clear, Opaque, Unread } alpha;
    // Tested in both directions: false demands that each frame's colours differ from the default
    // run's, and not just that they may.
    bool sameColours;  // the default run's red, green and blue
    std::size_t warnings;
};

// gtest finds this by the type of its argument and uses it in messages; without it the object
// would be printed as raw bytes.
void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

class TransparentOutput : public ElementTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(TransparentOutput, Frames)
{
    const AlphaCase c = GetParam();
    const std::string source = "audiotestsrc num-buffers=30 wave=ticks ! audio/x-raw,rate=44100,channels=2";
    const std::string module = "module=\"" + builtModule + "\"";
    const std::string size = "video/x-raw,width=320,height=240";
    // The default run is the reference for the colours. It uses the same sound and size, so only
    // the case's properties and format can make the frames differ.
    RunResult plain = RunLaunch(Launch(source, module, size));
    RunResult r = RunLaunch(Launch(source, std::string(c.props) + " " + module, size + c.caps));
    for (const RunResult* run : {&plain, &r}) {
        ASSERT_TRUE(run->exited) << run->error;
        EXPECT_TRUE(run->error.empty()) << run->error;
        ASSERT_EQ(run->frames.size(), 21u);  // 30720 / 1470
        EXPECT_TRUE(run->closed.seen && run->closed.clean);
    }
    // An exact count: a warning repeated for each frame would fail as surely as a missing one.
    EXPECT_EQ(r.warnings.size(), c.warnings);
    for (const std::string& w : r.warnings) EXPECT_NE(w.find("BGRA"), std::string::npos) << w;
    long translucent = 0;
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const Frame& f = r.frames[i];
        EXPECT_EQ(plain.frames[i].format, "BGRx");
        EXPECT_EQ(f.format, c.format) << "frame " << i;
        // Compares two truth values, so a frame that matches where it should differ fails as well.
        EXPECT_EQ(f.sum == plain.frames[i].sum, c.sameColours) << "frame " << i;
        if (c.alpha == AlphaCase::Opaque) {
            EXPECT_TRUE(f.allOpaque) << "frame " << i;
        }
        if (c.alpha == AlphaCase::Clear) {
            // The sky is gone: most of the top rows clear; the dancer, in the
            // centre column, opaque.
            EXPECT_GE(f.topClearPermille, 700) << "frame " << i;
            // 24 of the 240 pixels in the column, a low bound that leaves room for the dancer's
            // movement.
            EXPECT_GE(f.centreOpaque, 240 / 10) << "frame " << i;
            EXPECT_FALSE(f.allOpaque) << "frame " << i;
            translucent += f.translucent;
        }
    }
    // Light added over the sky (the ring, stars, glows) is translucent.
    if (c.alpha == AlphaCase::Clear) {
        // Summed over the 21 frames, so 100 a frame on average and not in each one.
        EXPECT_GT(translucent, 21 * 100) << translucent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downstream, TransparentOutput,
    ::testing::Values(AlphaCase{"BGRA", "transparent=true", ",format=BGRA", "BGRA", AlphaCase::Clear, false, 0},
                      // Downstream that takes both: BGRA first.
                      AlphaCase{"Any", "transparent=true", "", "BGRA", AlphaCase::Clear, false, 0},
                      // Only BGRx: the sky frames, today's, and one warning.
                      AlphaCase{"OnlyBGRx", "transparent=true", ",format=BGRx", "BGRx", AlphaCase::Unread, true, 1},
                      // Opaque output to a downstream that takes BGRA only: alpha 255.
                      AlphaCase{"OpaqueBGRA", "transparent=false", ",format=BGRA", "BGRA", AlphaCase::Opaque, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ElementTest, TransparentChangesBetweenFrames)
{
    // Turned on while playing, the output renegotiates to BGRA; turned off
    // again, back to BGRx and the sky.
    const std::string source = "audiotestsrc num-buffers=30 wave=ticks ! audio/x-raw,rate=44100,channels=2";
    const std::string desc =
        Launch(source, "name=vis module=\"" + builtModule + "\"", "video/x-raw,width=320,height=240");
    // The untouched run gives the sums that the frames outside the transparent stretch must have.
    RunResult plain = RunLaunch(desc);
    constexpr int on = 5, off = 12;
    RunResult r = RunLaunch(desc, [](GstElement* pipeline, int n) {
        if (n != on && n != off) return;
        GstElement* vis = gst_bin_get_by_name(GST_BIN(pipeline), "vis");
        // True at frame 5 and false at frame 12, so one line does both changes.
        g_object_set(vis, "transparent", n == on, nullptr);
        gst_object_unref(vis);
    });
    ASSERT_TRUE(plain.exited && r.exited) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.frames.size(), 21u);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.closed.seen && r.closed.clean);
    // As with the look: the two frames after a change may be drawn already.
    for (std::size_t i = 0; i < 21; ++i) {
        const Frame& f = r.frames[i];
        // Frames 0 to 5 and 15 to 20 must be BGRx, and 8 to 12 BGRA; 6, 7, 13 and 14 are left out
        // because either format may come there. The equal sums after 15 also show that the
        // transparent stretch does not disturb the frames that follow it.
        if (i <= on || i >= off + 3) {
            EXPECT_EQ(f.format, "BGRx") << "frame " << i;
            EXPECT_EQ(f.sum, plain.frames[i].sum) << "frame " << i;
        } else if (i >= on + 3 && i <= off) {
            EXPECT_EQ(f.format, "BGRA") << "frame " << i;
            EXPECT_GE(f.topClearPermille, 700) << "frame " << i;
            EXPECT_GE(f.centreOpaque, 240 / 10) << "frame " << i;
        }
    }
}

TEST_F(ElementTest, LaunchWritesTransparentPngs)
{
    // What a user types: RGBA PNG frames through videoconvert (pngenc takes
    // no BGRA).
    const std::string dir = Scratch("png");
    std::string env = std::string("GST_PLUGIN_PATH='") + TVL_GST_PLUGIN_DIR + "' GST_REGISTRY='" + TVL_BINARY_DIR +
                      "/gst-registry.bin' ";
    if (*TVL_SANITIZER_PRELOAD)
        env += std::string("LD_PRELOAD='") + TVL_SANITIZER_PRELOAD + "' ASAN_OPTIONS=detect_leaks=0 ";
    const std::string command = env +
                                "gst-launch-1.0 -q audiotestsrc num-buffers=15 wave=ticks ! tovalunevis "
                                "transparent=true module='" +
                                builtModule +
                                "' ! video/x-raw,format=BGRA,width=320,height=240 ! videoconvert ! pngenc ! "
                                "multifilesink location='" +
                                dir + "/frame-%05d.png'";
    ASSERT_EQ(RunProgram(command), 0) << command;
    // The directory was emptied by Scratch, so only this run's files are counted.
    int frames = 0;
    // multifilesink numbers its files from 0, and the first number without a readable file ends
    // the loop, leaving frames as the count.
    for (;; ++frames) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", frames);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, (dir + name).c_str())) break;
        // After the first read call the format describes the file itself, so this has to be
        // checked before the next line replaces it with the format wanted for the pixels.
        EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA) << name;
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << name;
        ASSERT_EQ(image.width, 320u);
        // Alpha reads only byte 3 of each pixel, which is the alpha in RGBA as well as in BGRA.
        const AlphaStats a = Alpha(pixels.data(), 320, 240, 320 * 4);
        EXPECT_GE(a.topClearPermille, 700) << name;
        EXPECT_GE(a.centreOpaque, 240 / 10) << name;
        // Asked of each frame here, while the test of the raw output asks for an average.
        EXPECT_GT(a.translucent, 100) << name;
    }
    EXPECT_EQ(frames, 11);  // 15360 / 1470, the last part-frame too
}

}  // namespace
