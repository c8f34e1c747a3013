// The gathering kernels (scaled and mirrored rows) of every SIMD level this
// machine has, whatever TOVALUNE_SIMD says, against the per-pixel operations:
// every blend operation of the list and the plain copy, both classes, enlarged, reduced and
// mirrored column tables, rows that end at the source's right edge, every
// row length 1..40 and every opacity weight, one to three rows a call.
#include <algorithm>
#include <string>
#include <vector>

#include "sdib32gl/SDib32GLPixel.h"
#include "sdib32gl/SDib32GLSimd.h"
#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;

namespace {

struct Entry {
    const char* name;
    sdib::GatherKernel fn;
    PixelARGB (*model)(PixelARGB s, PixelARGB d, const sdib::KernelParams& p);
};

template <class A> std::vector<Entry> Entries(const sdib::KernelTable& k)
{
    std::vector<Entry> e;
#define SDIB32GL_TEST_ENTRY(Name, slot, PixelOp, ...)                                                                  \
    e.push_back({#Name, k.slot##Gather, [](PixelARGB s, PixelARGB d, const sdib::KernelParams& p) {                    \
                     sdib::MakeOp<sdib::PixelOp<A>>(p)(d, s);                                                          \
                     return d;                                                                                         \
                 }});
    SDIB32GL_OPERATIONS(SDIB32GL_TEST_ENTRY, SDIB32GL_SKIP, SDIB32GL_SKIP, SDIB32GL_SKIP)
#undef SDIB32GL_TEST_ENTRY
    e.push_back({"Copy", k.copyGather, [](PixelARGB s, PixelARGB, const sdib::KernelParams&) { return s; }});
    return e;
}

// Source columns of a row of n pixels showing m source pixels from start,
// as the blits' DDA makes them.
std::vector<std::int32_t> Columns(LONG n, LONG m, LONG start, bool mirror)
{
    std::vector<std::int32_t> c(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        const LONG o = static_cast<LONG>(std::int64_t(i) * m / n);
        c[static_cast<size_t>(i)] = mirror ? start + m - 1 - o : start + o;
    }
    return c;
}

template <class A> int Check(const sdib::KernelTable& k, Rng& rng, const std::string& what)
{
    int checked = 0;
    for (const Entry& e : Entries<A>(k)) {
        for (unsigned w = 0; w <= 256; ++w) {
            if (w == 128) continue;  // no opacity gives it
            const LONG n = static_cast<LONG>(1 + w % 40);
            // enlarged (m < n), equal, reduced (m > n); the area ends at the source's edge or not
            const LONG m = std::max<LONG>(1, rng.Range(n / 3, 2 * n + 3));
            const LONG width = m + rng.Range(0, 9);
            const LONG start = rng.Range(0, width - m);
            const bool mirror = rng.Next() % 3 == 0;
            const std::vector<std::int32_t> cols = Columns(n, m, start, mirror);
            const sdib::KernelParams p{w, rng.Next()};
            // one to three rows, each with a source row of its own (some
            // shared, as rows of an enlargement), the destination rows
            // further apart than n
            const LONG rows = static_cast<LONG>(1 + w % 3), stride = n + 2 + rng.Range(0, 5);
            std::vector<PixelARGB> s(static_cast<size_t>(width) * 3), d(static_cast<size_t>(stride) * rows);
            for (auto& v : s) {
                v = rng.Next();
                if (rng.Next() % 4 == 0) v = p.key;
                if (rng.Next() % 4 == 0) v |= 0xFF000000;
                if (rng.Next() % 4 == 0) v &= 0x00FFFFFF;
            }
            for (auto& v : d) v = rng.Next();
            std::vector<const PixelARGB*> sRows;
            for (LONG j = 0; j < rows; ++j) sRows.push_back(s.data() + width * rng.Range(0, 2));
            std::vector<PixelARGB> want = d;
            for (LONG j = 0; j < rows; ++j)
                for (LONG i = 0; i < n; ++i) {
                    const size_t at = static_cast<size_t>(j * stride + i);
                    want[at] = e.model(sRows[static_cast<size_t>(j)][cols[static_cast<size_t>(i)]], d[at], p);
                }
            std::vector<std::int32_t> plan(static_cast<size_t>(sdib::GatherPlanSize(n)), -7);
            std::copy(cols.begin(), cols.end(), plan.begin());
            k.prepareGather(plan.data(), n, width);
            e.fn(d.data(), stride, sRows.data(), rows, width, plan.data(), n, p);
            EXPECT_EQ(d, want) << what << " " << e.name << " w " << w << " n " << n << " m " << m << " width " << width
                               << " start " << start << (mirror ? " mirrored" : "") << " rows " << rows;
            if (::testing::Test::HasFailure()) return checked;
            ++checked;
        }
    }
    return checked;
}

