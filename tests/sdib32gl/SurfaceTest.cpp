// Surface lifecycle, factory, clipping, colour key and accessors.
#include <PlatformHost.h>

#include <cstring>

#include "tests/sdib32gl/TestSurface.h"

using namespace sdibtest;

namespace {

// The parameter points to a class id, so each TEST_P below runs once for every entry of classes. A
// test must make its surfaces through GetParam() to cover the class it is run for.
class SurfaceClass : public ::testing::TestWithParam<const CLSID*> {};

TEST_P(SurfaceClass, EmptySurfaceReportsNothing)
{
    Surface s = MakeEmpty(*GetParam());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetWidth(), 0);
    EXPECT_EQ(s->GetHeight(), 0);
    EXPECT_EQ(s->GetPixelCount(), 0);
    EXPECT_EQ(s->GetBufferSize(), 0u);
    EXPECT_EQ(s->GetBits(), nullptr);
    EXPECT_EQ(s->GetSurfaceDC(), nullptr);
    EXPECT_EQ(s->GetBitmap(), nullptr);
    EXPECT_EQ(s->GetLineTable(), nullptr);
    EXPECT_EQ(s->GetLine(0), nullptr);
    EXPECT_EQ(s->GetLine(7), nullptr);
    EXPECT_EQ(s->GetColorKey(), 0xFF000000u);
    char name[260];
    // Filled with 'x' first, so the empty string below proves that the call wrote a terminator.
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(s->GetFileName(name), S_OK);
    EXPECT_STREQ(name, "");
    RECT clip{1, 2, 3, 4};
    EXPECT_EQ(s->GetClipRect(&clip), S_OK);
    // The OR of the four edges is 0 only if each of them is 0, so one check shows that all the old
    // values were overwritten.
    EXPECT_EQ(clip.left | clip.top | clip.right | clip.bottom, 0);

    // colour key works, clipping and drawing do not
    EXPECT_EQ(s->SetColorKey(0x00123456), S_OK);
    EXPECT_EQ(s->GetColorKey(), 0x00123456u);
    // An empty surface is 0 by 0, so no rectangle can share a pixel with it. The error is that of
    // a bad rectangle, not of a missing buffer.
    EXPECT_EQ(s->SetClip(0, 0, 10, 10), SDIB_E_BADRECT);
    EXPECT_EQ(s->Clear(0), SDIB_E_NOBUFFER);
    EXPECT_EQ(s->FillRect(0, 0, 1, 1, 0), SDIB_E_NOBUFFER);
    EXPECT_EQ(s->SetPixel(0, 0, 0), SDIB_E_NOBUFFER);
    // GetPixel has no separate status, so the error code comes back as the pixel value. A caller
    // cannot tell it from a pixel of that same colour.
    EXPECT_EQ(s->GetPixel(0, 0), static_cast<PixelARGB>(SDIB_E_NOBUFFER));
    EXPECT_EQ(s->ColorKeyToAlpha(), SDIB_E_NOBUFFER);
    EXPECT_EQ(s->FillRectAlpha(0, 0, 1, 1, 0xFF000000), SDIB_E_NOBUFFER);

    Surface full = Make(*GetParam(), 4, 4);
    // The missing buffer is reported whichever side lacks it, first the destination and then the
    // source.
    EXPECT_EQ(s->Blt(full.get(), 0, 0, nullptr, nullptr, nullptr), SDIB_E_NOBUFFER);
    EXPECT_EQ(full->Blt(s.get(), 0, 0, nullptr, nullptr, nullptr), SDIB_E_NOBUFFER);
    EXPECT_EQ(full->BltAlpha(s.get(), 0, 0, nullptr, nullptr, nullptr, 9), SDIB_E_NOBUFFER);
}

