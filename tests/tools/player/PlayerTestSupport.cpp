/*
 * Support code for tests of a command-line audio and video player. It sets up the surroundings,
 * runs the program, makes input files and measures results. Objects built before main point the
 * process's environment at a private settings folder, and programs started later inherit it. Runs
 * go through the shell, with output caught in files and read back. Synthetic media starts as an
 * Encode description, which Write turns into frames, packets and a container; readers then probe
 * or decode such files into counts, planes or pixels. Reading functions report failure by their
 * return value and throw no test assertions themselves.
 */
#include "PlayerTestSupport.h"

#include "drive/EffectHost.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace playertest {

namespace {
// The player reads its settings file; tests get an empty folder of their own.
struct OwnConfigHome {
    // Runs during static initialization, before any test starts. The process id in the folder name
    // keeps test programs that run at the same time apart, and removing the folder first drops
    // what an earlier process with the same id left.
    OwnConfigHome()
    {
        std::string dir = std::string(TVL_BINARY_DIR) + "/player-test-config-" + std::to_string(::getpid());
        std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
        // The variable changes only once the folder exists; if the shell command fails, the
        // environment stays as it was.
        if (std::system(cmd.c_str()) == 0) ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
} ownConfigHome;
}  // namespace

// Reads in binary, so bytes arrive unchanged. A file that cannot be opened gives an empty string,
// just as an empty file does.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Empties and recreates the folder on each call, so a second call with the same name erases what
// the first one's user stored there. The path has no process id: tests that may run at the same
// time need different names. An empty result means the folder could not be made.
std::string ScratchDir(const std::string& name)
{
    std::string dir = std::string(TVL_BINARY_DIR) + "/player-test-" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

// Runs the player to its end and returns its exit code and both output streams. args and env go to
// the shell unquoted, so callers can pass several words or assignments such as A=1 B=2, and must
// quote anything with spaces themselves.
RunResult RunPlayerProgram(const std::string& args, const std::string& env)
{
    // Together with the process id this gives each run its own output files, so neither a later
    // call nor a parallel test program overwrites them.
    static int counter = 0;
    std::string base = std::string(TVL_BINARY_DIR) + "/player-test-run-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++);
    // Input comes from /dev/null, so a program that reads it gets end of file at once instead of
    // waiting on a terminal.
    std::string cmd = env + (env.empty() ? "" : " ") + "'" + std::string(TVL_BIN_DIR) + "/tovalune-player' " + args +
                      " >'" + base + ".out' 2>'" + base + ".err' </dev/null";
    RunResult r;
    int status = std::system(cmd.c_str());
    // system returns a wait status, not the exit code: an exit with 3 arrives as 0x300 and has to
    // be unpacked. -1 stands for anything but a normal exit, including a shell that could not be
    // started.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(base + ".out");
    r.err = ReadFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

// Gives the running test a registry file named after its suite and test, and removes a leftover
// one so the test starts without stored values. The variable stays set for the rest of the
// process, until the next call replaces it.
std::string OwnRegistry()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one, for example during global set-up; those
    // callers share the name "none".
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    std::string path = std::string(TVL_BINARY_DIR) + "/player-test-" + name + ".reg";
    std::remove(path.c_str());
    ::setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
    return path;
}

std::string ModulePath() { return std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll"; }

namespace {
// The test programs live apart from the built module: the host's fallback
// looks for it where it was built.
const bool moduleFolderSet = (tvldrive::SetDefaultModuleFolder(TVL_BIN_DIR), true);
}  // namespace

// Checks only that the file exists, so tests can tell whether there is a module to work with; it
// does not load it.
bool ModuleBuilt()
{
    struct stat st {};
    return ::stat(ModulePath().c_str(), &st) == 0;
}

namespace {

// Stores one sample, for channel c at position i within the frame, converting from float to the
// frame's own format. The frame's format, layout and buffer must be set up beforehand.
void Put(AVFrame* f, int c, int i, float v)
{
    const int channels = f->ch_layout.nb_channels;
    auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // Planar formats keep one buffer per channel; packed ones interleave the channels in a single
    // buffer. In packed stereo, position 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    const int at = planar ? i : i * channels + c;
    uint8_t* base = f->data[planar ? c : 0];
    // Mapping planar formats to their packed twin lets one case serve both, since the index and
    // buffer above already account for the layout.
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16:
        // Clamping comes before the conversion, as 1.5 would otherwise exceed 16 bits. The scale
        // is symmetric: 1.0 gives 32767 and -1.0 gives -32767.
        reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        break;
    case AV_SAMPLE_FMT_S32:  // 24 significant bits, as a 24-bit file holds
        // The factor 256 moves the 24-bit value into the upper bytes and leaves the lowest byte
        // zero. Full scale becomes 8388607 * 256 = 2147483392, which still fits in 32 bits.
        reinterpret_cast<int32_t*>(base)[at] =
            static_cast<int32_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 8388607.0f)) * 256;
        break;
    // Float formats take the value unclamped, so a signal beyond 1.0 reaches the encoder as it is.
    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[at] = v; break;
    case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[at] = v; break;
    default: break;
    }
}

// Feeds one frame to the encoder and writes whatever packets are ready, which may be none or
// several. A null frame tells the encoder that the input has ended and brings out the packets it
// still holds; after that it takes no more frames.
bool Send(AVFormatContext* out, AVCodecContext* ctx, AVStream* st, AVFrame* f)
{
    if (avcodec_send_frame(ctx, f) < 0) return false;
    AVPacket* p = av_packet_alloc();
    bool ok = true;
    for (;;) {
        int rc = avcodec_receive_packet(ctx, p);
        // EAGAIN means the encoder wants more input, EOF that it is fully drained. Both are normal
        // ends of the loop.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
            ok = false;
            break;
        }
        // Encoder and stream may count time in different units, since the muxer can choose its own
        // when the header is written. A timestamp of 3 in tenths of a second becomes 300 in a
        // stream that counts milliseconds.
        av_packet_rescale_ts(p, ctx->time_base, st->time_base);
        p->stream_index = st->index;
        // The muxer takes over the packet's data and leaves p blank, so the same packet can be
        // filled again on the next turn.
        if (av_interleaved_write_frame(out, p) < 0) ok = false;
    }
    av_packet_free(&p);
    return ok;
}

}  // namespace

