#include "PlayerTestSupport.h"

#include "drive/EffectHost.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace playertest {

namespace {
// The player reads its settings file; tests get an empty folder of their own.
struct OwnConfigHome {
    OwnConfigHome()
    {
        std::string dir = std::string(TVL_BINARY_DIR) + "/player-test-config-" + std::to_string(::getpid());
        std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
        if (std::system(cmd.c_str()) == 0) ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
} ownConfigHome;
}  // namespace

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ScratchDir(const std::string& name)
{
    std::string dir = std::string(TVL_BINARY_DIR) + "/player-test-" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

RunResult RunPlayerProgram(const std::string& args, const std::string& env)
{
    static int counter = 0;
    std::string base = std::string(TVL_BINARY_DIR) + "/player-test-run-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++);
    std::string cmd = env + (env.empty() ? "" : " ") + "'" + std::string(TVL_BIN_DIR) + "/tovalune-player' " + args +
                      " >'" + base + ".out' 2>'" + base + ".err' </dev/null";
    RunResult r;
    int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(base + ".out");
    r.err = ReadFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

std::string OwnRegistry()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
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

bool ModuleBuilt()
{
    struct stat st {};
    return ::stat(ModulePath().c_str(), &st) == 0;
}

bool WriteWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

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
        p.audioSeconds = static_cast<double>(audioEnd - start) * av_q2d(s->time_base);
    }
    avformat_close_input(&fmt);
    p.ok = vi >= 0;
    return p;
}

bool WriteFlac(const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

VideoDecode DecodeVideo(const std::string& path)
{
    VideoDecode d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return d;
    }
    d.formatName = fmt->iformat->name;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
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
        AVCodecContext* ctx = pkt->stream_index == vi ? vdec : pkt->stream_index == ai ? adec : nullptr;
        if (ctx && avcodec_send_packet(ctx, pkt) >= 0) drain(ctx);
        av_packet_unref(pkt);
    }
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
    d.ok = vi >= 0;
    return d;
}

namespace {

// Decodes the file's video stream, handing each picture to onPicture until
// it returns false; false when the stream cannot be opened or decoded.
bool DecodeVideo(const std::string& path, const std::function<bool(const AVFrame&)>& onPicture)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    avformat_find_stream_info(fmt, nullptr);
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* c = vi >= 0 ? avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = c ? avcodec_alloc_context3(c) : nullptr;
    bool opened = false;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar) >= 0 &&
        avcodec_open2(ctx, c, nullptr) >= 0) {
        opened = true;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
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
    return opened;
}

}  // namespace

int FirstLumaSample(const std::string& path)
{
    int luma = -1;
    DecodeVideo(path, [&](const AVFrame& frame) {
        luma = frame.data[0][0];
        return false;
    });
    return luma;
}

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
            const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
            const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
            for (int row = 0; row < h; ++row) {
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

bool ReadPng(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace playertest
