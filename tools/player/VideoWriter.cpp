#include "tools/player/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// In sanitizer builds (of the player and of its tests): what the encoder and
// the desktop bus libraries keep until exit is theirs, not a leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\nleak:libdbus-1.so\n";
}
#endif

namespace tvlplayer {

namespace {

std::string AvError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// FFmpeg's and the encoders' own words for the last error, kept for our
// one message instead of printed.
std::mutex logMutex;
// Shared by the whole process, since FFmpeg has one log callback and may call it from its
// encoders' threads. Only the latest error is kept.
std::string lastLog;

void KeepErrors(void*, int level, const char* format, va_list args)
{
    // FFmpeg's levels grow as messages get less serious, so this drops warnings and information.
    if (level > AV_LOG_ERROR) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::lock_guard<std::mutex> lock(logMutex);
    lastLog = text;
}

// Taking the message also clears it, so an old one is not attached to a later failure.
std::string TakeLastLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    std::string text;
    text.swap(lastLog);
    return text;
}

// What an encoder call's failure means to a user; out of memory said
// plainly (x264 reports it only in its log, as a failed malloc).
std::string Failure(const std::string& what, int code)
{
    std::string detail = TakeLastLog();
    bool memory = code == AVERROR(ENOMEM) || detail.find("malloc") != std::string::npos ||
                  detail.find("alloc") != std::string::npos || detail.find("memory") != std::string::npos;
    // A full disk with nothing logged reads "cannot write (No space left on device)"; a logged
    // message follows the code's text after a colon.
    std::string text = what + " (" + AvError(code) + (detail.empty() ? "" : ": " + detail) + ")";
    return memory ? "out of memory: " + text : text;
}

std::string Extension(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
    // "/a/clip.MP4" gives "mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The encoders tried for a codec, best first.
std::vector<const char*> EncodersFor(const std::string& codec)
{
    // These are FFmpeg's own encoder names. An empty list marks an unknown codec, which
    // CheckVideoChoice relies on.
    if (codec == "h264") return {"libx264"};
    if (codec == "hevc") return {"libx265"};
    if (codec == "vp9") return {"libvpx-vp9"};
    if (codec == "av1") return {"libaom-av1", "libsvtav1", "librav1e"};
    return {};
}

constexpr const char* alphaVideos = ".mov (ProRes 4444) or .webm (VP9)";

std::string DefaultCodec(const std::string& path) { return Extension(path) == "webm" ? "vp9" : "h264"; }

const AVCodec* FindVideoEncoder(const std::string& codec)
{
    // The first encoder that this FFmpeg build contains wins.
    for (const char* name : EncodersFor(codec))
        if (const AVCodec* c = avcodec_find_encoder_by_name(name)) return c;
    return nullptr;
}

int CrfLimit(const std::string& codec) { return codec == "h264" || codec == "hevc" ? 51 : 63; }

// The encoder's own rate when it takes the input's, else the nearest of the
// usual rates it offers (a 192 toneHz master becomes 48 toneHz, 176.4 toneHz 44.1 toneHz).
int AudioRateFor(const AVCodec* codec, int inputRate)
{
    const int* rates = codec->supported_samplerates;
    // No list means that the encoder states no restriction.
    if (!rates) return inputRate;
    auto offered = [&](int r) {
        for (const int* p = rates; *p; ++p)
            if (*p == r) return true;
        return false;
    };
    if (offered(inputRate)) return inputRate;
    // 88200 is a multiple of 11025 and goes to 44100; 96000 is not and goes to 48000.
    const int preferred = inputRate % 11025 == 0 ? 44100 : 48000;
    if (offered(preferred)) return preferred;
    if (offered(48000)) return 48000;
    return rates[0];
}

int WritePacket(void* opaque,
#if LIBAVFORMAT_VERSION_MAJOR >= 61
                const uint8_t* buf,
#else
                uint8_t* buf,
#endif
                int size)
{
    // The muxer's output callback: FFmpeg expects the byte count or a negative error code. A
    // partial write is carried on until the whole block is out.
    TempFile* file = static_cast<TempFile*>(opaque);
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
        ssize_t n = ::write(file->Fd(), buf, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(ENOSPC);
        buf += n;
        left -= static_cast<std::size_t>(n);
    }
    return size;
}

// Needed because muxers such as MP4's go back to fill in sizes that were not known when they wrote
// the header.
int64_t SeekFile(void* opaque, int64_t offset, int whence)
{
    TempFile* file = static_cast<TempFile*>(opaque);
    // A question about the file's size, answered without moving the position.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(file->Fd(), &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag of FFmpeg's that lseek does not know, so it is masked out.
    off_t at = ::lseek(file->Fd(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// What of an x264 preset decides its memory: sub-pixel search keeps three
// interpolated copies beside each reconstructed frame; each reference, each
// look-ahead and each B-frame holds a frame.
struct PresetShape {
    const char* name;
    bool subpel;
    int refs, lookahead, bframes;
};

const PresetShape& ShapeOf(const std::string& preset)
{
    static const PresetShape shapes[] = {
        {"ultrafast", false, 1, 0, 0}, {"superfast", true, 1, 0, 3}, {"veryfast", true, 1, 10, 3},
        {"faster", true, 2, 20, 3},    {"fast", true, 2, 30, 3},     {"medium", true, 3, 40, 3},
        {"slow", true, 5, 50, 3},      {"slower", true, 8, 60, 8},   {"veryslow", true, 16, 60, 8},
        {"placebo", true, 16, 60, 16},
    };
    for (const PresetShape& shape : shapes)
        if (preset == shape.name) return shape;
    return shapes[5];  // x264 refuses a name it does not know; until then, its default
}

std::string X264Params(const X264Plan& plan)
{
    std::string params;
    auto add = [&](const std::string& item) { params += (params.empty() ? "" : ":") + item; };
    if (plan.lookahead >= 0) add("rc-lookahead=" + std::to_string(plan.lookahead));
    if (plan.bframes >= 0) add("bframes=" + std::to_string(plan.bframes));
    if (plan.slicedThreads) add("sliced-threads=1");
    if (plan.entropyAndDeblock) add("cabac=1:deblock=0,0");
    return params;
}

}  // namespace

std::string DescribeX264Plan(const X264Plan& plan)
{
    std::string text = plan.preset + (plan.entropyAndDeblock ? " with CABAC and deblocking" : "");
    if (plan.threads == 0)
        text += ", x264's threads";
    else
        text += ", " + std::to_string(plan.threads) + (plan.slicedThreads ? " sliced threads" : " frame threads");
    if (plan.lookahead >= 0) text += ", rc-lookahead " + std::to_string(plan.lookahead);
    if (plan.bframes == 0) text += ", no B-frames";
    return text;
}

long long X264Memory(const X264Plan& plan, int width, int height)
{
    const PresetShape& shape = ShapeOf(plan.preset);
    // x264 pads every plane by 32 pixels on each side of the macroblock-aligned picture.
    const double pixels = static_cast<double>(((width + 15) & ~15) + 64) * (((height + 15) & ~15) + 64);
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int threads = plan.threads > 0 ? plan.threads : processors * 3 / 2;
    const int frameThreads = plan.slicedThreads ? 1 : threads;
    const int lookahead = plan.lookahead >= 0 ? plan.lookahead : shape.lookahead;
    const int bframes = plan.bframes >= 0 ? plan.bframes : shape.bframes;
    // With frame threads x264 also keeps bframes + 1 frames to hand them over in step.
    const int waiting = lookahead + bframes + (frameThreads > 1 ? bframes + 1 : 0);
    // Bytes a padded pixel, measured from 1920x1080 to 7680x4320: the fixed
    // part (the frames being coded and referred to, their look-ahead
    // copies; with sub-pixel search one frame thread holds more than the
    // first of several), each frame thread, each waiting frame, each
    // further reference; sliced threads add only their rows' scratch.
    const double fixed = !shape.subpel ? 8.0 : frameThreads > 1 ? 3.5 : 11.5;
    const double perThread = shape.subpel ? 8.0 : 5.0;
    const double perRef = shape.subpel ? 4.5 : 1.7;
    const double perWaiting = 2.8;
    const double sliced = plan.slicedThreads ? 0.4 : 0.0;
    const double perPixel =
        fixed + perThread * frameThreads + perRef * (shape.refs - 1) + perWaiting * waiting + sliced;
    // And whatever the size, the threads' own scratch (some 6.4 MB a frame
    // thread, 2.4 MB a sliced one) and 3 MB of tables.
    const double perThreadScratch = frameThreads > 1 ? 6.4 : 2.4;
    const double scratch = (perThreadScratch * threads + 3.0) * (1 << 20);
    return static_cast<long long>(perPixel * pixels + scratch);
}

X264Plan PlanX264(int width, int height, const std::string& preset, int processors, long long budget)
{
    const long pixels = static_cast<long>(width) * height;
    const int cap = std::clamp(processors, 1, 16);
    auto fits = [&](X264Plan& plan) {
        plan.memory = X264Memory(plan, width, height);
        return plan.memory <= budget;
    };
    // Frame threads, the fastest form, while enough of them fit: up to
    // 1920x1080 the preset's own look-ahead and B-frames with one thread a
    // processor (x264's own choice, 1.5 a processor, is too many beside the
    // drawing and the conversion), at least 4; above, a short look-ahead
    // and no B-frames (with them x264 encodes 4K at half the speed for a
    // file some 14 % smaller), at most 6 frame threads (more were no faster
    // at 3840x2160), at least 4 (or one a processor). Else sliced threads,
    // which share one frame: one a processor (at most 16), fewer while
    // their scratch passes the budget, without
    // look-ahead or B-frames up to 1920x1080 (each look-ahead frame costs
    // more than a thread there), with a look-ahead of 2 above while it fits.
    // Our default preset is veryfast up to 1920x1080 and superfast above
    // (about 1.5 times veryfast's speed at 3840x2160; without mb-tree its
    // files are larger at the same crf, and closer to the frames), and
    // where even its leanest form passes the budget, ultrafast with CABAC
    // and the deblocking filter kept (no sub-pixel search: no interpolated
    // copies of the frames).
    const bool hd = pixels <= 1920L * 1080;
    std::vector<X264Plan> tries;
    if (preset.empty()) {
        tries.push_back(X264Plan{hd ? "veryfast" : "superfast"});
        tries.push_back(X264Plan{"ultrafast"});
        tries.back().entropyAndDeblock = true;
    } else {
        tries.push_back(X264Plan{preset});
    }
    for (X264Plan& t : tries) {
        t.slicedThreads = false;
        t.lookahead = hd ? -1 : 2;
        t.bframes = hd ? -1 : 0;
        const int most = hd ? cap : std::min(cap, 6);
        for (t.threads = most; t.threads >= std::min(cap, 4); --t.threads)
            if (fits(t)) return t;
        t.slicedThreads = true;
        t.bframes = 0;
        for (t.lookahead = hd ? 0 : 2; t.lookahead >= 0; t.lookahead -= 2)
            for (t.threads = cap; t.threads >= std::min(cap, 2); --t.threads)
                if (fits(t)) return t;
        t.lookahead = 0;
    }
    // Nothing fits: the leanest form there is, with threads enough to keep
    // up (each adds only its scratch).
    X264Plan& leanest = tries.back();
    leanest.threads = cap;
    fits(leanest);
    return leanest;
}

VideoPipelinePlan PlanVideoPipeline(int width, int height)
{
    // A second frame lets the visualization draw while the last frame is
    // converted; it pays only where drawing and converting together take
    // longer than the encoder (above 1920x1080 up to 3840x2160, measured).
    // Elsewhere the one frame is converted as soon as it is drawn and the
    // memory goes to the encoder. A second picture keeps the encoder busy
    // while the next is converted (some 10 % of its time at 5120x2880); at
    // 7680x4320 it would cost 50 MB that the render does not have.
    const long pixels = static_cast<long>(width) * height;
    return VideoPipelinePlan{pixels > 1920L * 1080 && pixels <= 3840L * 2160 ? 2 : 1, pixels <= 5120L * 2880 ? 2 : 1};
}

namespace {

// The width of the picture the proportional look frames a size by (the
// 16:9 picture of its height, or one some 1.3 times as wide as a tall frame
// is high): its art sets grow with it.
double LookReferenceWidth(int width, int height)
{
    return std::min(height * 16.0 / 9.0, std::max(static_cast<double>(width), 1.3 * height));
}

}  // namespace

long long RenderMemoryBudget(int width, int height)
{
    const long pixels = static_cast<long>(width) * height;
    return pixels <= 1920L * 1080 && LookReferenceWidth(width, height) <= 1920.0 ? 195LL << 20 : 1000LL << 20;
}

long long RenderMemoryBesideEncoder(int width, int height)
{
    // The program, its libraries and the module with its artwork at
    // 1920x1080 (measured: some 100 MB); the larger art sets of the
    // proportional look, read as the picture grows to 3840 wide (some
    // 175 MB more); and a pixel's bytes: the module's back buffer (4, and
    // as much again kept as a margin: giving it to x264 made no size
    // faster), the frames (4) and pictures (1.5) in flight.
    const double sets = 175.0 * std::clamp((LookReferenceWidth(width, height) - 1920.0) / 1920.0, 0.0, 1.0);
    const VideoPipelinePlan p = PlanVideoPipeline(width, height);
    const double perPixel = 8.0 + 4.0 * p.frames + 1.5 * p.pictures;
    return static_cast<long long>((100.0 + sets) * (1 << 20) + perPixel * width * height);
}

long long DefaultEncoderMemory(int width, int height)
{
    return std::max(0LL, RenderMemoryBudget(width, height) - RenderMemoryBesideEncoder(width, height));
}

const char* ContainerForPath(const std::string& path)
{
    // The names returned are FFmpeg's muxer names, hence "matroska" for .mkv; null means an
    // extension that is not supported.
    std::string ext = Extension(path);
    if (ext == "mp4") return "mp4";
    if (ext == "mkv") return "matroska";
    if (ext == "mov") return "mov";
    if (ext == "webm") return "webm";
    return nullptr;
}

// One side over its limit is enough: 1024x576 is not HD, but 800x600 is, because 600 exceeds 576.
// Open picks the colour matrix and the colour tags by this.
bool IsHdSize(int width, int height) { return width > 1024 || height > 576; }

bool CheckVideoChoice(const std::string& path, const VideoSettings& s, std::string& error)
{
    const char* container = ContainerForPath(path);
    if (!container) {
        error = path + ": the video must be .mp4, .mkv, .mov or .webm";
        return false;
    }
    if (s.alpha) {
        const std::string ext = Extension(path);
        if (ext != "mov" && ext != "webm") {
            error = std::string("--transparent needs a video that carries alpha: ") + alphaVideos + "; not ." + ext;
            return false;
        }
        if (ext == "mov" && !s.codec.empty()) {
            error = "--codec " + s.codec + " cannot carry alpha; --transparent writes ProRes 4444 into a .mov";
            return false;
        }
        if (ext == "webm" && !s.codec.empty() && s.codec != "vp9") {
            error = "--codec " + s.codec + " cannot carry alpha; --transparent writes VP9 with alpha into a .webm";
            return false;
        }
        if (ext == "mov") {
            if (s.crf >= 0 || !s.encoderPreset.empty()) {
                error = std::string(s.crf >= 0 ? "--crf" : "--encoder-preset") +
                        " does not apply to ProRes 4444 (the .mov of --transparent)";
                return false;
            }
            if (!avcodec_find_encoder_by_name("prores_ks")) {
                error = "this FFmpeg build has no ProRes 4444 encoder (prores_ks)";
                return false;
            }
            return true;
        }
    }
    std::string codec = s.codec.empty() ? DefaultCodec(path) : s.codec;
    if (EncodersFor(codec).empty()) {
        error = "bad value for --codec: '" + codec + "' (h264, hevc, vp9 or av1)";
        return false;
    }
    const AVCodec* vc = FindVideoEncoder(codec);
    if (!vc) {
        error = "this FFmpeg build has no " + codec + " encoder (" + EncodersFor(codec).front() + ")";
        return false;
    }
    const AVOutputFormat* of = av_guess_format(container, nullptr, nullptr);
    if (!of || avformat_query_codec(of, vc->id, FF_COMPLIANCE_NORMAL) != 1) {
        error = path + ": a ." + Extension(path) + " file cannot hold " + codec + " video";
        return false;
    }
    if (s.crf > CrfLimit(codec)) {
        error = "bad value for --crf: " + std::to_string(s.crf) + " (0 to " + std::to_string(CrfLimit(codec)) +
                " for " + codec + ")";
        return false;
    }
    return true;
}

VideoPicture::~VideoPicture() { av_frame_free(&frame); }

AVPixelFormat PixelFormatFor(YuvLayout layout)
{
    switch (layout) {
    case YuvLayout::yuva420: return AV_PIX_FMT_YUVA420P;
    case YuvLayout::yuva444p10: return AV_PIX_FMT_YUVA444P10LE;
    case YuvLayout::yuv420: break;
    }
    return AV_PIX_FMT_YUV420P;
}

bool VideoPicture::Allocate(int w, int h, YuvLayout l)
{
    if (!frame) frame = av_frame_alloc();
    if (!frame) return false;
    av_frame_unref(frame);
    layout = l;
    frame->format = PixelFormatFor(l);
    frame->width = w;
    frame->height = h;
    return av_frame_get_buffer(frame, 0) >= 0;
}

YuvPlanes VideoPicture::Planes() const
{
    if (!frame) return {};
    YuvPlanes planes{frame->data[0],     frame->data[1],     frame->data[2],
                     frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    planes.layout = layout;
    if (layout != YuvLayout::yuv420) {
        planes.a = frame->data[3];
        planes.aStride = frame->linesize[3];
    }
    return planes;
}

VideoWriter::~VideoWriter()
{
    // A context still present means that Finish has not completed, so the partial file is removed.
    if (format) Abort();
}

void VideoWriter::Cleanup()
{
    std::string ignored;
    StopAudio(ignored);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&ownPicture.frame);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    av_packet_free(&audioPacket);
    converter.reset();
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    if (format) {
        format->pb = nullptr;
        avformat_free_context(format);
        format = nullptr;
    }
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

void VideoWriter::Abort()
{
    Cleanup();
    file.Discard();
}

bool VideoWriter::Open(const std::string& target, int w, int h, int fps, int sampleRate, std::string& error)
{
    VideoSettings s;
    s.width = w;
    s.height = h;
    s.fps = fps;
    s.sampleRate = sampleRate;
    return Open(target, s, error);
}

bool VideoWriter::Open(const std::string& target, const VideoSettings& s, std::string& error)
{
    // Failures come back as codes and get one message from us.
    av_log_set_callback(KeepErrors);
    TakeLastLog();
    Abort();
    path = target;
    width = s.width;
    height = s.height;
    inputRate = s.sampleRate;
    videoPts = audioPts = 0;
    encoderSettings.clear();
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        Abort();
        return false;
    };
    if (!CheckVideoChoice(target, s, error)) return false;
    const char* container = ContainerForPath(target);
    const bool webm = std::strcmp(container, "webm") == 0;
    const bool prores = s.alpha && !webm;
    const std::string codecName = prores ? "prores" : s.codec.empty() ? DefaultCodec(target) : s.codec;
    layout = !s.alpha ? YuvLayout::yuv420 : prores ? YuvLayout::yuva444p10 : YuvLayout::yuva420;

    int rc = avformat_alloc_output_context2(&format, nullptr, container, nullptr);
    if (rc < 0 || !format) return fail(Failure("cannot make the file", rc));

    const AVCodec* vc = prores ? avcodec_find_encoder_by_name("prores_ks") : FindVideoEncoder(codecName);
    if (!vc) return fail("no " + codecName + " encoder");
    videoCodecName = vc->name;
    videoStream = avformat_new_stream(format, nullptr);
    video = avcodec_alloc_context3(vc);
    if (!videoStream || !video) return fail("out of memory");
    video->width = width;
    video->height = height;
    video->time_base = AVRational{1, s.fps};
    video->framerate = AVRational{s.fps, 1};
    video->pix_fmt = PixelFormatFor(layout);
    video->gop_size = s.fps * 2;
    // Tagged as converted, so players show the colours as drawn.
    const bool hd = IsHdSize(width, height);
    video->color_range = AVCOL_RANGE_MPEG;
    video->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    video->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    video->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* opts = nullptr;
    const bool x26x = videoCodecName == "libx264" || videoCodecName == "libx265";
    const int crf = s.crf >= 0 ? s.crf : codecName == "h264" ? 20 : codecName == "hevc" ? 24 : 32;
    if (!prores) av_dict_set(&opts, "crf", std::to_string(crf).c_str(), 0);
    if (videoCodecName == "libx265") av_dict_set(&opts, "x265-params", "log-level=none", 0);
    if (videoCodecName == "libx264") {
        const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const long long budget = s.encoderMemory > 0 ? s.encoderMemory : DefaultEncoderMemory(width, height);
        const X264Plan plan = PlanX264(width, height, s.encoderPreset, processors, budget);
        av_dict_set(&opts, "preset", plan.preset.c_str(), 0);
        video->thread_count = plan.threads;
        const std::string params = X264Params(plan);
        if (!params.empty()) av_dict_set(&opts, "x264-params", params.c_str(), 0);
        encoderSettings = DescribeX264Plan(plan);
    } else if (x26x) {
        av_dict_set(&opts, "preset", s.encoderPreset.empty() ? "veryfast" : s.encoderPreset.c_str(), 0);
        // One thread a processor, at most 16; above 1920x1080 the frame
        // threads share a budget of six 3840x2160 frames.
        const long pixels = static_cast<long>(width) * height;
        const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        if (pixels > 1920L * 1080) {
            const long budget = 6L * 3840 * 2160;
            video->thread_count = static_cast<int>(std::clamp<long>(budget / pixels, 1, std::min(processors, 16)));
        } else if (pixels > 1280L * 720) {
            video->thread_count = std::min(processors, 16);
        }
    } else if (videoCodecName == "libvpx-vp9") {
        video->bit_rate = 0;  // constant quality
        av_dict_set(&opts, "deadline", s.encoderPreset.empty() ? "realtime" : s.encoderPreset.c_str(), 0);
        av_dict_set(&opts, "cpu-used", "8", 0);
        av_dict_set(&opts, "row-mt", "1", 0);
    } else if (prores) {
        // 4444 with a 16-bit alpha channel; Apple's vendor code, which
        // players look for.
        av_dict_set(&opts, "profile", "4444", 0);
        av_dict_set(&opts, "alpha_bits", "16", 0);
        av_dict_set(&opts, "vendor", "apl0", 0);
        // Frames are encoded each on their own, so frame threads scale (a
        // 1920x1080 frame takes one thread some 180 ms), but each holds
        // some 60 MB at that size: six such frames' worth, at least one.
        const long pixels = static_cast<long>(width) * height;
        const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        video->thread_count =
            static_cast<int>(std::clamp<long>(6L * 1920 * 1080 / pixels, 1, std::min(processors, 16)));
    } else if (videoCodecName == "libaom-av1") {
        av_dict_set(&opts, "cpu-used", s.encoderPreset.empty() ? "8" : s.encoderPreset.c_str(), 0);
        av_dict_set(&opts, "usage", "realtime", 0);
        av_dict_set(&opts, "row-mt", "1", 0);
    } else if (videoCodecName == "libsvtav1") {
        av_dict_set(&opts, "preset", s.encoderPreset.empty() ? "12" : s.encoderPreset.c_str(), 0);
    } else if (videoCodecName == "librav1e") {
        av_dict_set(&opts, "speed", s.encoderPreset.empty() ? "10" : s.encoderPreset.c_str(), 0);
        av_dict_set(&opts, "crf", nullptr, 0);
        av_dict_set(&opts, "qp", std::to_string(crf * 4).c_str(), 0);
    }
    errno = 0;
    try {
        rc = avcodec_open2(video, vc, &opts);
    } catch (const std::bad_alloc&) {  // x265 is C++ inside
        rc = AVERROR(ENOMEM);
    }
    // An external encoder's failed allocation comes back as a generic error.
    if (rc == AVERROR_EXTERNAL && errno == ENOMEM) rc = AVERROR(ENOMEM);
    if (rc < 0) {
        av_dict_free(&opts);
        std::string what = "cannot open the video encoder " + videoCodecName;
        if (!s.encoderPreset.empty()) what += " with --encoder-preset " + s.encoderPreset;
        return fail(Failure(what, rc));
    }
    // An option the encoder does not have is left in the dictionary.
    if (AVDictionaryEntry* left = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        std::string what = std::string("the video encoder ") + videoCodecName + " has no option " + left->key;
        av_dict_free(&opts);
        return fail(what);
    }
    av_dict_free(&opts);
    encoderThreads = video->thread_count;
    rc = avcodec_parameters_from_context(videoStream->codecpar, video);
    if (rc < 0) return fail(Failure("cannot set up the video stream", rc));
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;

    if (inputRate > 0) {
        const AVCodec* ac = webm ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder_by_name("aac");
        if (webm && !ac) ac = avcodec_find_encoder(AV_CODEC_ID_OPUS);
        if (!ac) return fail(webm ? "no Opus encoder" : "no AAC encoder");
        audioCodecName = ac->name;
        audioRate = AudioRateFor(ac, inputRate);
        audioStream = avformat_new_stream(format, nullptr);
        audio = avcodec_alloc_context3(ac);
        if (!audioStream || !audio) return fail("out of memory");
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        if (ac->sample_fmts) {
            bool planar = false;
            for (const AVSampleFormat* f = ac->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                planar = planar || *f == AV_SAMPLE_FMT_FLTP;
            if (!planar) audio->sample_fmt = ac->sample_fmts[0];
        }
        audio->sample_rate = audioRate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&audio->ch_layout, &stereo);
        audio->bit_rate = webm ? 160000 : 192000;
        audio->time_base = AVRational{1, audioRate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(audio, ac, nullptr);
        if (rc < 0) return fail(Failure("cannot open the audio encoder " + audioCodecName, rc));
        rc = avcodec_parameters_from_context(audioStream->codecpar, audio);
        if (rc < 0) return fail(Failure("cannot set up the audio stream", rc));
        audioStream->time_base = audio->time_base;
        // Whatever the encoder takes: its rate, its sample layout.
        rc = swr_alloc_set_opts2(&swr, &stereo, audio->sample_fmt, audioRate, &stereo, AV_SAMPLE_FMT_FLT, inputRate, 0,
                                 nullptr);
        if (rc >= 0) rc = swr_init(swr);
        if (rc < 0) return fail(Failure("cannot resample the audio to " + std::to_string(audioRate) + " Hz", rc));
        fifo = av_audio_fifo_alloc(audio->sample_fmt, 2, 4096);
        audioFrame = av_frame_alloc();
        if (!fifo || !audioFrame) return fail("out of memory");
        audioFrame->format = audio->sample_fmt;
        av_channel_layout_copy(&audioFrame->ch_layout, &stereo);
        audioFrame->sample_rate = audioRate;
        audioFrame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
        rc = av_frame_get_buffer(audioFrame, 0);
        if (rc < 0) return fail(Failure("cannot make an audio frame", rc));
    }

    packet = av_packet_alloc();
    if (!packet) return fail("out of memory");
    if (audio) {
        audioPacket = av_packet_alloc();
        if (!audioPacket) return fail("out of memory");
    }
    // Full-range RGB in, the tagged matrix at limited range out.
    matrix = hd ? YuvMatrix::bt709 : YuvMatrix::bt601;
    converter = std::make_unique<YuvConverter>(s.convertThreads);

    if (!file.Create(path, error)) {
        Abort();
        return false;
    }
    const int ioSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioSize));
    if (!buffer) return fail("out of memory");
    io = avio_alloc_context(buffer, ioSize, 1, &file, nullptr, WritePacket, SeekFile);
    if (!io) {
        av_free(buffer);
        return fail("out of memory");
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = avformat_write_header(format, nullptr);
    if (rc < 0) return fail(Failure("cannot write the header", rc));
    if (IoFailed(error)) {
        Abort();
        return false;
    }
    if (audio) {
        audioClosing = audioFailed = false;
        audioError.clear();
        audioThread = std::thread([this] { EncodeAudioQueue(); });
    }
    return true;
}

bool VideoWriter::IoFailed(std::string& error)
{
    // A failed write is remembered in the I/O context while the muxer's call may still report
    // success, so this is asked after the header, after encoding and at the end.
    if (!io || io->error >= 0) return false;
    error = path + ": cannot write (" + AvError(io->error) + ")";
    return true;
}

bool VideoWriter::Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* out, const char* what,
                         std::string& error)
{
    AVPacket* packet = out;
    int rc = avcodec_send_frame(codec, frame);
    if (rc < 0) {
        error = path + ": " + Failure(std::string("the ") + what + " encoder failed", rc);
        return false;
    }
    for (;;) {
        rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            std::lock_guard<std::mutex> lock(muxMutex);
            return !IoFailed(error);
        }
        if (rc < 0) {
            error = path + ": " + Failure(std::string("the ") + what + " encoder failed", rc);
            return false;
        }
        // Without a duration the last picture has no length and players drop it.
        if (packet->duration <= 0 && codec == video) packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        {
            // The muxer puts the two streams' packets in order of time
            // whichever thread hands them in first.
            std::lock_guard<std::mutex> lock(muxMutex);
            rc = av_interleaved_write_frame(format, packet);
        }
        av_packet_unref(packet);
        if (rc < 0) {
            error = path + ": " + Failure("cannot write", rc);
            return false;
        }
    }
}

bool VideoWriter::EncodePicture(AVFrame* picture, std::string& error)
{
    picture->pts = videoPts++;
    picture->color_range = video->color_range;
    picture->color_primaries = video->color_primaries;
    picture->color_trc = video->color_trc;
    picture->colorspace = video->colorspace;
    return Encode(video, videoStream, picture, packet, "video", error);
}

bool VideoWriter::AddVideoFrame(const std::uint32_t* pixels, std::string& error)
{
    if (!format) {
        error = "the video is not open";
        return false;
    }
    // Made with the first frame: a pipeline that converts elsewhere never needs it.
    if (!ownPicture.frame && !ownPicture.Allocate(width, height, layout)) {
        error = path + ": out of memory for a picture";
        return false;
    }
    converter->Convert(pixels, width, height, matrix, ownPicture.Planes());
    return AddPicture(ownPicture, error);
}

bool VideoWriter::AddPicture(VideoPicture& picture, std::string& error)
{
    if (!format) {
        error = "the video is not open";
        return false;
    }
    AVFrame* f = picture.frame;
    if (!f || f->width != width || f->height != height || picture.layout != layout) {
        error = path + ": the picture does not have the video's size and layout";
        return false;
    }
    if (AudioFailed(error)) return false;
    if (!EncodePicture(f, error)) return false;
    // An encoder that keeps the picture gets it; the next one is new.
    if (!av_frame_is_writable(f) && !picture.Allocate(width, height, picture.layout)) {
        error = path + ": out of memory for the next picture";
        return false;
    }
    return true;
}

bool VideoWriter::EncodeAudioFromFifo(bool last, std::string& error)
{
    const int block = audio->frame_size > 0 ? audio->frame_size : 1024;
    const bool smallLast = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    for (;;) {
        int have = av_audio_fifo_size(fifo);
        if (have == 0 || (have < block && !last)) return true;
        int n = std::min(have, block);
        int rc = av_frame_make_writable(audioFrame);
        if (rc < 0) {
            error = path + ": " + Failure("cannot make an audio frame", rc);
            return false;
        }
        audioFrame->nb_samples = (n < block && !smallLast) ? block : n;
        if (n < audioFrame->nb_samples)
            av_samples_set_silence(audioFrame->data, n, audioFrame->nb_samples - n, 2, audio->sample_fmt);
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), n) != n) {
            error = path + ": cannot buffer the audio";
            return false;
        }
        audioFrame->pts = audioPts;
        audioPts += audioFrame->nb_samples;
        if (!Encode(audio, audioStream, audioFrame, audioPacket, "audio", error)) return false;
    }
}