TEST_P(SurfaceClass, NullOutPointersAreRejected)
{
    // The surface has a buffer, so the null argument is the only thing these calls can object to.
    Surface s = Make(*GetParam(), 3, 3);
    EXPECT_EQ(s->GetClipRect(nullptr), E_POINTER);
    EXPECT_EQ(s->GetSize(nullptr), E_POINTER);
    EXPECT_EQ(s->GetFileName(nullptr), E_POINTER);
    EXPECT_EQ(s->SetClipRect(nullptr), E_POINTER);
    EXPECT_EQ(s->Blt(nullptr, 0, 0, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(s->BltAdd(nullptr, 0, 0, nullptr, nullptr, nullptr), E_POINTER);
    // This surface already has a buffer, which would also rule out a copy. The null source has to
    // be reported first.
    EXPECT_EQ(s->DuplicateBuffer(nullptr), E_POINTER);
}

TEST_P(SurfaceClass, CreateBufferFillsAndLaysOutRows)
{
    Surface s = Make(*GetParam(), 2, 3, 0x12345678);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetWidth(), 2);
    EXPECT_EQ(s->GetHeight(), 3);
    EXPECT_EQ(s->GetPixelCount(), 6);
    // 2 x 3 pixels of 4 bytes each.
    EXPECT_EQ(s->GetBufferSize(), 24u);
    SIZE size{};
    EXPECT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size.cx, 2);
    EXPECT_EQ(size.cy, 3);
    for (PixelARGB p : Pixels(s.get())) EXPECT_EQ(p, 0x12345678u);
    RECT clip{};
    s->GetClipRect(&clip);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.top, 0);
    EXPECT_EQ(clip.right, 2);
    EXPECT_EQ(clip.bottom, 3);
    // The line table, GetLine and GetBits must agree on where each row starts, since callers may
    // reach pixels by any of them.
    PixelARGB** rows = s->GetLineTable();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], s->GetBits());
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(s->GetLine(y), rows[y]);
        if (y) {
            // Measured in bytes: 2 pixels of 4 bytes make 8, so rows run downwards in memory with
            // no padding between them.
            EXPECT_EQ(reinterpret_cast<char*>(rows[y]) - reinterpret_cast<char*>(rows[y - 1]), 8);
        }
    }
    // 3 is one past the last row. Indices outside the surface on either side give null instead of
    // an address beyond the pixels.
    EXPECT_EQ(s->GetLine(3), nullptr);
    EXPECT_EQ(s->GetLine(-1), nullptr);
    EXPECT_NE(s->GetSurfaceDC(), nullptr);
    EXPECT_NE(s->GetBitmap(), nullptr);
    EXPECT_EQ(s->GetColorKey(), 0xFF000000u);

    // a second creation is refused and keeps the pixels
    EXPECT_EQ(s->CreateBuffer(5, 5, 0, nullptr), SDIB_E_BUFFEREXISTS);
    // The refused call asked for 5 x 5, so a width of 2 shows that the old buffer's size was kept
    // too.
    EXPECT_EQ(s->GetWidth(), 2);
    for (PixelARGB p : Pixels(s.get())) EXPECT_EQ(p, 0x12345678u);
}

