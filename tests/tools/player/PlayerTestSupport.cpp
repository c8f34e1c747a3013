#include "PlayerTestSupport.h"

#include "tools/player/EffectHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace playertest {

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
const bool moduleFolderSet = (tvlplayer::SetDefaultModuleFolder(TVL_BIN_DIR), true);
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

}  // namespace playertest
