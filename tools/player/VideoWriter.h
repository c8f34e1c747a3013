// A video file through FFmpeg's libraries: the container follows the file's
// extension (.mp4, .mkv, .mov: H.264 and AAC by default; .webm: VP9 and
// Opus), colours tagged and converted as BT.709 (HD) or BT.601 (SD), limited
// range. With alpha (a transparent background): .mov with ProRes 4444 (10-bit
// 4:4:4 and alpha) and AAC, or .webm with VP9 and its alpha plane. Written to a temporary file beside the target and
// renamed when finished.
#pragma once

#include "tools/player/SafeFile.h"
#include "tools/player/YuvConverter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct AVAudioFifo;
struct SwrContext;

namespace tvlplayer {

struct VideoSettings {
    int width = 0, height = 0;  // even
    int fps = 30;
    int sampleRate = 0;           // of the audio handed in; 0: no audio stream
    std::string codec;            // h264, hevc, vp9 or av1; empty: the container's default
    int crf = -1;                 // -1: the encoder's default here
    std::string encoderPreset;    // empty: a fast one
    int convertThreads = 1;       // AddVideoFrame's conversion threads (the same pictures whatever the count)
    long long encoderMemory = 0;  // bytes x264 may hold; 0: DefaultEncoderMemory() for the size
    bool alpha = false;           // the frames' top byte is straight alpha, kept in the video
};

// How x264 is run at a size, chosen so that the frames it holds stay within
// a memory budget. Every frame in flight costs several copies of the
// picture, so frame threads and look-ahead are counted; where too few frame
// threads fit, the threads share one frame (sliced threads), and where even
// that does not fit the default preset steps down.
struct X264Plan {
    std::string preset;
    int threads = 0;                 // 0: x264's own choice
    bool slicedThreads = false;      // the threads split each frame instead of taking a frame each
    int lookahead = -1;              // rc-lookahead; -1: the preset's
    int bframes = -1;                // -1: the preset's
    bool entropyAndDeblock = false;  // CABAC and the loop filter back on top of ultrafast
    long long memory = 0;            // what the model says x264 holds, bytes
};

// The model: bytes x264 holds for a plan at a size, from measurements of
// libx264 from 1920x1080 to 7680x4320 (per padded pixel: a frame thread's
// input and reconstructed frames, each look-ahead frame, the fixed part;
// and each thread's scratch).
long long X264Memory(const X264Plan& plan, int width, int height);

// The plan for a size: `preset` the user's (honoured as given) or empty for
// our default; `processors` the machine's; `budget` bytes.
X264Plan PlanX264(int width, int height, const std::string& preset, int processors, long long budget);

// The plan in words, as VideoWriter::EncoderSettings reports it.
std::string DescribeX264Plan(const X264Plan& plan);

// What the offline video render keeps in flight between the visualization
// and the encoder at a size: frames drawn (4 bytes a pixel) and pictures
// converted for the encoder (1.5 bytes a pixel).
struct VideoPipelinePlan {
    int frames = 2;
    int pictures = 2;
};
VideoPipelinePlan PlanVideoPipeline(int width, int height);

// The peak memory an offline video render keeps to: under 200 MB up to
// 1920x1080 (the player's default size; a tall frame of as many pixels
// reads the larger art sets of a wider picture), 1 GB above.
long long RenderMemoryBudget(int width, int height);

// What the offline video render holds beside the encoder at a size: the
// program and its artwork, the module's frame buffers and the pipeline's
// frames and pictures (PlanVideoPipeline).
long long RenderMemoryBesideEncoder(int width, int height);

// The encoder's share: the budget less what the rest holds.
long long DefaultEncoderMemory(int width, int height);

// The FFmpeg muxer for a file name's extension, or null when the player
// does not write that kind of file.
const char* ContainerForPath(const std::string& path);

// Whether the frame size counts as HD: wider than 1024 or taller than 576.
bool IsHdSize(int width, int height);

// Checks before anything is rendered what a user chose: the extension, the
// codec (known, in this FFmpeg build, allowed in the container) and the
// crf range; with alpha, a container and codec that carry it. False with
// one line in `error` (a usage error).
bool CheckVideoChoice(const std::string& path, const VideoSettings& settings, std::string& error);

// A picture in the encoders' format (YUV 4:2:0), filled by a conversion
// elsewhere and handed to VideoWriter::AddPicture, then filled again.
class VideoPicture {
  public:
    VideoPicture() = default;
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    // False when out of memory.
    bool Allocate(int width, int height, YuvLayout layout = YuvLayout::yuv420);
    YuvPlanes Planes() const;