TEST(GatherKernels, EveryLevelMatchesThePerPixelOperations)
{
    Rng rng(17);
    int checked = 0;
    for (sdib::SimdLevel level : {sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        const std::string name = sdib::SimdLevelName(level);
        if (const sdib::KernelTable* k = sdib::KernelsFor(level)) checked += Check<sdib::PmmxArith>(*k, rng, name);
        if (const sdib::KernelTable* k = sdib::PlainKernelsFor(level))
            checked += Check<sdib::X86Arith>(*k, rng, name + " plain");
    }
#if defined(__x86_64__)
    EXPECT_GE(checked, 2 * 12 * 256);  // SSE2 at least: both classes, every operation and weight
#endif
}

// The span kernels of the keyed blits: inside the spans BltKey's copies the
// source and BltKeyAlpha's mixes it as the class's alpha blit does; outside
// them nothing changes. Spans of every length 0..20 (shorter and longer than
// a vector), touching each other or not, at the row's ends or not.
template <class A> int CheckSpans(const sdib::KernelTable& k, Rng& rng, const std::string& what)
{
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        const LONG n = rng.Range(1, 90);
        std::vector<std::int32_t> spans;
        for (LONG at = rng.Range(0, 2); at < n;) {
            const LONG end = std::min<LONG>(n, at + rng.Range(0, 20));
            spans.push_back(static_cast<std::int32_t>(at));
            spans.push_back(static_cast<std::int32_t>(end));
            at = end + rng.Range(0, 12);
        }
        const LONG count = static_cast<LONG>(spans.size() / 2);
        unsigned w = static_cast<unsigned>(rng.Range(0, 256));
        if (w == 128) w = 129;  // no opacity gives it
        const sdib::KernelParams p{w, rng.Next()};
        std::vector<PixelARGB> s(static_cast<size_t>(n)), d(static_cast<size_t>(n) + 1);
        for (auto& v : s) v = rng.Next();
        for (auto& v : d) v = rng.Next();
        std::vector<PixelARGB> wantKey = d, wantAlpha = d, gotKey = d, gotAlpha = d;
        for (LONG i = 0; i < count; ++i)
            for (LONG x = spans[2 * static_cast<size_t>(i)]; x < spans[2 * static_cast<size_t>(i) + 1]; ++x) {
                const size_t at = static_cast<size_t>(x);
                wantKey[at] = s[at];
                sdib::OpAlpha<A>{w}(wantAlpha[at], s[at]);
            }
        k.keySpans(gotKey.data(), s.data(), spans.data(), count, p);
        k.keyAlphaSpans(gotAlpha.data(), s.data(), spans.data(), count, p);
        EXPECT_EQ(gotKey, wantKey) << what << " key spans, n " << n << " spans " << count;
        EXPECT_EQ(gotAlpha, wantAlpha) << what << " key-alpha spans, n " << n << " spans " << count << " w " << w;
        if (::testing::Test::HasFailure()) return checked;
        ++checked;
    }
    return checked;
}