bool VideoWriter::AddAudio(const float* samples, std::size_t frames, std::string& error)
{
    if (!audio) return true;
    if (!format) {
        error = "the video is not open";
        return false;
    }
    std::vector<float> slice(samples, samples + frames * 2);
    {
        // A few slices ahead at most: the audio never runs far behind the video.
        std::unique_lock<std::mutex> lock(audioMutex);
        audioChanged.wait(lock, [&] { return audioFailed || audioQueue.size() < 8; });
        if (audioFailed) {
            error = audioError;
            return false;
        }
        audioQueue.push_back(std::move(slice));
    }
    audioChanged.notify_all();
    return true;
}

void VideoWriter::EncodeAudioQueue()
{
    for (;;) {
        std::vector<float> slice;
        {
            std::unique_lock<std::mutex> lock(audioMutex);
            audioChanged.wait(lock, [&] { return audioClosing || !audioQueue.empty(); });
            if (audioQueue.empty()) return;
            slice = std::move(audioQueue.front());
            audioQueue.pop_front();
        }
        audioChanged.notify_all();
        std::string why;
        if (!EncodeAudio(slice, why)) {
            std::lock_guard<std::mutex> lock(audioMutex);
            audioFailed = true;
            audioError = why;
            audioQueue.clear();
            audioChanged.notify_all();
            return;
        }
    }
}