// Writes a file with FFmpeg's encoders; the container follows the name.
::testing::AssertionResult Write(const std::string& path, const Encode& e)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0)
        return ::testing::AssertionFailure() << "no muxer for " << path;
    // Null from the start, so that fail can release everything at any stage, whether or not a
    // stream was set up.
    AVCodecContext *actx = nullptr, *vctx = nullptr;
    AVStream *ast = nullptr, *vst = nullptr;
    // Releases the encoders, the output file and the muxer with its streams, then builds the
    // failure message. The frame allocated further down is not covered, so it has to be freed
    // before fail is called.
    auto fail = [&](const std::string& what) {
        avcodec_free_context(&actx);
        avcodec_free_context(&vctx);
        if (out->pb) avio_closep(&out->pb);
        avformat_free_context(out);
        return ::testing::AssertionFailure() << path << ": " << what;
    };
    if (!e.title.empty()) av_dict_set(&out->metadata, "title", e.title.c_str(), 0);
    // Some containers, MP4 among them, keep the codec's set-up data once in the header instead of
    // in the packets. The encoder must know this before it is opened.
    const bool global = out->oformat->flags & AVFMT_GLOBALHEADER;
    if (e.video) {
        const AVCodec* vc = avcodec_find_encoder_by_name("mpeg4");
        if (!vc) return fail("no mpeg4 encoder");
        vst = avformat_new_stream(out, nullptr);
        vctx = avcodec_alloc_context3(vc);
        vctx->width = 64;
        vctx->height = 48;
        vctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is a tenth of a second, so the ten pictures numbered 0 to 9 below make one
        // second of video.
        vctx->time_base = AVRational{1, 10};
        if (global) vctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(vctx, vc, nullptr) < 0) return fail("cannot open mpeg4");
        // Copied after opening, because opening the encoder fills in the set-up data that the
        // container header needs.
        avcodec_parameters_from_context(vst->codecpar, vctx);
        vst->time_base = vctx->time_base;
    }
    if (!e.codec.empty()) {
        const AVCodec* ac = avcodec_find_encoder_by_name(e.codec.c_str());
        if (!ac) return fail("no encoder " + e.codec);
        ast = avformat_new_stream(out, nullptr);
        actx = avcodec_alloc_context3(ac);
        actx->sample_rate = e.rate;
        av_channel_layout_default(&actx->ch_layout, e.channels);
        // Without a requested format, the first one the encoder lists is used.
        actx->sample_fmt = e.sampleFormat != AV_SAMPLE_FMT_NONE ? e.sampleFormat : ac->sample_fmts[0];
        // Tells the encoder how many bits of a wider sample carry sound, such as 24 in a 32-bit
        // word. Zero leaves the choice to the encoder.
        if (e.bitsPerSample) actx->bits_per_raw_sample = e.bitsPerSample;
        // Audio timestamps count samples, which is why the loop below can use the running position
        // directly.
        actx->time_base = AVRational{1, e.rate};
        // A bit rate matters only to lossy encoders; lossless ones and PCM follow from the rate,
        // channels and sample size.
        if (!(ac->capabilities & AV_CODEC_CAP_LOSSLESS) && e.codec.rfind("pcm_", 0) != 0) actx->bit_rate = 128000;
        if (e.codec == "flac") actx->compression_level = 0;
        if (global) actx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(actx, ac, nullptr) < 0) return fail("cannot open " + e.codec);
        avcodec_parameters_from_context(ast->codecpar, actx);
        ast->time_base = actx->time_base;
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot create");
    // The header needs all streams and their parameters in place, and must come before the first
    // packet.
    if (avformat_write_header(out, nullptr) < 0) return fail("cannot write the header");
    AVFrame* f = av_frame_alloc();
    bool ok = true;
    if (vctx) {
        for (int i = 0; ok && i < 10; ++i) {
            // The encoder may still hold a reference to the last picture, so each turn drops this
            // one and asks for a new buffer. Unreferencing also resets the format and size, so
            // they are set again.
            av_frame_unref(f);
            f->format = vctx->pix_fmt;
            f->width = vctx->width;
            f->height = vctx->height;
            av_frame_get_buffer(f, 0);
            // Each picture is a flat grey: brightness i * 20, from 0 to 180, tells which picture
            // it is, and 128 in both colour planes means no colour. The colour planes have half
            // the rows, 24 instead of 48.
            for (int p = 0; p < 3; ++p) std::fill_n(f->data[p], f->linesize[p] * (p ? 24 : 48), p ? 128 : i * 20);
            f->pts = i;
            ok = Send(out, vctx, vst, f);
        }
        ok = ok && Send(out, vctx, vst, nullptr);
    }
    if (actx) {
        // Encoders with a fixed frame size must get that many samples at a time; PCM reports 0 and
        // takes any amount, so 1024 is used.
        const int block = actx->frame_size > 0 ? actx->frame_size : 1024;
        for (std::int64_t at = 0; ok && at < e.frames; at += block) {
            av_frame_unref(f);
            f->format = actx->sample_fmt;
            av_channel_layout_copy(&f->ch_layout, &actx->ch_layout);
            f->sample_rate = e.rate;
            // Only the last block may be shorter: 2500 samples in blocks of 1024 go out as 1024,
            // 1024 and 452.
            f->nb_samples = static_cast<int>(std::min<std::int64_t>(block, e.frames - at));
            av_frame_get_buffer(f, 0);
            // The signal is asked by position in the whole file, at + i, so it runs on without a
            // break from block to block. Without a signal the file is silent.
            for (int i = 0; i < f->nb_samples; ++i)
                for (int c = 0; c < e.channels; ++c) Put(f, c, i, e.signal ? e.signal(at + i, c) : 0.0f);
            f->pts = at;
            ok = Send(out, actx, ast, f);
        }
        ok = ok && Send(out, actx, ast, nullptr);
    }
    av_frame_free(&f);
    if (!ok) return fail("encoding failed");
    // The trailer completes the file and needs the output still open, so closing comes after it.
    if (av_write_trailer(out) < 0) return fail("cannot finish");
    avcodec_free_context(&actx);
    avcodec_free_context(&vctx);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ::testing::AssertionSuccess();
}

