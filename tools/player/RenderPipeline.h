// The offline render's stages on their own threads: the visualization draws
// on the caller's thread, each frame is converted to YUV (in bands over a
// few threads) and the pictures are encoded, strictly in order, each with
// its audio; or frames are written as PNG files by a pool of writers. The
// frames are drawn straight into the pipeline's own frames, and a fixed few
// are in flight (PlanVideoPipeline), so memory stays flat however long the
// song; the files are the same whatever the number of threads.
#pragma once

#include "drive/FrameTarget.h"
#include "tools/player/VideoWriter.h"
#include "tools/player/YuvConverter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvlplayer {

struct PipelineFrame {
    long index = 0;
    tvldrive::FrameTarget target;  // what the visualization draws into
    std::vector<float> audio;      // interleaved stereo for this frame's span
};

// Seconds each stage spent working, added up over the frames.
struct PipelineTiming {
    double convertSeconds = 0.0;  // video: converting (wall time of the bands)
    double encodeSeconds = 0.0;   // video: the encoder's thread; PNG: all writers
    double waitSeconds = 0.0;     // the visualization waiting for a free frame
};

class RenderPipeline {
  public:
    // Video: `video` is open, `threads` convert; PNG: `outDir` (files
    // frame-NNNNNN.png) and `threads` writers; `alpha`: the frames carry
    // straight alpha, written as RGBA PNG files.
    RenderPipeline(VideoWriter* video, std::string outDir, int pngLevel, int width, int height, int threads,
                   bool alpha = false);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // Makes the frames and starts the threads; false with the reason.
    bool Start(std::string& error);
    // A free frame to draw into (waits while all are in flight); null after a failure.
    PipelineFrame* Acquire();
    void Submit(PipelineFrame* frame);
    // Waits for every submitted frame; false with the first failure.
    bool Finish(std::string& error);
    bool Failed();
    PipelineTiming Timing();
    int Writers() const { return writers; }
    int ConvertThreads() const { return video ? threads : 0; }

  private:
    struct Picture {
        long index = 0;
        VideoPicture picture;
        std::vector<float> audio;
    };
    void WritePngs();
    void Convert();
    void Encode();
    void Fail(const std::string& why);
    bool Idle() const;

    VideoWriter* video;
    std::string outDir;
    int pngLevel, width, height, threads, writers = 0;
    bool alpha;
    std::unique_ptr<YuvConverter> converter;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<PipelineFrame>> frames;
    std::vector<PipelineFrame*> freeFrames;
    std::deque<PipelineFrame*> drawn;  // waiting to be converted or written
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<Picture*> freePictures;
    std::deque<Picture*> converted;  // waiting for the encoder, in order
    std::vector<std::thread> workers;
    int busy = 0;
    bool stopping = false, failed = false;
    std::string error;
    PipelineTiming timing;
};

}  // namespace tvlplayer
