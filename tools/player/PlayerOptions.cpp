/*
 * Turns the command line into one PlayerOptions and rejects what does not fit together.
 * ParsePlayerOptions walks argv once, splits "--name=value" words, hands each value to a small
 * range-checking parser and stores the result. The rules that involve several options run after
 * the walk, because options may come in any order. The value parsers keep no state and write their
 * outputs only on success, so a default survives a rejected value. The "Given" flags record what
 * the user really typed, apart from the defaults.
 */
#include "tools/player/PlayerOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tvlplayer {

// Accepts a decimal number within lo..hi, both ends included, and leaves `out` alone otherwise.
// strtol skips leading blanks and takes a sign, so " 5" and "+5" pass, while "5 " and "5k" fail
// because `end` stops short of the text's end.
bool ParseLong(const std::string& text, long lo, long hi, long& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error left there
    // would reject a good number.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // All of it: a NUL inside (from a file) ends the C string early.
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The same contract as ParseLong, for fractions. "1e999" fails through errno.
bool ParseDouble(const std::string& text, double lo, double hi, double& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The isfinite test is needed for "nan": a NaN compares false with both lo and hi, so the
    // range test alone would let it through.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Splits at the first x of either case and parses both halves in full: "1280x720" gives 1280 and
// 720, while "1280x" fails on the empty second half and "1x2x3" on the leftover "x3".
bool ParseSize(const std::string& text, int& w, int& h)
{
    std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long a, b;
    // Both halves go to locals first, so a good width with a bad height changes neither output.
    // The limits differ: 7680 for the width, 4320 for the height.
    if (!ParseLong(text.substr(0, x), 16, 7680, a) || !ParseLong(text.substr(x + 1), 16, 4320, b)) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// The match is exact and case-sensitive, so "Classic" is refused and `look` keeps its value.
bool ParseLook(const std::string& text, int& look)
{
    if (text == "proportional") {
        look = lookProportional;
        return true;
    }
    if (text == "classic") {
        look = lookClassic;
        return true;
    }
    return false;
}

// Any number other than lookClassic reads as "proportional", so the result is never null.
const char* LookName(int look) { return look == lookClassic ? "classic" : "proportional"; }

// Returns a string literal, which the caller must not free. The defaults and ranges in it are
// plain text, not taken from PlayerOptions or the checks in ParsePlayerOptions, so a change there
// has to be made here too.
const char* PlayerUsage()
{
    return "Usage: tovalune-player [OPTIONS] [FILE...]\n"
           "Shows the Tovalune visualization with music, in a window or rendered offline.\n"
           "Without FILE the built-in demo track plays. Files play in order at the\n"
           "highest of their rates: anything FFmpeg reads (WAV, FLAC, Vorbis, Opus,\n"
           "MP3, M4A/AAC, WMA, a video's sound track), decoded as it plays.\n"
           "\n"
           "Output (default: a window with the sound playing):\n"
           "  --video FILE.mp4     render to a video with the audio: .mp4, .mkv or .mov\n"
           "                       (H.264 + AAC), or .webm (VP9 + Opus)\n"
           "  --transparent        draw the stage without its sky, with alpha: RGBA PNG\n"
           "                       frames, or a .mov (ProRes 4444 + AAC) or .webm (VP9\n"
           "                       with alpha + Opus) video; not in the window\n"
           "  --codec NAME         h264, hevc, vp9 or av1 (where FFmpeg has the encoder)\n"
           "  --crf N              constant quality (lower is better; default 20 for h264)\n"
           "  --encoder-preset P   the encoder's speed preset (x264: ultrafast..veryslow)\n"
           "  --out DIR            render numbered PNG frames into DIR\n"
           "  --overwrite          let --video replace a file, --out the frames of an\n"
           "                       earlier render (once the new render has succeeded)\n"
           "  --png-level N        PNG compression 0..9 (default 3)\n"
           "  --capture [DEVICE]   visualize live audio from a capture device (window only);\n"
           "                       default: the monitor of the default output, if offered\n"
           "  --list-devices       list the audio capture devices\n"
           "\n"
           "Rendering:\n"
           "  --preset N           preset 0..4 (keys 1..5 in the window; default 4)\n"
           "  --look LOOK          proportional (default: the same picture at every size\n"
           "                       and shape, sharp at 4K) or classic (the module's own\n"
           "                       frames, as every media player gets them; L in the window)\n"
           "  --size WxH           frame size (default 1920x1080) or window size (1280x720)\n"
           "  --fullscreen         start the window fullscreen\n"
           "  --fps N              frames per second offline (default 30)\n"
           "  --start SECONDS      start at this media time\n"
           "  --duration SECONDS   render this much (default: to the end)\n"
           "  --frames N           render exactly N frames\n"
           "  --gain DB            add DB decibels to the spectrum\n"
           "  --latency MS         let the picture follow the sound MS milliseconds later\n"
           "                       (in the window and offline)\n"
           "  --timing             report the visualization's and the encoder's speed\n"
           "  --threads N          PNG writers and colour conversion threads offline\n"
           "                       (default: one per processor, at most 8; same files)\n"
           "  --module PATH        use this visualization module once (the registry is\n"
           "                       left as it is)\n"
           "\n"
           "Information:\n"
           "  --list               registered visualizations, their presets, and the\n"
           "                       module file the player uses\n"
           "  --help, --version\n"
           "\n"
           "Window keys: 1-5 preset, L look, F or Alt+Enter fullscreen, Space pause/resume,\n"
           "S stop, Left/Right seek 5 s, Ctrl+S screenshot, Q or Esc quit.\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/tovalune/player.conf (key = value; window-preset,\n"
           "render-preset, look, capture-device, window-size, fullscreen, gain, latency);\n"
           "options win.\n"
           "Exit codes: 0 done, 1 failure, 2 usage error, 129/130/143 interrupted.\n";
}

// Stops at the first bad argument with `error` set, and `o` then holds only what came before it,
// so it should not be used after a failure. A repeated option overwrites its earlier value, while
// file names add up. --help and --version only set flags: parsing goes on, and a later mistake
// still fails the call.
bool ParsePlayerOptions(int argc, const char* const* argv, PlayerOptions& o, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier use of the same object remains.
    o = PlayerOptions{};
    bool endOfOptions = false;
    // argv[0] is the program's name and is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty word count as files, and so does everything after "--". That is
        // how a file named "-intro.wav" can be given: "-- -intro.wav".
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string value;
        std::size_t eq = arg.find('=');
        bool inlineValue = false;
        // Only the first '=' splits, so "--video=a=b.mp4" gives the name "--video" and the value
        // "a=b.mp4". Single-dash words are not split: "-h=1" stays whole and ends as an unknown
        // option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Takes the value after '=' or else the next word, moving `i` past it so that the loop
        // does not read it again. The next word is taken even when it begins with '-', which is
        // what lets "--gain -6" and "--latency -50" work.
        auto needValue = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Returns false every time, so a branch can set the message and leave in one statement. By
        // now `arg` is cut at '=', so the message names the option alone.
        auto bad = [&](const std::string& v, const char* what) {
            error = "bad value for " + arg + ": '" + v + "' (" + what + ")";
            return false;
        };
        // Refuses "--help=yes" and the like, where the value would otherwise be dropped silently.
        auto noValue = [&]() {
            if (inlineValue) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        long n = 0;
        double d = 0;
        if (arg == "--help" || arg == "-h") {
            if (!noValue()) return false;
            o.help = true;
        } else if (arg == "--version") {
            if (!noValue()) return false;
            o.version = true;
        } else if (arg == "--list") {
            if (!noValue()) return false;
            o.list = true;
        } else if (arg == "--list-devices") {
            if (!noValue()) return false;
            o.listDevices = true;
        } else if (arg == "--overwrite") {
            if (!noValue()) return false;
            o.overwrite = true;
        } else if (arg == "--transparent") {
            if (!noValue()) return false;
            o.transparent = true;
        } else if (arg == "--fullscreen") {
            if (!noValue()) return false;
            // The second flag keeps an explicit --fullscreen apart from the default, for the
            // settings file that fills in only what was left open.
            o.fullscreen = o.fullscreenGiven = true;
        } else if (arg == "--codec") {
            if (!needValue(v)) return false;
            // Checks the name only. Whether the encoder exists, or suits the container, is not
            // known here.
            if (v != "h264" && v != "hevc" && v != "vp9" && v != "av1") return bad(v, "h264, hevc, vp9 or av1");
            o.codec = v;
        } else if (arg == "--crf") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, 0, 63, n)) return bad(v, "0 to 63");
            o.crf = static_cast<int>(n);
        } else if (arg == "--encoder-preset") {
            if (!needValue(v)) return false;
            // An empty value can arrive as "--encoder-preset=" or as an empty word. It is refused
            // because an empty string in the options means "not given".
            if (v.empty()) return bad(v, "a preset name");
            o.encoderPreset = v;
        } else if (arg == "--png-level") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, 0, 9, n)) return bad(v, "0 to 9");
            o.pngLevel = static_cast<int>(n);
        } else if (arg == "--threads") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, 1, 64, n)) return bad(v, "1 to 64");
            o.threads = static_cast<int>(n);
        } else if (arg == "--timing") {
            if (!noValue()) return false;
            o.timing = true;
        } else if (arg == "--capture") {
            o.capture = true;
            // The device is optional, so the next word is taken only when it does not begin with
            // '-'. "--capture --fullscreen" leaves the device empty, "--capture song.wav" takes
            // song.wav as the device and not as a file, and a device name beginning with '-' needs
            // the "--capture=NAME" form.
            if (inlineValue) {
                o.captureDevice = value;
            } else if (i + 1 < argc && argv[i + 1][0] != '-') {
                o.captureDevice = argv[++i];
            }
        } else if (arg == "--module") {
            if (!needValue(v)) return false;
            if (v.empty()) return bad(v, "a path");
            o.modulePath = v;
        } else if (arg == "--video") {
            if (!needValue(v)) return false;
            if (v.empty()) return bad(v, "a file name");
            o.videoPath = v;
        } else if (arg == "--out") {
            if (!needValue(v)) return false;
            if (v.empty()) return bad(v, "a folder");
            o.outDir = v;
        } else if (arg == "--fps") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, 1, 240, n)) return bad(v, "1 to 240");
            o.fps = static_cast<int>(n);
        } else if (arg == "--size") {
            if (!needValue(v)) return false;
            // The options' width and height can be passed straight in, because ParseSize writes
            // them only when both are good. Odd sizes pass here, since --video may still follow.
            if (!ParseSize(v, o.width, o.height)) return bad(v, "WxH, 16x16 to 7680x4320");
            o.sizeGiven = true;
        } else if (arg == "--preset") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, 0, 4, n)) return bad(v, "0 to 4");
            o.preset = static_cast<int>(n);
        } else if (arg == "--look") {
            if (!needValue(v)) return false;
            if (!ParseLook(v, o.look)) return bad(v, "proportional or classic");
            o.lookGiven = true;
        } else if (arg == "--start") {
            if (!needValue(v)) return false;
            if (!ParseDouble(v, 0.0, 1e6, d)) return bad(v, "seconds, 0 or more");
            o.start = d;
        } else if (arg == "--duration") {
            if (!needValue(v)) return false;
            // The parser's range includes its ends, so zero needs a test of its own. The default
            // of -1 cannot be typed, which keeps it free to mean "to the end".
            if (!ParseDouble(v, 0.0, 1e6, d) || d <= 0.0) return bad(v, "seconds, more than 0");
            o.duration = d;
        } else if (arg == "--frames") {
            if (!needValue(v)) return false;
            // The upper limit fits a 32-bit long, so the check holds on platforms where long is
            // that small.
            if (!ParseLong(v, 1, 100000000, n)) return bad(v, "1 or more");
            o.frames = n;
        } else if (arg == "--gain") {
            if (!needValue(v)) return false;
            if (!ParseDouble(v, -60.0, 60.0, d)) return bad(v, "decibels, -60 to 60");
            o.gainDb = static_cast<float>(d);
            o.gainGiven = true;
        } else if (arg == "--latency") {
            if (!needValue(v)) return false;
            if (!ParseLong(v, -2000, 2000, n)) return bad(v, "milliseconds, -2000 to 2000");
            o.latencyMs = static_cast<int>(n);
            o.latencyGiven = true;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    // From here on the complete set of options is checked. Files and --capture are both sound
    // sources, and the window is the only place for live sound, so the clashes are refused before
    // anything is opened.
    if (o.capture && o.Offline()) {
        error = "--capture shows live audio in the window; it cannot be combined with --video or --out";
        return false;
    }
    if (o.transparent && !o.Offline()) {
        error = "--transparent needs --out or --video: the window has nothing behind it to show through";
        return false;
    }
    if (o.capture && !o.files.empty()) {
        error = "--capture takes no audio files";
        return false;
    }
    // PNG frames have no such limit: 1281x720 passes with --out and fails as soon as --video is
    // given. The default 1920x1080 is even, so only a typed --size can fail here.
    if (!o.videoPath.empty() && (o.width % 2 != 0 || o.height % 2 != 0)) {
        error = "bad value for --size: the video needs an even width and height";
        return false;
    }
    return true;
}

}  // namespace tvlplayer