// Stores interleaved samples as 16-bit PCM. The container still follows the name, so the path
// should end in .wav. An incomplete last frame is dropped: 7 values in stereo make 3 frames.
// channels must not be zero.
bool WriteWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    Encode e;
    e.codec = "pcm_s16le";
    e.rate = rate;
    e.channels = channels;
    e.frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    // Captures by reference, which holds because Write finishes using the signal before this
    // function returns.
    e.signal = [&](std::int64_t i, int c) { return interleaved[static_cast<std::size_t>(i * channels + c)]; };
    return static_cast<bool>(Write(path, e));
}

// Measures a file from its packets without decoding any, so videoFrames counts video packets. When
// the file cannot be opened or analysed, or has no video stream, ok is not set to true.
VideoProbe ProbeVideo(const std::string& path)
{
    VideoProbe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi >= 0) {
        AVCodecParameters* par = fmt->streams[vi]->codecpar;
        p.width = par->width;
        p.height = par->height;
        p.videoCodec = avcodec_get_name(par->codec_id);
    }
    std::int64_t audioEnd = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) ++p.videoFrames;
        // Keeps the latest end seen rather than adding up durations, so the order of packets does
        // not matter and one without a timestamp is passed over.
        if (pkt->stream_index == ai && pkt->pts != AV_NOPTS_VALUE)
            audioEnd = std::max<std::int64_t>(audioEnd, pkt->pts + pkt->duration);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (ai >= 0) {
        p.hasAudio = true;
        AVStream* s = fmt->streams[ai];
        p.audioRate = s->codecpar->sample_rate;
        // The encoder's priming samples are not part of the sound.
        std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        // With a time base of 1/48000, a start of 1024 and an end of 49024 give 48000 ticks, or
        // one second.
        p.audioSeconds = static_cast<double>(audioEnd - start) * av_q2d(s->time_base);
    }
    avformat_close_input(&fmt);
    p.ok = vi >= 0;
    return p;
}

