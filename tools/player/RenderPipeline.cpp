/*
 * Moves drawn frames to disk on worker threads, so that drawing need not wait for the slower work.
 * The drawing side takes an empty frame with Acquire, fills it and hands it over with Submit. PNG
 * output has several equal writers, while video has one thread that converts and one that encodes,
 * which keeps the pictures in order. One mutex guards the queues, the free lists, `busy`, the
 * flags and the timing, and one condition variable announces every change. Start comes first, and
 * Finish waits for the queued work and reports the first error.
 */
#include "tools/player/RenderPipeline.h"

#include "tools/player/PngFile.h"

#include <chrono>
#include <cstdio>

namespace tvlplayer {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

RenderPipeline::RenderPipeline(VideoWriter* v, std::string dir, int level, int w, int h, int n, bool a)
    : video(v),
      outDir(std::move(dir)),
      pngLevel(level),
      width(w),
      height(h),
      threads(std::max(1, n)),
      alpha(a)
{
}

// Setting `failed` makes the workers leave even with frames queued. After Finish there are no
// threads left to join.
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

// Every frame and picture is made before the first thread starts, so a false return leaves no
// worker running. The pool's size also limits the memory used, as no frames are added later.
bool RenderPipeline::Start(std::string& why)
{
    // Video: the frames and pictures the size's plan keeps in flight (a
    // frame drawn while another is converted, a picture converted while
    // another is encoded, where that pays for its memory). PNG: one frame a
    // writer and two more.
    writers = video ? 1 : threads;
    const VideoPipelinePlan plan = PlanVideoPipeline(width, height);
    // With 8 PNG writers this makes 10 frames: one for each writer, one being drawn and one
    // waiting.
    const int frameCount = video ? plan.frames : writers + 2;
    for (int i = 0; i < frameCount; ++i) {
        frames.push_back(std::make_unique<PipelineFrame>());
        if (!frames.back()->target.Create(width, height)) {
            why = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
            return false;
        }
        freeFrames.push_back(frames.back().get());
    }
    if (video) {
        for (int i = 0; i < plan.pictures; ++i) {
            pictures.push_back(std::make_unique<Picture>());
            if (!pictures.back()->picture.Allocate(width, height, video->Layout())) {
                why = "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
                return false;
            }
            freePictures.push_back(pictures.back().get());
        }
        // Must exist before the threads start, because Convert uses it without a check.
        converter = std::make_unique<YuvConverter>(threads);
        workers.emplace_back([this] { Convert(); });
        workers.emplace_back([this] { Encode(); });
    } else {
        for (int i = 0; i < writers; ++i) workers.emplace_back([this] { WritePngs(); });
    }
    return true;
}

// Blocks while all frames are in use, which slows the drawing to the pace of the output. Null
// means that a worker failed and no more frames should be drawn. A frame taken here returns to the
// pool only by way of Submit.
PipelineFrame* RenderPipeline::Acquire()
{
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return failed || !freeFrames.empty(); });
    timing.waitSeconds += SecondsSince(t0);
    if (failed) return nullptr;
    PipelineFrame* f = freeFrames.back();
    freeFrames.pop_back();
    return f;
}

void RenderPipeline::Submit(PipelineFrame* frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        drawn.push_back(frame);
    }
    // Different kinds of waiters share this variable, so all are woken: waking just one could pick
    // a thread that has nothing to do.
    changed.notify_all();
}

bool RenderPipeline::Failed()
{
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

PipelineTiming RenderPipeline::Timing()
{
    std::lock_guard<std::mutex> lock(mutex);
    return timing;
}

// Call with the lock held. Workers raise `busy` in the same locked step that empties a queue, so
// work in progress is never mistaken for idle.
bool RenderPipeline::Idle() const { return drawn.empty() && converted.empty() && busy == 0; }

bool RenderPipeline::Finish(std::string& why)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        // `stopping` is set only after this wait. Set earlier, it could let Encode leave on an
        // empty queue while Convert still held a frame.
        changed.wait(lock, [&] { return Idle() || failed; });
        // After a failure the rest is only drained.
        changed.wait(lock, [&] { return busy == 0; });
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    // Read without the lock, as the workers have been joined.
    if (failed) why = error;
    return !failed;
}

// Called with the lock held.
void RenderPipeline::Fail(const std::string& why)
{
    // The first reason is kept. Failures that follow from it, say in several writers on a full
    // disk, do not replace it.
    if (failed) return;
    failed = true;
    error = why;
}

// Runs in several threads at once, so files may be completed out of order; the name comes from the
// frame's own index.
void RenderPipeline::WritePngs()
{
    for (;;) {
        PipelineFrame* f = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stopping || failed || !drawn.empty(); });
            // `stopping` alone does not end the loop: queued frames are still written, but after a
            // failure they are left.
            if (failed || drawn.empty()) return;
            f = drawn.front();
            drawn.pop_front();
            ++busy;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::string why;
        char name[32];
        // Index 12 gives "/frame-000012.png". Even the longest 64-bit number fits the 32 bytes.
        std::snprintf(name, sizeof name, "/frame-%06ld.png", f->index);
        const bool ok = WritePng(outDir + name, f->target.Pixels(), width, height, why, pngLevel, alpha);
        const double spent = SecondsSince(t0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Summed over all writers, so it can exceed the time that really passed.
            timing.encodeSeconds += spent;
            --busy;
            if (!ok) Fail(why);
            freeFrames.push_back(f);
        }
        changed.notify_all();
    }
}

void RenderPipeline::Convert()
{
    const YuvMatrix matrix = video->Matrix();
    for (;;) {
        PipelineFrame* f = nullptr;
        Picture* p = nullptr;
        {
            // The frame and its picture are taken together, in order, so the
            // pictures held are always the earliest frames'.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] {
                return failed || (stopping && drawn.empty()) || (!drawn.empty() && !freePictures.empty());
            });
            if (failed || drawn.empty()) return;
            f = drawn.front();
            drawn.pop_front();
            p = freePictures.back();
            freePictures.pop_back();
            ++busy;
        }
        const auto t0 = std::chrono::steady_clock::now();
        // Done without the lock, as the frame and the picture belong to this thread until they are
        // queued again.
        converter->Convert(f->target.Pixels(), width, height, matrix, p->picture.Planes());
        const double spent = SecondsSince(t0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            timing.convertSeconds += spent;
            p->index = f->index;
            // Hands the samples over without copying. The frame gets the picture's old buffer in
            // return, so whoever fills it next must replace its contents.
            p->audio.swap(f->audio);
            converted.push_back(p);
            // The frame is free as soon as it is converted, so drawing goes on while the picture
            // waits for the encoder.
            freeFrames.push_back(f);
            --busy;
        }
        changed.notify_all();
    }
}

void RenderPipeline::Encode()
{
    for (;;) {
        Picture* p = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failed || (stopping && converted.empty()) || !converted.empty(); });
            if (failed || converted.empty()) return;
            p = converted.front();
            converted.pop_front();
            ++busy;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::string why;
        bool ok = video->AddPicture(p->picture, why);
        // The count is in pairs of values: 3200 values are passed as 1600. Sound is skipped once
        // the picture has failed, which keeps the first reason in `why`.
        if (ok && !p->audio.empty()) ok = video->AddAudio(p->audio.data(), p->audio.size() / 2, why);
        const double spent = SecondsSince(t0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            timing.encodeSeconds += spent;
            --busy;
            if (!ok) Fail(why);
            freePictures.push_back(p);
        }
        changed.notify_all();
    }
}

}  // namespace tvlplayer
