// The band replay's runs, with band workers that run each band in turn on
// the caller's thread, last band first: sources whose key changes within
// the list and the back buffer as its own source give the same frame as the
// list replayed at once, in as many runs as they need.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stage/Stage.h"

namespace {

struct InTurn final : BandWorkers {
    LONG threads = 3;
    int runs = 0;
    LONG Start() override { return threads; }
    void Run(void (*work)(void*, LONG), void* context, LONG count) override
    {
        ++runs;
        for (LONG i = count - 1; i >= 0; --i) work(context, i);
    }
    void EnterOneAtATime() override {}
    void LeaveOneAtATime() override {}
};

ISDib32GL* Noise(LONG w, LONG h, unsigned seed)
{
    ISDib32GL* s = nullptr;
    if (FAILED(CreateSurface(w, h, 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL, reinterpret_cast<void**>(&s))))
        return nullptr;
    std::mt19937 rng(seed);
    // Few colours, so the keys below hit whole areas.
    const PixelARGB colours[] = {0xff00ff00, 0xffff00ff, 0xff204080, 0x80ffffff};
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) s->GetLine(y)[x] = colours[rng() % 4];
    return s;
}

struct Fixture {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    ISDib32GL* sprite = Noise(23, 17, 5);
    Fixture()
    {
        stage->surfaceClass = CLSID_SDib32GLX86;
        stage->backBuffer = Noise(61, 47, 9);
        stage->backBufferWidth = 61;
        stage->backBufferHeight = 47;
        stage->parallelMinPixels = 0;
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

}  // namespace
