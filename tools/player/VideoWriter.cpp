#include "tools/player/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

namespace tvlplayer {

namespace {
std::string AvError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}
}  // namespace

VideoWriter::~VideoWriter()
{
    if (format) Abort();
}

void VideoWriter::Cleanup()
{
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&videoFrame);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    sws = nullptr;
    if (format) {
        if (format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
}

void VideoWriter::Abort()
{
    Cleanup();
    if (!tempPath.empty()) std::remove(tempPath.c_str());
    tempPath.clear();
}

bool VideoWriter::Open(const std::string& target, int w, int h, int fps, int sampleRate, std::string& error)
{
    // Failures come back as codes and get one message from us.
    av_log_set_level(AV_LOG_QUIET);
    path = target;
    tempPath = target + ".part";
    width = w;
    height = h;
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        Abort();
        return false;
    };
    int rc = avformat_alloc_output_context2(&format, nullptr, "mp4", tempPath.c_str());
    if (rc < 0 || !format) return fail("cannot make an MP4 file (" + AvError(rc) + ")");

    // H.264 through libx264; MPEG-4 part 2 only where no H.264 encoder exists.
    const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
    if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!vc) return fail("no video encoder");
    videoCodecName = vc->name;
    videoStream = avformat_new_stream(format, nullptr);
    video = avcodec_alloc_context3(vc);
    if (!videoStream || !video) return fail("out of memory");
    video->width = w;
    video->height = h;
    video->time_base = AVRational{1, fps};
    video->framerate = AVRational{fps, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->gop_size = fps * 2;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (videoCodecName == "libx264") {
        av_dict_set(&opts, "preset", "veryfast", 0);
        av_dict_set(&opts, "crf", "20", 0);
    } else {
        video->bit_rate = 4000000;
    }
    rc = avcodec_open2(video, vc, &opts);
    av_dict_free(&opts);
    if (rc < 0) return fail("cannot open the video encoder (" + AvError(rc) + ")");
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;

    if (sampleRate > 0) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!ac) return fail("no AAC encoder");
        audioStream = avformat_new_stream(format, nullptr);
        audio = avcodec_alloc_context3(ac);
        if (!audioStream || !audio) return fail("out of memory");
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = sampleRate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&audio->ch_layout, &stereo);
        audio->bit_rate = 192000;
        audio->time_base = AVRational{1, sampleRate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(audio, ac, nullptr);
        if (rc < 0) return fail("cannot open the audio encoder (" + AvError(rc) + ")");
        avcodec_parameters_from_context(audioStream->codecpar, audio);
        audioStream->time_base = audio->time_base;
        audioFrame = av_frame_alloc();
        if (!audioFrame) return fail("out of memory");
        audioFrame->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&audioFrame->ch_layout, &stereo);
        audioFrame->sample_rate = sampleRate;
        audioFrame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
        if (av_frame_get_buffer(audioFrame, 0) < 0) return fail("out of memory");
    }

    videoFrame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!videoFrame || !packet) return fail("out of memory");
    videoFrame->format = AV_PIX_FMT_YUV420P;
    videoFrame->width = w;
    videoFrame->height = h;
    if (av_frame_get_buffer(videoFrame, 0) < 0) return fail("out of memory");
    sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return fail("cannot convert the frames");

    rc = avio_open(&format->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail("cannot write (" + AvError(rc) + ")");
    rc = avformat_write_header(format, nullptr);
    if (rc < 0) return fail("cannot write the header (" + AvError(rc) + ")");
    headerWritten = true;
    return true;
}

bool VideoWriter::Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error)
{
    int rc = avcodec_send_frame(codec, frame);
    if (rc < 0) {
        error = path + ": encoding failed (" + AvError(rc) + ")";
        return false;
    }
    for (;;) {
        rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            error = path + ": encoding failed (" + AvError(rc) + ")";
            return false;
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(format, packet);
        av_packet_unref(packet);
        if (rc < 0) {
            error = path + ": cannot write (" + AvError(rc) + ")";
            return false;
        }
    }
}

bool VideoWriter::AddVideoFrame(const std::uint32_t* pixels, std::string& error)
{
    if (!format) {
        error = "the video is not open";
        return false;
    }
    if (av_frame_make_writable(videoFrame) < 0) {
        error = path + ": out of memory";
        return false;
    }
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    int stride[1] = {width * 4};
    sws_scale(sws, src, stride, 0, height, videoFrame->data, videoFrame->linesize);
    videoFrame->pts = videoPts++;
    return Encode(video, videoStream, videoFrame, error);
}

bool VideoWriter::EncodeAudioBlock(int frames, std::string& error)
{
    if (av_frame_make_writable(audioFrame) < 0) {
        error = path + ": out of memory";
        return false;
    }
    audioFrame->nb_samples = frames;
    float* left = reinterpret_cast<float*>(audioFrame->data[0]);
    float* right = reinterpret_cast<float*>(audioFrame->data[1]);
    for (int i = 0; i < frames; ++i) {
        left[i] = pending[2 * i];
        right[i] = pending[2 * i + 1];
    }
    pending.erase(pending.begin(), pending.begin() + 2 * frames);
    audioFrame->pts = audioPts;
    audioPts += frames;
    return Encode(audio, audioStream, audioFrame, error);
}

bool VideoWriter::AddAudio(const float* samples, std::size_t frames, std::string& error)
{
    if (!audio) return true;
    pending.insert(pending.end(), samples, samples + frames * 2);
    const int block = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (pending.size() >= static_cast<std::size_t>(block) * 2)
        if (!EncodeAudioBlock(block, error)) return false;
    return true;
}

bool VideoWriter::Finish(std::string& error)
{
    if (!format) {
        error = "the video is not open";
        return false;
    }
    bool ok = true;
    if (audio && !pending.empty()) ok = EncodeAudioBlock(static_cast<int>(pending.size() / 2), error);
    if (ok) ok = Encode(video, videoStream, nullptr, error);
    if (ok && audio) ok = Encode(audio, audioStream, nullptr, error);
    if (ok) {
        int rc = av_write_trailer(format);
        if (rc < 0) {
            error = path + ": cannot finish (" + AvError(rc) + ")";
            ok = false;
        }
    }
    if (ok && format->pb) {
        int rc = avio_closep(&format->pb);
        if (rc < 0) {
            error = path + ": cannot write (" + AvError(rc) + ")";
            ok = false;
        }
    }
    if (!ok) {
        Abort();
        return false;
    }
    Cleanup();
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = path + ": cannot rename the finished file into place";
        std::remove(tempPath.c_str());
        tempPath.clear();
        return false;
    }
    tempPath.clear();
    return true;
}

}  // namespace tvlplayer