TEST(SpanKernels, EveryLevelMatchesThePerPixelOperations)
{
    Rng rng(23);
    int checked = 0;
    for (sdib::SimdLevel level : {sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        const std::string name = sdib::SimdLevelName(level);
        if (const sdib::KernelTable* k = sdib::KernelsFor(level)) checked += CheckSpans<sdib::PmmxArith>(*k, rng, name);
        if (const sdib::KernelTable* k = sdib::PlainKernelsFor(level))
            checked += CheckSpans<sdib::X86Arith>(*k, rng, name + " plain");
    }
#if defined(__x86_64__)
    EXPECT_GE(checked, 2 * 400);
#endif
}

// The span gatherers: the scaled row gathered as the copy gatherer does,
// and the runs of its pixels other than the key, in order, or -1 when there
// are more than one in 16 pixels. Rows of 1..90 pixels (shorter and longer
// than a vector, ending inside a vector or on its edge), enlarged, reduced
// and mirrored, source runs of either kind 1..40 long, starting and ending
// with either.
TEST(SpanGatherers, EveryLevelGathersTheRowAndFindsTheRunsBetweenKeyPixels)
{
    Rng rng(29);
    int checked = 0;
    for (sdib::SimdLevel level : {sdib::SimdLevel::SSE2, sdib::SimdLevel::AVX2}) {
        const sdib::KernelTable* k = sdib::KernelsFor(level);
        if (!k) continue;
        for (int round = 0; round < 3000; ++round) {
            const LONG n = rng.Range(1, 90);
            const LONG m = round % 4 == 0 ? n : std::max<LONG>(1, rng.Range(n / 3, 2 * n + 3));
            const LONG width = m + rng.Range(0, 9);
            const LONG start = rng.Range(0, width - m);
            const bool mirror = rng.Next() % 3 == 0;
            const std::vector<std::int32_t> cols = Columns(n, m, start, mirror);
            const PixelARGB key = rng.Next() % 2 ? 0xFF000000 : rng.Next();
            std::vector<PixelARGB> s(static_cast<size_t>(width));
            bool isKey = rng.Next() % 2 == 0;
            const LONG longest = round % 3 == 0 ? 3 : round % 3 == 1 ? 12 : 40;
            for (LONG i = 0; i < width;) {
                for (LONG end = std::min<LONG>(width, i + rng.Range(1, longest)); i < end; ++i) {
                    PixelARGB v = rng.Next();
                    if (v == key) v ^= 1;
                    s[static_cast<size_t>(i)] = isKey ? key : v;
                }
                isKey = !isKey;
            }
            std::vector<PixelARGB> row(static_cast<size_t>(n));
            for (LONG i = 0; i < n; ++i)
                row[static_cast<size_t>(i)] = s[static_cast<size_t>(cols[static_cast<size_t>(i)])];
            std::vector<std::int32_t> want;
            for (LONG i = 0; i < n; ++i) {
                const bool in = row[static_cast<size_t>(i)] != key;
                const bool before = i > 0 && row[static_cast<size_t>(i) - 1] != key;
                if (in != before) want.push_back(static_cast<std::int32_t>(i));
            }
            if (row.back() != key) want.push_back(static_cast<std::int32_t>(n));
            const LONG count = static_cast<LONG>(want.size() / 2);
            std::vector<std::int32_t> plan(static_cast<size_t>(sdib::GatherPlanSize(n)), -7);
            std::copy(cols.begin(), cols.end(), plan.begin());
            k->prepareGather(plan.data(), n, width);
            std::vector<PixelARGB> buf(static_cast<size_t>(n) + 1, 0x12345678);
            std::vector<std::int32_t> got(static_cast<size_t>(n) + 2, -7);
            const LONG found = k->gatherSpans(buf.data(), s.data(), width, plan.data(), n, key, got.data());
            const std::string what = std::string(sdib::SimdLevelName(level)) + " n " + std::to_string(n) + " m " +
                                     std::to_string(m) + " width " + std::to_string(width) + " start " +
                                     std::to_string(start) + (mirror ? " mirrored" : "") + " spans " +
                                     std::to_string(count);
            ASSERT_EQ(buf.back(), 0x12345678u) << what;
            buf.pop_back();
            EXPECT_EQ(buf, row) << what;
            if (count * 16 > n) {
                EXPECT_EQ(found, -1) << what;
            } else {
                ASSERT_EQ(found, count) << what;
                got.resize(want.size());
                EXPECT_EQ(got, want) << what;
            }
            if (::testing::Test::HasFailure()) return;
            checked += found >= 0;
        }
    }
#if defined(__x86_64__)
    EXPECT_GE(checked, 500);  // mostly rows worth drawing span by span
#endif
}

}  // namespace