// Like WriteWav, but lossless at 24 bits: the samples travel in 32-bit words whose lowest byte Put
// leaves at zero.
bool WriteFlac(const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    Encode e;
    e.codec = "flac";
    e.rate = rate;
    e.channels = channels;
    e.frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    e.signal = [&](std::int64_t i, int c) { return interleaved[static_cast<std::size_t>(i * channels + c)]; };
    e.bitsPerSample = 24;
    e.sampleFormat = AV_SAMPLE_FMT_S32;
    return static_cast<bool>(Write(path, e));
}

// Decodes the whole file, sound and picture, and counts what comes out, so it shows whether the
// content is readable where ProbeVideo only counts packets.
VideoDecode DecodeVideo(const std::string& path)
{
    VideoDecode d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return d;
    }
    // This is the demuxer's name, which can be a list such as "matroska,webm", so it need not
    // equal the file's extension.
    d.formatName = fmt->iformat->name;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    // Gives null when there is no decoder or it will not open; freeing the context also resets the
    // pointer that is returned.
    auto openDecoder = [&](int index) -> AVCodecContext* {
        const AVCodecParameters* par = fmt->streams[index]->codecpar;
        const AVCodec* c = avcodec_find_decoder(par->codec_id);
        if (!c) return nullptr;
        AVCodecContext* ctx = avcodec_alloc_context3(c);
        if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, c, nullptr) < 0)
            avcodec_free_context(&ctx);
        return ctx;
    };
    if (vi >= 0) {
        const AVCodecParameters* par = fmt->streams[vi]->codecpar;
        d.videoCodec = avcodec_get_name(par->codec_id);
        // The name functions return null for values they do not know, and a string must not be
        // built from null; such values become empty text.
        const char* n = av_color_primaries_name(par->color_primaries);
        d.primaries = n ? n : "";
        n = av_color_transfer_name(par->color_trc);
        d.transfer = n ? n : "";
        n = av_color_space_name(par->color_space);
        d.matrix = n ? n : "";
        n = av_color_range_name(par->color_range);
        d.range = n ? n : "";
        vdec = openDecoder(vi);
    }
    if (ai >= 0) {
        d.audioCodec = avcodec_get_name(fmt->streams[ai]->codecpar->codec_id);
        d.audioRate = fmt->streams[ai]->codecpar->sample_rate;
        adec = openDecoder(ai);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes all frames the decoder has ready. Audio is counted in samples per channel, so one
    // second of 48000 Hz stereo adds 48000.
    auto drain = [&](AVCodecContext* ctx) {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            if (ctx == vdec)
                ++d.decodedFrames;
            else
                d.decodedAudioSamples += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of other streams, or of a stream whose decoder did not open, get null here and
        // are skipped.
        AVCodecContext* ctx = pkt->stream_index == vi ? vdec : pkt->stream_index == ai ? adec : nullptr;
        if (ctx && avcodec_send_packet(ctx, pkt) >= 0) drain(ctx);
        av_packet_unref(pkt);
    }
    // Decoders can hold frames back, for example to put pictures in display order. The null packet
    // releases them; without it the counts would miss the last ones.
    for (AVCodecContext* ctx : {vdec, adec}) {
        if (!ctx) continue;
        avcodec_send_packet(ctx, nullptr);
        drain(ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);
    // Says that a video stream was found; whether its pictures could be decoded shows in
    // decodedFrames.
    d.ok = vi >= 0;
    return d;
}

namespace {

// Decodes the file's video stream, handing each picture to onPicture until
// it returns false; false when the stream cannot be opened or decoded.
// `decoder`: a decoder by name (libvpx-vp9, which reads VP9's alpha), else
// FFmpeg's own for the stream.
bool DecodeVideo(const std::string& path, const std::function<bool(const AVFrame&)>& onPicture,
                 const char* decoder = nullptr)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    avformat_find_stream_info(fmt, nullptr);
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* c = vi < 0    ? nullptr
                       : decoder ? avcodec_find_decoder_by_name(decoder)
                                 : avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
    AVCodecContext* ctx = c ? avcodec_alloc_context3(c) : nullptr;
    bool opened = false;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar) >= 0 &&
        avcodec_open2(ctx, c, nullptr) >= 0) {
        opened = true;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Turns false when onPicture has seen enough. It then stops the receiving loop, the
        // reading loop and the final flush alike.
        bool more = true;
        auto take = [&] {
            while (more && avcodec_receive_frame(ctx, frame) >= 0) {
                more = onPicture(*frame);
                av_frame_unref(frame);
            }
        };
        while (more && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vi) avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            take();
        }
        if (more) {
            avcodec_send_packet(ctx, nullptr);
            take();
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    // True once the decoder was open, even if onPicture stopped early or no picture came out.
    return opened;
}

}  // namespace