  private:
    friend class VideoWriter;
    AVFrame* frame = nullptr;
    YuvLayout layout = YuvLayout::yuv420;
};

class VideoWriter {
  public:
    VideoWriter() = default;
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    bool Open(const std::string& path, const VideoSettings& settings, std::string& error);
    // The old form: H.264 + AAC (or the extension's defaults).
    bool Open(const std::string& path, int width, int height, int fps, int sampleRate, std::string& error);
    // One frame of 0xAARRGGBB words, top-down, width × height.
    bool AddVideoFrame(const std::uint32_t* pixels, std::string& error);
    // A picture converted elsewhere (with Matrix()); it may be filled again
    // once this returns.
    bool AddPicture(VideoPicture& picture, std::string& error);
    // Interleaved stereo float frames at the settings' rate; NaN becomes 0
    // and an infinity full scale. Encoded on a thread of the writer's own,
    // beside the video; a failure there is reported by a later call.
    bool AddAudio(const float* samples, std::size_t frames, std::string& error);
    // Flushes, writes the trailer and renames the file into place.
    bool Finish(std::string& error);
    // Removes the temporary file.
    void Abort();

    const std::string& VideoCodecName() const { return videoCodecName; }
    const std::string& AudioCodecName() const { return audioCodecName; }
    int AudioEncoderRate() const { return audioRate; }
    // The matrix the pictures are tagged with (BT.709 for HD sizes).
    YuvMatrix Matrix() const { return matrix; }
    // The pictures' layout the encoder takes (VideoPicture::Allocate).
    YuvLayout Layout() const { return layout; }
    // The video encoder's own threads (0: its choice).
    int EncoderThreads() const { return encoderThreads; }
    // What x264 was asked for (empty for other encoders): e.g.
    // "superfast, 6 frame threads, rc-lookahead 2, no B-frames".
    const std::string& EncoderSettings() const { return encoderSettings; }
    // The temporary file being written (empty when none).
    const std::string& TemporaryPath() const { return file.Path(); }

  private:
    bool EncodePicture(AVFrame* picture, std::string& error);
    bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* out, const char* what,
                std::string& error);
    bool EncodeAudio(std::vector<float>& samples, std::string& error);
    bool EncodeAudioFromFifo(bool last, std::string& error);
    void EncodeAudioQueue();
    // Stops the audio thread once it has encoded what is queued; false with
    // its failure.
    bool StopAudio(std::string& error);
    bool AudioFailed(std::string& error);
    bool IoFailed(std::string& error);
    void Cleanup();

    std::string path, videoCodecName, audioCodecName, encoderSettings;
    TempFile file;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    VideoPicture ownPicture;  // AddVideoFrame's
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;       // the video's
    AVPacket* audioPacket = nullptr;  // the audio thread's
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::unique_ptr<YuvConverter> converter;
    YuvMatrix matrix = YuvMatrix::bt709;
    YuvLayout layout = YuvLayout::yuv420;
    int width = 0, height = 0, inputRate = 0, audioRate = 0, encoderThreads = 0;
    std::int64_t videoPts = 0, audioPts = 0;
    // The audio thread: slices queued by AddAudio, at most a few in flight.
    std::thread audioThread;
    std::mutex audioMutex;
    std::condition_variable audioChanged;
    std::deque<std::vector<float>> audioQueue;
    bool audioClosing = false, audioFailed = false;
    std::string audioError;
    std::mutex muxMutex;  // the muxer and the file, shared by both encoders
};

}  // namespace tvlplayer
