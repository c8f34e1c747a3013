// Small helpers shared by the rasterizer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdib32gl/ISDib32GL.h"

namespace sdibtest {

// Owns one reference to a surface.
class Surface {
  public:
    Surface() = default;
    // Takes over the caller's reference without AddRef; null is allowed.
    explicit Surface(ISDib32GL* s) : p(s) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    Surface(Surface&& o) noexcept : p(o.p) { o.p = nullptr; }
    // The old reference moves into o and is released when o is destroyed.
    Surface& operator=(Surface&& o) noexcept
    {
        std::swap(p, o.p);
        return *this;
    }
    ~Surface()
    {
        if (p) p->Release();
    }
    ISDib32GL* operator->() const { return p; }
    ISDib32GL* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }

  private:
    ISDib32GL* p = nullptr;
};

// On failure the test is marked failed but continues, so callers should test the result before
// using it.
inline Surface Make(const CLSID& clsid, LONG w, LONG h, PixelARGB fill = 0)
{
    void* out = nullptr;
    HRESULT hr = CreateSurface(w, h, fill, nullptr, clsid, IID_ISDib32GL, &out);
    EXPECT_EQ(hr, S_OK);
    return Surface(static_cast<ISDib32GL*>(out));
}

inline Surface MakeEmpty(const CLSID& clsid)
{
    void* out = nullptr;
    EXPECT_EQ(CreateSDib32GL(clsid, IID_ISDib32GL, &out), S_OK);
    return Surface(static_cast<ISDib32GL*>(out));
}

// An empty surface gives an empty vector, from a null pointer and a count of 0.
inline std::vector<PixelARGB> Pixels(ISDib32GL* s)
{
    const PixelARGB* b = s->GetBits();
    return std::vector<PixelARGB>(b, b + s->GetPixelCount());
}

// Writes without a bounds check: px may hold at most GetPixelCount() values.
inline void Fill(ISDib32GL* s, const std::vector<PixelARGB>& px)
{
    PixelARGB* b = s->GetBits();
    for (size_t i = 0; i < px.size(); ++i) b[i] = px[i];
}

// Deterministic generator for test data.
struct Rng {
    std::uint64_t state;
    // The + 1 turns seed 0 into state 1; a state of 0 would make Next return 0 forever.
    explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 11);
    }
    // Both ends are included: Range(-2, 2) takes Next() % 5 and adds -2. Needs lo <= hi.
    int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

inline const CLSID* const classes[] = {&CLSID_SDib32GLX86, &CLSID_SDib32GLPMMX};

}  // namespace sdibtest