// Returns the top left byte of the first picture's first plane, or -1 when no picture was decoded.
// Returning false from the callback ends decoding after that one picture.
int FirstLumaSample(const std::string& path)
{
    int luma = -1;
    DecodeVideo(path, [&](const AVFrame& frame) {
        luma = frame.data[0][0];
        return false;
    });
    return luma;
}

// Returns each picture as its Y, U and V planes one after another, without row padding. A 64 by 48
// picture takes 3072 + 768 + 768 = 4608 bytes. It is all or nothing: one picture in another pixel
// format empties the result.
std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& path)
{
    std::vector<std::vector<std::uint8_t>> pictures;
    bool planar = true;
    const bool decoded = DecodeVideo(path, [&](const AVFrame& frame) {
        if (frame.format != AV_PIX_FMT_YUV420P) {
            planar = false;
            return false;
        }
        std::vector<std::uint8_t> packed;
        for (int plane = 0; plane < 3; ++plane) {
            // Colour planes have half the size, rounded up, so an odd width of 65 gives 33
            // columns.
            const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
            const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
            for (int row = 0; row < h; ++row) {
                // Rows can be longer in memory than the picture is wide, so each is found by
                // linesize and only its visible part is copied.
                const std::uint8_t* p = frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane];
                packed.insert(packed.end(), p, p + w);
            }
        }
        pictures.push_back(std::move(packed));
        return true;
    });
    if (!decoded || !planar) pictures.clear();
    return pictures;
}

