#include "tools/player/RenderPipeline.h"

#include "tools/player/PngFile.h"

#include <chrono>
#include <cstdio>

namespace tvlplayer {

RenderPipeline::RenderPipeline(VideoWriter* v, std::string dir, int level, int w, int h, int threads)
    : video(v),
      outDir(std::move(dir)),
      pngLevel(level),
      width(w),
      height(h)
{
    const int writers = video ? 1 : std::max(1, threads);
    // Two more than the writers: one being drawn, one waiting.
    const int depth = writers + 2;
    for (int i = 0; i < depth; ++i) {
        frames.push_back(std::make_unique<PipelineFrame>());
        frames.back()->pixels.resize(static_cast<std::size_t>(width) * height);
        freeFrames.push_back(frames.back().get());
    }
    for (int i = 0; i < writers; ++i) workers.emplace_back([this] { Work(); });
}

RenderPipeline::~RenderPipeline()
{
    {
        // Unfinished: what is still queued is dropped.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        failed = true;
    }
    changed.notify_all();
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
}

PipelineFrame* RenderPipeline::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return failed || !freeFrames.empty(); });
    if (failed) return nullptr;
    PipelineFrame* f = freeFrames.back();
    freeFrames.pop_back();
    return f;
}

void RenderPipeline::Submit(PipelineFrame* frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(frame);
    }
    changed.notify_all();
}

bool RenderPipeline::Failed()
{
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

double RenderPipeline::WorkSeconds()
{
    std::lock_guard<std::mutex> lock(mutex);
    return workSeconds;
}

bool RenderPipeline::Finish(std::string& why)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return (queue.empty() && busy == 0) || failed; });
        // After a failure the rest is only drained.
        changed.wait(lock, [&] { return busy == 0; });
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    if (failed) why = error;
    return !failed;
}

void RenderPipeline::Work()
{
    for (;;) {
        PipelineFrame* f = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stopping || (!queue.empty() && !failed); });
            if (queue.empty() || failed) return;
            f = queue.front();
            queue.pop_front();
            ++busy;
        }
        auto t0 = std::chrono::steady_clock::now();
        std::string why;
        bool ok = true;
        if (video) {
            ok = video->AddVideoFrame(f->pixels.data(), why);
            if (ok && !f->audio.empty()) ok = video->AddAudio(f->audio.data(), f->audio.size() / 2, why);
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%06ld.png", f->index);
            ok = WritePng(outDir + name, f->pixels.data(), width, height, why, pngLevel);
        }
        double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        {
            std::lock_guard<std::mutex> lock(mutex);
            workSeconds += spent;
            --busy;
            if (!ok && !failed) {
                failed = true;
                error = why;
            }
            freeFrames.push_back(f);
        }
        changed.notify_all();
    }
}

}  // namespace tvlplayer
