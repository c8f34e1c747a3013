// The band replay's runs, with band workers that run each band in turn on
// the caller's thread, last band first: sources whose key changes within
// the list and the back buffer as its own source give the same frame as the
// list replayed at once, in as many runs as they need. And the final
// stretch shown band by band, in any order of the bands, as one stretch
// shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stage/Stage.h"
#include "tests/support/NoiseSurface.h"

namespace {

struct InTurn final : BandWorkers {
    LONG threads = 3;
    int runs = 0;
    // The order the bands run in: last first, first first, or the odd
    // bands first and then the even ones.
    enum class Order { lastFirst, firstFirst, oddFirst } order = Order::lastFirst;
    LONG Start() override { return threads; }
    void Run(void (*work)(void*, LONG), void* context, LONG count) override
    {
        ++runs;
        switch (order) {
        case Order::lastFirst:
            for (LONG i = count - 1; i >= 0; --i) work(context, i);
            break;
        case Order::firstFirst:
            for (LONG i = 0; i < count; ++i) work(context, i);
            break;
        case Order::oddFirst:
            for (LONG i = 1; i < count; i += 2) work(context, i);
            for (LONG i = 0; i < count; i += 2) work(context, i);
            break;
        }
    }
    void EnterOneAtATime() override {}
    void LeaveOneAtATime() override {}
};

using testsupport::NoiseSurface;

struct Fixture {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    ISDib32GL* sprite = NoiseSurface(23, 17, 5);
    Fixture()
    {
        stage->surfaceClass = CLSID_SDib32GLX86;
        stage->backBuffer = NoiseSurface(61, 47, 9);
        stage->backBufferWidth = 61;
        stage->backBufferHeight = 47;
        stage->parallelMinPixels = 0;
        stage->parallelMinWork = 0;
    }
    ~Fixture()
    {
        stage->ReleaseBandViews();
        stage->backBuffer->Release();
        sprite->Release();
    }
    std::vector<PixelARGB> Pixels() const
    {
        const PixelARGB* p = stage->backBuffer->GetBits();
        return std::vector<PixelARGB>(p, p + 61 * 47);
    }
    // The list: keyed blits with the key changed twice, an additive one and,
    // when asked, a copy of the back buffer onto itself in the middle.
    void Record(bool selfCopy)
    {
        Stage& s = *stage;
        s.frameCommandCount = 0;
        s.recording = true;
        SIZE big{40, 35}, flipped{-30, -44};
        sprite->SetColorKey(0xff00ff00);
        s.BlitToBackBuffer(BlitKind::key, sprite, 3, -4, &big, nullptr, nullptr, 255);
        s.BlitToBackBuffer(BlitKind::keyAlpha, sprite, 20, 10, &flipped, nullptr, nullptr, 140);
        sprite->SetColorKey(0xffff00ff);
        s.BlitToBackBuffer(BlitKind::key, sprite, 15, 6, &big, nullptr, nullptr, 255);
        if (selfCopy) {
            POINT from{5, 3};
            SIZE area{30, 30}, to{30, 30};
            s.BlitToBackBuffer(BlitKind::blt, s.backBuffer, 21, 13, &to, &from, &area, 255);
        }
        s.BlitToBackBuffer(BlitKind::add, sprite, -6, 30, nullptr, nullptr, nullptr, 255);
        sprite->SetColorKey(0xff00ff00);
        s.BlitToBackBuffer(BlitKind::keyAlpha, sprite, 30, 22, &big, nullptr, nullptr, 90);
        s.recording = false;
    }
};

struct RunCase {
    bool selfCopy;
    int runs;  // the key changes twice; the self copy is drawn between two runs
};

TEST(BandRuns, KeyChangesAndSelfCopiesGiveTheFrameDrawnAtOnce)
{
    for (const RunCase& c : {RunCase{false, 3}, RunCase{true, 4}}) {
        Fixture at;
        at.Record(c.selfCopy);
        at.stage->ReplayFrameCommands();
        Fixture banded;
        InTurn workers;
        banded.stage->bandWorkers = &workers;
        banded.Record(c.selfCopy);
        ASSERT_EQ(banded.Pixels(), Fixture().Pixels()) << "nothing drawn while recording";
        banded.stage->ReplayFrameCommands();
        EXPECT_EQ(banded.stage->bandViewCount, 2 * workers.threads);
        EXPECT_EQ(workers.runs, c.runs) << (c.selfCopy ? "with" : "without") << " the self copy";
        EXPECT_EQ(banded.Pixels(), at.Pixels()) << (c.selfCopy ? "with" : "without") << " the self copy";
        EXPECT_NE(banded.Pixels(), Fixture().Pixels()) << "the list drew";
    }
}

TEST(BandRuns, ANarrowerClipOrASmallBufferIsDrawnOnTheCallersThread)
{
    Fixture f;
    InTurn workers;
    f.stage->bandWorkers = &workers;
    RECT inner{2, 2, 50, 40};
    ASSERT_EQ(f.stage->backBuffer->SetClipRect(&inner), S_OK);
    f.Record(false);
    f.stage->ReplayFrameCommands();
    EXPECT_EQ(workers.runs, 0);
    RECT all{0, 0, 61, 47};
    ASSERT_EQ(f.stage->backBuffer->SetClipRect(&all), S_OK);
    f.stage->parallelMinPixels = 61 * 47 + 1;
    f.stage->ReplayFrameCommands();
    EXPECT_EQ(workers.runs, 0);
    EXPECT_EQ(f.stage->bandViewCount, 0);
}

// A target DC as the player makes it: a top-down DIB in a memory DC.
struct Target {
    HBITMAP bitmap = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    PixelARGB* bits = nullptr;
    RECT rect;
    Target(LONG w, LONG h) : rect{0, 0, w, h}
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<PixelARGB*>(p);
        SelectObject(dc, bitmap);
    }
    ~Target()
    {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    std::vector<PixelARGB> Pixels() const
    {
        return std::vector<PixelARGB>(bits, bits + static_cast<size_t>(rect.right) * rect.bottom);
    }
};

struct StretchCase {
    LONG width, height;  // the back buffer's
    LONG targetWidth, targetHeight;
    LONG threads;
    bool banded;  // false: the bands are too thin for the stretch
};

std::string Describe(const StretchCase& c, InTurn::Order order)
{
    static const char* orders[] = {"last first", "first first", "odd first"};
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " onto " + std::to_string(c.targetWidth) + "x" +
           std::to_string(c.targetHeight) + ", " + std::to_string(c.threads) + " threads, bands " +
           orders[static_cast<int>(order)];
}

// The frame's final stretch shown band by band, in any order of the bands,
// against the one stretch of the whole buffer: scaled up, down, by odd
// ratios, one to one, with the bands too thin for a steep shrink.
TEST(BandRuns, TheBandedFinalStretchShowsTheWholeStretch)
{
    const StretchCase cases[] = {
        {1280, 800, 1920, 1200, 3, true},   // up by 1.5
        {1280, 800, 2560, 1600, 16, true},  // up by 2
        {1280, 800, 1366, 997, 2, true},    // up by odd ratios
        {1280, 800, 640, 400, 3, true},     // down by 2
        {1280, 800, 917, 583, 16, true},    // down by odd ratios
        {1283, 919, 1283, 919, 3, true},    // one to one
        {1283, 919, 1283, 920, 2, true},    // one row more
        {1280, 800, 1280, 20, 16, false},   // bands of 25 rows, 40 rows a target row
        {1280, 800, 1280, 20, 2, true},     // bands of 200 rows
    };
    for (const StretchCase& c : cases) {
        for (InTurn::Order order : {InTurn::Order::lastFirst, InTurn::Order::firstFirst, InTurn::Order::oddFirst}) {
            SCOPED_TRACE(Describe(c, order));
            auto stage = std::make_unique<Stage>();
            stage->surfaceClass = CLSID_SDib32GLX86;
            stage->backBuffer = NoiseSurface(c.width, c.height, 3);
            stage->backBufferWidth = c.width;
            stage->backBufferHeight = c.height;
            stage->parallelMinWork = 0;  // the workers draw every large frame
            ISDib32GL* sprite = NoiseSurface(40, 30, 8);
            ASSERT_TRUE(stage->backBuffer && sprite);
            Target whole(c.targetWidth, c.targetHeight), banded(c.targetWidth, c.targetHeight);
            // The frame is a few blits over noise; the list drawn at once on
            // a copy gives the rows the whole stretch shows.
            auto record = [&] {
                stage->frameCommandCount = 0;
                stage->recording = true;
                SIZE big{c.width / 2, c.height / 3}, flipped{-c.width / 3, -c.height / 2};
                sprite->SetColorKey(0xff00ff00);
                stage->BlitToBackBuffer(BlitKind::key, sprite, 10, -5, &big, nullptr, nullptr, 255);
                stage->BlitToBackBuffer(BlitKind::addAlpha, sprite, c.width / 2, c.height / 3, &flipped, nullptr,
                                        nullptr, 170);
                stage->recording = false;
            };
            record();
            stage->ShowFrame(whole.dc, &whole.rect);
            EXPECT_EQ(stage->frameStretchCount, 1) << "drawn at once, stretched at once";
            const std::vector<PixelARGB> frame(stage->backBuffer->GetBits(),
                                               stage->backBuffer->GetBits() + static_cast<size_t>(c.width) * c.height);

            stage->backBuffer->Release();
            stage->backBuffer = NoiseSurface(c.width, c.height, 3);
            InTurn workers;
            workers.threads = c.threads;
            workers.order = order;
            stage->bandWorkers = &workers;
            record();
            stage->ShowFrame(banded.dc, &banded.rect);
            EXPECT_EQ(workers.runs, 1);
            EXPECT_EQ(stage->bandViewCount, 2 * c.threads);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), stage->backBuffer->GetBits())) << "the same frame";
            EXPECT_EQ(banded.Pixels(), whole.Pixels());
            if (c.banded) {
                EXPECT_GE(stage->frameStretchCount, stage->bandViewCount - 1) << "a stretch for (nearly) every band";
                EXPECT_LE(stage->frameStretchCount, stage->bandViewCount);
                EXPECT_EQ(stage->bandStretchRows, c.targetHeight) << "every target row once";
            } else {
                EXPECT_EQ(stage->frameStretchCount, 1) << "stretched whole";
                EXPECT_EQ(stage->bandStretchRows, 0);
            }
            stage->ReleaseBandViews();
            stage->backBuffer->Release();
            sprite->Release();
        }
    }
}