bool VideoWriter::StopAudio(std::string& error)
{
    if (!audioThread.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(audioMutex);
        audioClosing = true;
    }
    audioChanged.notify_all();
    audioThread.join();
    audioQueue.clear();
    return !AudioFailed(error);
}

bool VideoWriter::AudioFailed(std::string& error)
{
    std::lock_guard<std::mutex> lock(audioMutex);
    if (audioFailed) error = audioError;
    return audioFailed;
}

bool VideoWriter::EncodeAudio(std::vector<float>& samples, std::string& error)
{
    const std::size_t frames = samples.size() / 2;
    std::vector<float>& cleaned = samples;  // cleaned in place
    for (float& s : cleaned) {
        if (std::isnan(s))
            s = 0.0f;
        else if (std::isinf(s))
            s = s > 0 ? 1.0f : -1.0f;
    }
    std::size_t done = 0;
    while (done < frames) {
        int n = static_cast<int>(std::min<std::size_t>(frames - done, 1 << 16));
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(cleaned.data() + done * 2)};
        int room = swr_get_out_samples(swr, n);
        if (room < 0 || av_audio_fifo_realloc(fifo, av_audio_fifo_size(fifo) + room) < 0) {
            error = path + ": out of memory for the audio";
            return false;
        }
        uint8_t* out[2] = {};
        // Convert straight into a scratch frame the fifo copies from.
        AVFrame* scratch = av_frame_alloc();
        if (!scratch) {
            error = path + ": out of memory for the audio";
            return false;
        }
        scratch->format = audio->sample_fmt;
        scratch->nb_samples = std::max(room, 1);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&scratch->ch_layout, &stereo);
        int rc = av_frame_get_buffer(scratch, 0);
        int got = rc < 0 ? rc : 0;
        if (rc >= 0) {
            out[0] = scratch->data[0];
            out[1] = scratch->data[1];
            got = swr_convert(swr, out, scratch->nb_samples, in, n);
            if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(scratch->data), got) != got) got = -1;
        }
        av_frame_free(&scratch);
        if (got < 0) {
            error = path + ": cannot resample the audio";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return EncodeAudioFromFifo(false, error);
}