TEST_P(SurfaceClass, SetClipIntersectsWithTheSurface)
{
    // One SetClip call with the answer and the clip rectangle expected after it. Refused calls
    // list 5,6,7,8, the clip that was set before them.
    struct Case {
        LONG x, y, w, h;
        HRESULT result;
        RECT expected;
    };
    // The rectangle -5,90 of 500 x 500 is cut to 0,90,100,100. With x = -1 and a width of 1 the
    // right edge is 0, so it touches the surface but covers no pixel. In the last case x + w does
    // not fit in 32 signed bits and would wrap to -32, yet it must still be refused as lying to
    // the right.
    const Case cases[] = {
        {-10, -10, 50, 50, S_OK, {0, 0, 40, 40}},      {100, 0, 10, 10, SDIB_E_BADRECT, {5, 6, 7, 8}},
        {10, 10, -5, 5, SDIB_E_BADRECT, {5, 6, 7, 8}}, {10, 10, 0, 5, SDIB_E_BADRECT, {5, 6, 7, 8}},
        {-5, 90, 500, 500, S_OK, {0, 90, 100, 100}},   {99, 99, 1, 1, S_OK, {99, 99, 100, 100}},
        {-1, 0, 1, 100, SDIB_E_BADRECT, {5, 6, 7, 8}}, {0x7FFFFFF0, 0, 0x7FFFFFF0, 10, SDIB_E_BADRECT, {5, 6, 7, 8}},
    };
    Surface s = Make(*GetParam(), 100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        // Sets a known clip before each case, so that a refused call can be seen to leave the old
        // one in place and no case depends on the one before it.
        ASSERT_EQ(s->SetClip(5, 6, 2, 2), S_OK);
        EXPECT_EQ(s->SetClip(c.x, c.y, c.w, c.h), c.result);
        RECT r{};
        s->GetClipRect(&r);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    // an inverted rectangle is empty, not normalised
    RECT inverted{50, 50, 10, 10};
    EXPECT_EQ(s->SetClipRect(&inverted), SDIB_E_BADRECT);
}

TEST_P(SurfaceClass, QueryInterfaceAndReferenceCounts)
{
    void* out = nullptr;
    ASSERT_EQ(CreateSDib32GL(*GetParam(), IID_IUnknown, &out), S_OK);
    IUnknown* unk = static_cast<IUnknown*>(out);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(unk->QueryInterface(IID_IUnknown, &a), S_OK);
    EXPECT_EQ(unk->QueryInterface(IID_ISDib32GL, &b), S_OK);
    // COM identity: a query for IUnknown must give the same pointer every time. Here the surface
    // interface shares that pointer as well.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, out);
    EXPECT_EQ(unk->AddRef(), 4u);  // 1 + two queries + this one
    EXPECT_EQ(unk->Release(), 3u);
    // Starts non-null, so the check below proves that a failed query clears the out pointer.
    void* none = &a;
    EXPECT_EQ(unk->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unk->Release(), 2u);
    // The reference from the creation is kept until after the GDI counts below. The object has no
    // buffer, and its release at the end must not change the count.
    EXPECT_EQ(unk->Release(), 1u);

    const int gdiBefore = HostGdiObjectCount();
    Surface s = Make(*GetParam(), 8, 8);
    EXPECT_EQ(HostGdiObjectCount(), gdiBefore + 2);  // bitmap and memory DC
    // The Surface holder owns one reference. The extra one is given back at once, so the holder's
    // release remains the last.
    EXPECT_EQ(s->AddRef(), 2u);
    EXPECT_EQ(s->Release(), 1u);
    EXPECT_EQ(unk->Release(), 0u);
    s = Surface();  // the last release destroys it
    EXPECT_EQ(HostGdiObjectCount(), gdiBefore);
}

TEST_P(SurfaceClass, DuplicateCopiesPixelsClipAndKey)
{
    Surface src = Make(*GetParam(), 5, 4, 0);
    // Each byte grows with i without carrying into the next, so all 20 pixels differ and a shifted
    // or swapped row would show in the copy.
    for (int i = 0; i < 20; ++i) src->GetBits()[i] = 0x01000000u * i + 0x10203u * i;
    ASSERT_EQ(src->SetClip(1, 1, 2, 2), S_OK);
    src->SetColorKey(0x00FF00FF);
    Surface dup = MakeEmpty(*GetParam());
    ASSERT_EQ(dup->DuplicateBuffer(src.get()), S_OK);
    EXPECT_EQ(Pixels(dup.get()), Pixels(src.get()));
    // Equal pixels at a different address: the copy has memory of its own.
    EXPECT_NE(dup->GetBits(), src->GetBits());
    EXPECT_EQ(dup->GetColorKey(), 0x00FF00FFu);
    RECT r{};
    dup->GetClipRect(&r);
    // SetClip took a position and a size, 1,1 and 2 x 2, while GetClipRect gives edges, hence 3
    // for right and bottom.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 3);

    // a surface with a buffer cannot become a copy, nor can an empty one be copied
    EXPECT_EQ(dup->DuplicateBuffer(src.get()), SDIB_E_BUFFEREXISTS);
    Surface empty = MakeEmpty(*GetParam());
    Surface target = MakeEmpty(*GetParam());
    // An empty source gives SDIB_E_BUFFEREXISTS as well, not SDIB_E_NOBUFFER, so this code alone
    // does not say which of the two surfaces was at fault.
    EXPECT_EQ(target->DuplicateBuffer(empty.get()), SDIB_E_BUFFEREXISTS);
    EXPECT_EQ(target->GetBits(), nullptr);
}

// A view covers a run of whole rows of another surface: its row 0 is the source's row top. It
// shares the pixels, keeps its own clip and holds a reference to the source.
TEST_P(SurfaceClass, AViewDrawsIntoItsSourcesRowsWithAClipOfItsOwn)
{
    Surface src = Make(*GetParam(), 6, 5, 0xFF000000);
    void* out = nullptr;
    ASSERT_EQ(CreateSurfaceView(src.get(), 2, 2, IID_ISDib32GL, &out), S_OK);
    Surface view(static_cast<ISDib32GL*>(out));
    EXPECT_EQ(view->GetWidth(), 6);
    EXPECT_EQ(view->GetHeight(), 2);
    EXPECT_EQ(view->GetPixelCount(), 12);
    EXPECT_EQ(view->GetBits(), src->GetLine(2));  // the source's rows, not a copy
    EXPECT_EQ(view->GetLine(1), src->GetLine(3));
    // the same class: the classes blend only their own sources
    Surface sprite = Make(*GetParam(), 2, 2, 0xFF112233);
    const SIZE two{2, 2};
    // At y = -1 the sprite's upper row falls above the view and must be clipped, although the
    // source does have a row there. Its lower row lands on view row 0, which is source row 2, in
    // columns 1 and 2.
    ASSERT_EQ(view->Blt(sprite.get(), 1, -1, &two, nullptr, nullptr), S_OK);
    // Reaches past the right and bottom of the view, so only columns 4 and 5 of its row 1, source
    // row 3, may change. Source row 4 must stay black.
    ASSERT_EQ(view->FillRect(4, 1, 9, 9, 0xFF445566), S_OK);
    RECT r{};
    view->GetClipRect(&r);
    EXPECT_EQ(r.bottom, 2);
    src->GetClipRect(&r);
    EXPECT_EQ(r.bottom, 5);  // the source's clip is its own
    // All 30 pixels of the source are checked, so drawing that escapes the view's two rows is
    // caught.
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 6; ++x) {
            PixelARGB want = 0xFF000000;
            if (y == 2 && (x == 1 || x == 2)) want = 0xFF112233;
            if (y == 3 && x >= 4) want = 0xFF445566;
            EXPECT_EQ(src->GetPixel(x, y), want) << x << "," << y;
        }
    // it holds the source: drawing after the source's last outside release is safe
    ISDib32GL* raw = src.get();
    // The extra reference keeps raw valid while the holder lets go. Giving it back must then leave
    // exactly 1, the reference owned by the view.
    raw->AddRef();
    src = Surface();
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(view->Clear(0xFF010203), S_OK);
    view = Surface();

    struct Bad {
        LONG top, rows;
    };
    Surface other = Make(*GetParam(), 4, 4);
    // On a surface of 4 rows: a negative top, no rows, 3 + 2 = 5 past the end, a top equal to the
    // height, and more rows than there are.
    for (const Bad b : {Bad{-1, 2}, Bad{0, 0}, Bad{3, 2}, Bad{4, 1}, Bad{0, 5}}) {
        // Set to a non-null value each time round, so the null check shows that the refused call
        // itself cleared it.
        out = &out;
        EXPECT_EQ(CreateSurfaceView(other.get(), b.top, b.rows, IID_ISDib32GL, &out), E_INVALIDARG) << b.top;
        EXPECT_EQ(out, nullptr);
    }
    Surface empty = MakeEmpty(*GetParam());
    EXPECT_EQ(CreateSurfaceView(empty.get(), 0, 1, IID_ISDib32GL, &out), SDIB_E_NOBUFFER);
    EXPECT_EQ(CreateSurfaceView(nullptr, 0, 1, IID_ISDib32GL, &out), E_POINTER);
}