// Returns the alpha plane of each picture, scaled to 8 bits whatever the source depth. A picture
// without a suitable alpha plane empties the whole result. The decoder can be named because some
// decoders drop the alpha.
std::vector<std::vector<std::uint8_t>> DecodeAlphaPlanes(const std::string& path, const char* decoder)
{
    std::vector<std::vector<std::uint8_t>> planes;
    bool withAlpha = true;
    const bool decoded = DecodeVideo(
        path,
        [&](const AVFrame& frame) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
            // Asks for four planar components, so that component 3 is alpha with a plane of its
            // own. Deeper big-endian formats are refused because the samples below are put
            // together low byte first.
            if (!d || !(d->flags & AV_PIX_FMT_FLAG_ALPHA) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
                d->nb_components != 4 || (d->comp[3].depth > 8 && (d->flags & AV_PIX_FMT_FLAG_BE))) {
                withAlpha = false;
                return false;
            }
            const int plane = d->comp[3].plane, depth = d->comp[3].depth;
            const int top = (1 << depth) - 1;
            std::vector<std::uint8_t> packed;
            packed.reserve(static_cast<std::size_t>(frame.width) * frame.height);
            for (int row = 0; row < frame.height; ++row) {
                const std::uint8_t* p = frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane];
                for (int x = 0; x < frame.width; ++x) {
                    // Deeper samples take two bytes each: FF 03 reads as 1023, the highest 10-bit
                    // value.
                    const int v = depth > 8 ? p[2 * x] | p[2 * x + 1] << 8 : p[x];
                    // Scales from 0..top to 0..255, rounding to nearest. At 10 bits, 512 gives
                    // (510 * 512 + 1023) / 2046 = 128 and 1023 gives 255; 8-bit values come out
                    // unchanged.
                    packed.push_back(static_cast<std::uint8_t>((2 * 255 * v + top) / (2 * top)));
                }
            }
            planes.push_back(std::move(packed));
            return true;
        },
        decoder);
    if (!decoded || !withAlpha) planes.clear();
    return planes;
}

// Reads any PNG that libpng accepts into one 32-bit word per pixel, rows from top to bottom
// without gaps. If the header cannot be read, the outputs stay as they were; if the pixel data
// fails later, they have already been changed, so use them only on true.
bool ReadPng(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    // The buffer must have its full size before the read is finished, as libpng writes straight
    // into it. A row stride of 0 there means tightly packed rows.
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace playertest