bool VideoWriter::Finish(std::string& error)
{
    if (!format) {
        error = "the video is not open";
        return false;
    }
    bool ok = StopAudio(error);
    if (ok && audio) {
        // What the resampler still holds, then the last short block.
        const int room = 4096;
        AVFrame* scratch = av_frame_alloc();
        ok = scratch != nullptr;
        if (ok) {
            scratch->format = audio->sample_fmt;
            scratch->nb_samples = room;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            av_channel_layout_copy(&scratch->ch_layout, &stereo);
            ok = av_frame_get_buffer(scratch, 0) >= 0;
        }
        while (ok) {
            int got = swr_convert(swr, scratch->data, room, nullptr, 0);
            if (got < 0) ok = false;
            if (got <= 0) break;
            if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(scratch->data), got) != got) ok = false;
        }
        av_frame_free(&scratch);
        if (!ok) error = path + ": cannot resample the audio";
        if (ok) ok = EncodeAudioFromFifo(true, error);
    }
    if (ok) ok = Encode(video, videoStream, nullptr, packet, "video", error);
    if (ok && audio) ok = Encode(audio, audioStream, nullptr, audioPacket, "audio", error);
    if (ok) {
        int rc = av_write_trailer(format);
        if (rc < 0) {
            error = path + ": " + Failure("cannot finish", rc);
            ok = false;
        }
    }
    if (ok) {
        avio_flush(io);
        ok = !IoFailed(error);
    }
    if (!ok) {
        Abort();
        return false;
    }
    Cleanup();
    return file.Commit(error);
}

}  // namespace tvlplayer
