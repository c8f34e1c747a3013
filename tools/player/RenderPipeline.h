// The offline render's second half on other threads: while the
// visualization draws frame N on the caller's thread, earlier frames are
// converted and encoded (one video worker, in order) or written as PNG
// files (a pool of workers). A few frames are in flight at most, so memory
// stays flat however long the song; the files are the same whatever the
// number of threads.
#pragma once

#include "tools/player/VideoWriter.h"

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
    std::vector<std::uint32_t> pixels;
    std::vector<float> audio;  // interleaved stereo for this frame's span
};

class RenderPipeline {
  public:
    // Video: `video` is open; PNG: `outDir` (files frame-NNNNNN.png). `threads`
    // PNG writers (video: one writer).
    RenderPipeline(VideoWriter* video, std::string outDir, int pngLevel, int width, int height, int threads);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // A free frame to fill (waits while all are in flight); null after a failure.
    PipelineFrame* Acquire();
    void Submit(PipelineFrame* frame);
    // Waits for every submitted frame; false with the first failure.
    bool Finish(std::string& error);
    bool Failed();
    // Seconds the writers spent, added up.
    double WorkSeconds();

  private:
    void Work();

    VideoWriter* video;
    std::string outDir;
    int pngLevel, width, height;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<PipelineFrame>> frames;
    std::vector<PipelineFrame*> freeFrames;
    std::deque<PipelineFrame*> queue;
    std::vector<std::thread> workers;
    int busy = 0;
    bool stopping = false, failed = false;
    std::string error;
    double workSeconds = 0.0;
};

}  // namespace tvlplayer
