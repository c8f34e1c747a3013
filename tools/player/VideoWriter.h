// An MP4 file with H.264 video and AAC audio through FFmpeg's libraries,
// written under a temporary name and renamed when finished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tvlplayer {

class VideoWriter {
  public:
    VideoWriter() = default;
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // width and height must be even. sampleRate 0: no audio stream.
    bool Open(const std::string& path, int width, int height, int fps, int sampleRate, std::string& error);
    // One frame of 0xAARRGGBB words, top-down, width × height.
    bool AddVideoFrame(const std::uint32_t* pixels, std::string& error);
    // Interleaved stereo float frames.
    bool AddAudio(const float* samples, std::size_t frames, std::string& error);
    // Flushes, writes the trailer and renames the file into place.
    bool Finish(std::string& error);
    // Removes the temporary file.
    void Abort();

    const std::string& VideoCodecName() const { return videoCodecName; }

  private:
    bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string& error);
    bool EncodeAudioBlock(int frames, std::string& error);
    void Cleanup();

    std::string path, tempPath, videoCodecName;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int width = 0, height = 0;
    std::int64_t videoPts = 0, audioPts = 0;
    std::vector<float> pending;  // interleaved stereo not yet encoded
    bool headerWritten = false;
};

}  // namespace tvlplayer