// Band workers that note how many threads each run may wake.
struct Counting final : BandWorkers {
    LONG threads = 8;
    std::vector<LONG> woken;
    LONG Start() override { return threads; }
    void Run(void (*work)(void*, LONG), void* context, LONG count) override { RunOn(threads, work, context, count); }
    void RunOn(LONG n, void (*work)(void*, LONG), void* context, LONG count) override
    {
        woken.push_back(n);
        for (LONG i = 0; i < count; ++i) work(context, i);
    }
    void EnterOneAtATime() override {}
    void LeaveOneAtATime() override {}
};

struct WorkCase {
    const char* name;
    LONG layers;    // full-frame additive layers over the sky
    bool threaded;  // drawn by the workers, all of them
};

// The threads follow the frame's work, not its size: a 1920 x 1080 frame
// that is the sky and a few sprites is drawn on the caller's thread alone;
// one that draws over every pixel many times wakes every worker. Either way
// it is the frame the list gives drawn at once.
TEST(BandRuns, AFrameWakesTheThreadsItsWorkPaysFor)
{
    constexpr LONG width = 1920, height = 1080;
    const WorkCase cases[] = {{"quiet", 0, false}, {"heavy", 24, true}};
    ISDib32GL* sky = NoiseSurface(64, 40, 1);
    ISDib32GL* sprite = NoiseSurface(23, 17, 5);
    ASSERT_TRUE(sky && sprite);
    for (const WorkCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = [&](Stage& s) {
            s.frameCommandCount = 0;
            s.frameWork = 0;
            s.recording = true;
            SIZE whole{width, height}, small{60, 45};
            s.BlitToBackBuffer(BlitKind::blt, sky, 0, 0, &whole, nullptr, nullptr, 255);
            for (LONG i = 0; i < c.layers; ++i)
                s.BlitToBackBuffer(BlitKind::addAlpha, sprite, 0, 0, &whole, nullptr, nullptr, 20);
            sprite->SetColorKey(0xff00ff00);
            for (LONG i = 0; i < 12; ++i)
                s.BlitToBackBuffer(BlitKind::key, sprite, 150 * i, 80 * i, &small, nullptr, nullptr, 255);
            s.recording = false;
        };
        auto made = [&] {
            auto s = std::make_unique<Stage>();
            s->surfaceClass = CLSID_SDib32GLX86;
            s->backBuffer = NoiseSurface(width, height, 9);
            s->backBufferWidth = width;
            s->backBufferHeight = height;
            return s;
        };
        auto at = made();
        record(*at);
        at->ReplayFrameCommands();
        auto banded = made();
        Counting workers;
        banded->bandWorkers = &workers;
        record(*banded);
        banded->ReplayFrameCommands();
        if (c.threaded) {
            ASSERT_EQ(workers.woken.size(), 1u);
            EXPECT_EQ(workers.woken[0], workers.threads);
            EXPECT_EQ(banded->frameThreads, workers.threads);
        } else {
            EXPECT_TRUE(workers.woken.empty()) << "no worker woken";
            EXPECT_EQ(banded->frameThreads, 1);
        }
        const PixelARGB* a = at->backBuffer->GetBits();
        EXPECT_TRUE(std::equal(a, a + width * height, banded->backBuffer->GetBits())) << "the same frame";
        for (Stage* s : {at.get(), banded.get()}) {
            s->ReleaseBandViews();
            s->backBuffer->Release();
        }
    }
    sky->Release();
    sprite->Release();
}

}  // namespace