// Names each run after its class instead of an index. The parameters are pointers, so comparing
// addresses is enough to tell the two apart.
INSTANTIATE_TEST_SUITE_P(Classes, SurfaceClass, ::testing::ValuesIn(classes),
                         [](const auto& info) { return info.param == &CLSID_SDib32GLX86 ? "X86" : "PMMX"; });

TEST(SurfaceFactory, UnknownClassOrInterfaceGivesNull)
{
    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* out = &out;
    EXPECT_EQ(CreateSDib32GL(unknown, IID_ISDib32GL, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(CreateSurface(4, 4, 0, nullptr, unknown, IID_ISDib32GL, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    // The unknown class is expected to decide the answer here, whatever the file name.
    EXPECT_EQ(CreateSurfaceFromFile("x.bmp", 0, nullptr, unknown, IID_ISDib32GL, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(CreateSurfaceFromFileEx("x.bmp", 0, nullptr, 0, nullptr, unknown, IID_ISDib32GL, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    const int gdiBefore = HostGdiObjectCount();
    out = &out;
    // The class is known and only the interface is wrong, so a bitmap and DC may already exist
    // when the call fails. The count below must be back where it started.
    EXPECT_EQ(CreateSurface(4, 4, 0, nullptr, CLSID_SDib32GLX86, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(HostGdiObjectCount(), gdiBefore);
}

TEST(SurfaceFactory, FailedCreationLeavesNothingBehind)
{
    const int gdiBefore = HostGdiObjectCount();
    for (const CLSID* c : classes) {
        // A zero width, a zero height and a negative width, each with the other side valid.
        for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}}) {
            void* out = &out;
            EXPECT_EQ(CreateSurface(w, h, 0, nullptr, *c, IID_ISDib32GL, &out), SDIB_E_CREATEBITMAP);
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(HostGdiObjectCount(), gdiBefore);
}

TEST(SurfaceFactory, ClassesAcceptOnlyTheirOwnSourcesForBlends)
{
    Surface plain = Make(CLSID_SDib32GLX86, 4, 4, 0xFF112233);
    Surface simd = Make(CLSID_SDib32GLPMMX, 4, 4, 0xFF000000);
    EXPECT_EQ(simd->BltAlpha(plain.get(), 0, 0, nullptr, nullptr, nullptr, 128), SDIB_E_FOREIGNSURFACE);
    EXPECT_EQ(plain->BltAdd(simd.get(), 0, 0, nullptr, nullptr, nullptr), SDIB_E_FOREIGNSURFACE);
    EXPECT_EQ(plain->BltRotateBlend(simd.get(), 0, 0, nullptr, nullptr, nullptr, 0, nullptr), SDIB_E_FOREIGNSURFACE);
    // The source is of the right class here. The rule surface alone is foreign, and that must be
    // enough for a refusal.
    EXPECT_EQ(plain->BltRule(plain.get(), 0, 0, nullptr, nullptr, nullptr, simd.get(), 0, 0, 0), SDIB_E_FOREIGNSURFACE);
    // None of the refused calls may have changed a pixel. This has to be checked before the Blt
    // below overwrites the surface.
    for (PixelARGB p : Pixels(simd.get())) EXPECT_EQ(p, 0xFF000000u);
    // base operations take either class
    EXPECT_EQ(simd->Blt(plain.get(), 0, 0, nullptr, nullptr, nullptr), S_OK);
    for (PixelARGB p : Pixels(simd.get())) EXPECT_EQ(p, 0xFF112233u);
    EXPECT_EQ(simd->DuplicateBuffer(nullptr), E_POINTER);
}

TEST(SurfaceFactory, ProcessorTestAndTimerResolution)
{
#if defined(__x86_64__)
    // MMX is part of every x86-64 processor, so the answer there is fixed, and on other targets it
    // must be 0.
    EXPECT_EQ(IsMMXAvailable(), 1);
#else
    EXPECT_EQ(IsMMXAvailable(), 0);
#endif
    // the module raises the resolution to the device's minimum period
    EXPECT_EQ(HostTimerPeriod(), 1u);
}

}  // namespace
