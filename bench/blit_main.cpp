// Blit throughput of both surface classes at every SIMD level, side by side
// with pixman doing the closest operation on the same sizes, and memcpy of a
// frame as the physical reference.
//   tovalune-bench-blit [--summary] [benchmark options]
// --summary runs everything briefly and prints one table.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sdib32gl/ISDib32GL.h"
#include "sdib32gl/SDib32GLSimd.h"

namespace {

// Every blit benchmark draws into a surface of this size and the memcpy reference copies as many
// pixels. The text "800x600" in the benchmark names is written out by hand, so it has to change
// along with these values.
constexpr LONG frameW = 800, frameH = 600;

// The caller owns the returned surface and must Release it. A failed creation ends the process, so
// callers use the result without a check.
ISDib32GL* NewSurface(const CLSID& cls, LONG w, LONG h)
{
    void* out = nullptr;
    if (CreateSurface(w, h, 0xFF203040, nullptr, cls, IID_ISDib32GL, &out) != S_OK) std::abort();
    return static_cast<ISDib32GL*>(out);
}

// Sprite-like content: a quarter keyed or clear, a quarter opaque, the rest mixed.
void FillContent(ISDib32GL* s, unsigned seed)
{
    // The fixed seed gives each class and SIMD level the same pixels, so their rates differ by the
    // code under test and not by the mix of keyed, clear and opaque pixels.
    std::mt19937 rng(seed);
    PixelARGB* p = s->GetBits();
    for (LONG i = 0; i < s->GetPixelCount(); ++i) {
        PixelARGB v = rng();
        switch (rng() % 4) {
        case 0: v = 0xFF000000; break;  // the key (and, for blends, opaque black)
        case 1: v |= 0xFF000000; break;
        case 2: v &= 0x00FFFFFF; break;
        default: break;
        }
        p[i] = v;
    }
}

// The enumerators index opNames and are also made by casting 0 to 6 in RegisterAll and
// PrintSummary. A new operation needs a name at the same position, a case in RunOurs and a higher
// bound in both loops.
enum class Op { Blt, BltKey, BltKeyAlpha, BltAlpha, BltAdd, BltAddAlpha, BltBlend };
const char* const opNames[] = {"Blt", "BltKey", "BltKeyAlpha", "BltAlpha", "BltAdd", "BltAddAlpha", "BltBlend"};

struct Shape {
    const char* name;
    LONG srcW, srcH;  // source image
    LONG x, y;        // destination position
    LONG dw, dh;      // destination size
    // Counts what is left after clipping to the frame, not dw * dh. The sky shape spans rows -6000
    // to 6799, of which only 0 to 599 are visible, so it counts 800 * 600 = 480000 pixels.
    LONG drawnPixels;
};
const Shape shapes[] = {
    {"sprite 32x32", 32, 32, 100, 100, 32, 32, 32 * 32},
    {"sprite 32->45", 32, 32, 100, 100, 45, 45, 45 * 45},
    // a firework's flare in a 4K frame: narrower, stretched down by the bass
    {"flare 32->25x43", 32, 32, 100, 100, 25, 43, 25 * 43},
    {"frame 800x600", frameW, frameH, 0, 0, frameW, frameH, frameW* frameH},
    {"sky 64x128->800x12800", 64, 128, 0, -6000, frameW, 12800, frameW* frameH},
};

struct Ours {
    const CLSID* cls;
    sdib::SimdLevel level;
};

void RunOurs(benchmark::State& state, Op op, const Shape& sh, Ours impl)
{
    // The level is chosen before any surface exists, so leaving here has nothing to release.
    if (!sdib::SelectSimdLevel(impl.level)) {
        state.SkipWithError("level not supported here");
        return;
    }
    ISDib32GL* dst = NewSurface(*impl.cls, frameW, frameH);
    ISDib32GL* src = NewSurface(*impl.cls, sh.srcW, sh.srcH);
    // Source and destination get different seeds. The destination is filled once, so later
    // iterations of a blend work on the result of earlier ones.
    FillContent(dst, 1);
    FillContent(src, 2);
    SIZE size{sh.dw, sh.dh};
    for (auto _ : state) {
        HRESULT hr = E_FAIL;
        switch (op) {
        case Op::Blt: hr = dst->Blt(src, sh.x, sh.y, &size, nullptr, nullptr); break;
        case Op::BltKey: hr = dst->BltKey(src, sh.x, sh.y, &size, nullptr, nullptr); break;
        case Op::BltKeyAlpha: hr = dst->BltKeyAlpha(src, sh.x, sh.y, &size, nullptr, nullptr, 128); break;
        case Op::BltAlpha: hr = dst->BltAlpha(src, sh.x, sh.y, &size, nullptr, nullptr, 128); break;
        case Op::BltAdd: hr = dst->BltAdd(src, sh.x, sh.y, &size, nullptr, nullptr); break;
        case Op::BltAddAlpha: hr = dst->BltAddAlpha(src, sh.x, sh.y, &size, nullptr, nullptr, 128); break;
        case Op::BltBlend: hr = dst->BltBlend(src, sh.x, sh.y, &size, nullptr, nullptr); break;
        }
        benchmark::DoNotOptimize(hr);
        benchmark::ClobberMemory();
    }
    // The library multiplies this by the iterations and divides by the time: 480000 pixels give
    // 0.48 per iteration, so 1 ms an iteration reads as 480 MPix/s.
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(sh.drawnPixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    src->Release();
    dst->Release();
    // Puts the best level back so that a lower one chosen for this run does not carry over to
    // whatever runs next.
    sdib::SelectSimdLevel(sdib::BestSimdLevel());
}

// pixman's closest operation; false when there is none.
bool PixmanOp(Op op, pixman_op_t& pop, bool& mask)
{
    // The mask flag marks the operations with a constant opacity, which pixman takes as a separate
    // mask image. For the keyed operations the function returns false and leaves pop as the caller
    // set it.
    mask = false;
    switch (op) {
    case Op::Blt: pop = PIXMAN_OP_SRC; return true;
    case Op::BltAlpha:
        pop = PIXMAN_OP_OVER;
        mask = true;
        return true;
    case Op::BltAdd: pop = PIXMAN_OP_ADD; return true;
    case Op::BltAddAlpha:
        pop = PIXMAN_OP_ADD;
        mask = true;
        return true;
    case Op::BltBlend: pop = PIXMAN_OP_OVER; return true;
    default: return false;
    }
}

void RunPixman(benchmark::State& state, Op op, const Shape& sh)
{
    pixman_op_t pop = PIXMAN_OP_SRC;
    bool withMask = false;
    // The result can be ignored because RegisterAll registers this function only for operations
    // where PixmanOp returned true.
    PixmanOp(op, pop, withMask);
    // The pixman images made below work directly on these buffers and do not own them, so the
    // vectors must outlive the images.
    std::vector<uint32_t> dbits(static_cast<size_t>(frameW) * frameH), sbits(static_cast<size_t>(sh.srcW) * sh.srcH);
    std::mt19937 rng(3);
    for (auto& v : dbits) v = rng() | 0xFF000000;
    for (auto& v : sbits) {
        v = rng();
        if (op == Op::BltAlpha) v |= 0xFF000000;  // an opaque source through the mask
    }
    // pixman's a8r8g8b8 is premultiplied; the same bytes serve for throughput
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, frameW, frameH, dbits.data(), frameW * 4);
    // For BltAlpha the x8 format makes pixman ignore the source's alpha byte, so the opacity comes
    // from the mask alone.
    pixman_image_t* s = pixman_image_create_bits(op == Op::BltAlpha ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, sh.srcW,
                                                 sh.srcH, sbits.data(), sh.srcW * 4);
    // The same opacity as the 128 passed in RunOurs, widened to 16 bits: 128 * 257 = 0x8080, and
    // both are about 0.502 of full.
    pixman_color_t opacity{0, 0, 0, 0x8080};
    pixman_image_t* m = withMask ? pixman_image_create_solid_fill(&opacity) : nullptr;
    const bool scaled = sh.dw != sh.srcW || sh.dh != sh.srcH;
    if (scaled) {
        // A pixman transform maps destination to source, hence source size over destination size:
        // 32->45 steps about 0.711 source pixels for each drawn pixel.
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sh.srcW) / sh.dw),
                                    pixman_double_to_fixed(double(sh.srcH) / sh.dh));
        pixman_image_set_transform(s, &t);
        pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    // the visible part of the destination area, and where it starts in the scaled source
    const int dx = std::max<LONG>(sh.x, 0), dy = std::max<LONG>(sh.y, 0);
    // Clips the area to the frame. For the sky, y = -6000 and dh = 12800 give dy = 0 and h =
    // min(6800, 600) - 0 = 600.
    const int w = std::min<LONG>(sh.x + sh.dw, frameW) - dx, h = std::min<LONG>(sh.y + sh.dh, frameH) - dy;
    for (auto _ : state) {
        // The source offset is in scaled coordinates, before the transform: the sky starts at 0 +
        // 6000, which the 0.01 vertical scale turns into source row 60.
        pixman_image_composite32(pop, s, m, d, dx - sh.x, dy - sh.y, 0, 0, dx, dy, w, h);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    if (m) pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void RunMemcpy(benchmark::State& state)
{
    // Filling both buffers here touches their memory before timing starts, so first-use page
    // faults stay out of the loop.
    std::vector<uint32_t> a(static_cast<size_t>(frameW) * frameH, 1), b(a.size(), 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(a.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

struct Column {
    std::string name;
    Ours impl;
};

std::vector<Column> Columns()
{
    std::vector<Column> cols;
    cols.push_back({"X86", {&CLSID_SDib32GLX86, sdib::BestSimdLevel()}});
    // Relies on the levels being ordered from lowest to highest. With SSE2 as the best, the table
    // gets the X86 column and two PMMX ones.
    for (sdib::SimdLevel l : {sdib::SimdLevel::Portable, sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2})
        if (l <= sdib::BestSimdLevel())
            cols.push_back({std::string("PMMX ") + sdib::SimdLevelName(l), {&CLSID_SDib32GLPMMX, l}});
    return cols;
}

// Registration and the summary's lookup both build names here, for example "Blt/sprite 32x32/X86",
// so a change in format keeps them matching.
std::string Key(Op op, const Shape& sh, const std::string& impl)
{
    return std::string(opNames[static_cast<int>(op)]) + "/" + sh.name + "/" + impl;
}

void RegisterAll()
{
    const std::vector<Column> cols = Columns();
    for (int o = 0; o < 7; ++o) {
        const Op op = static_cast<Op>(o);
        for (const Shape& sh : shapes) {
            // The lambda holds a reference to the shape, which is static, but a copy of the
            // column, because cols is gone by the time the benchmarks run.
            for (const Column& c : cols)
                benchmark::RegisterBenchmark(Key(op, sh, c.name).c_str(),
                                             [op, &sh, c](benchmark::State& st) { RunOurs(st, op, sh, c.impl); });
            pixman_op_t pop = PIXMAN_OP_SRC;
            bool mask = false;
            if (PixmanOp(op, pop, mask))
                benchmark::RegisterBenchmark(Key(op, sh, "pixman").c_str(),
                                             [op, &sh](benchmark::State& st) { RunPixman(st, op, sh); });
        }
    }
    benchmark::RegisterBenchmark("memcpy/frame 800x600", RunMemcpy);
}

// Collects the rates instead of printing them.
class Collector : public benchmark::BenchmarkReporter {
  public:
    std::map<std::string, double> rate;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Failed runs and aggregates such as the mean are skipped, so a benchmark that only failed
        // has no entry in the map.
        for (const Run& r : runs) {
            auto it = r.counters.find("MPix/s");
            if (r.error_occurred || r.run_type == Run::RT_Aggregate || it == r.counters.end()) continue;
            // the best of the repetitions: the machine may be busy with other work
            double& best = rate[r.run_name.str()];
            // A new map entry starts at 0, so the first measured rate replaces it.
            best = std::max(best, it->second.value);
        }
    }
};

void PrintSummary(const Collector& c)
{
    const std::vector<Column> cols = Columns();
    // A missing rate comes back as -1, which prints as such and cannot win a maximum that starts
    // at 0.
    auto get = [&](const std::string& k) {
        auto it = c.rate.find(k);
        return it == c.rate.end() ? -1.0 : it->second;
    };
    std::printf("%-12s %-22s", "operation", "size");
    for (const Column& col : cols) std::printf(" %13s", col.name.c_str());
    std::printf(" %13s %9s\n", "pixman", "best/ref");
    for (int o = 0; o < 7; ++o) {
        const Op op = static_cast<Op>(o);
        for (const Shape& sh : shapes) {
            std::printf("%-12s %-22s", opNames[o], sh.name);
            double best = 0;
            for (const Column& col : cols) {
                const double v = get(Key(op, sh, col.name));
                // Columns are told apart by the address of their class ID. The X86 rate is printed
                // but does not count towards best.
                if (col.impl.cls == &CLSID_SDib32GLPMMX) best = std::max(best, v);
                std::printf(" %13.0f", v);
            }
            pixman_op_t pop = PIXMAN_OP_SRC;
            bool mask = false;
            if (PixmanOp(op, pop, mask)) {
                const double p = get(Key(op, sh, "pixman"));
                std::printf(" %13.0f %8.2fx\n", p, best / p);
            } else {
                // no pixman counterpart: against our own best Blt
                double blt = 0;
                // This reference looks at every column, X86 included, for the same shape.
                for (const Column& col : cols) blt = std::max(blt, get(Key(Op::Blt, sh, col.name)));
                std::printf(" %13s %8.2fx of our Blt\n", "-", best / blt);
            }
        }
    }
    // The name is a literal both here and in RegisterAll, and the two must stay identical.
    const double mc = get("memcpy/frame 800x600");
    double blt = 0;
    for (const Column& col : cols) blt = std::max(blt, get(Key(Op::Blt, shapes[2], col.name)));
    std::printf("%-12s %-22s %13.0f   (full-frame Blt reaches %.0f%% of it)\n", "memcpy", "frame 800x600", mc,
                100.0 * blt / mc);
    std::printf(
        "MPix/s; X86 = plain class, PMMX = saturating class at each SIMD level; best/ref = best PMMX over pixman\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bool summary = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0)
            summary = true;
        else
            args.push_back(argv[i]);
    }
    // The library takes its arguments as writable char pointers, so these are arrays and not
    // string literals.
    static char minTime[] = "--benchmark_min_time=0.03";
    static char repetitions[] = "--benchmark_repetitions=5";
    if (summary) {
        args.push_back(minTime);
        args.push_back(repetitions);
    }
    int n = static_cast<int>(args.size());
    // Registration has to come before the run, which only sees benchmarks that are already
    // registered.
    RegisterAll();
    benchmark::Initialize(&n, args.data());
    if (summary) {
        // Passing a reporter replaces the console output. It receives each of the five repetitions
        // and keeps the fastest, and PrintSummary reads the map once all have finished.
        Collector c;
        benchmark::RunSpecifiedBenchmarks(&c);
        PrintSummary(c);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
