// Surfaces loading and saving image files through the image library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sdib32gl/ISDib32GL.h"
#include "tests/graphic/GraphicTestUtil.h"
#include "tests/support/WriteFailure.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Loads and saves surfaces through real files in scratch directories, and checks the result codes,
// the pixels and what is left on disk. The load tests write bitmaps made from Pattern and compare
// GetPixel with the same function, so no image files need to be kept. The save tests go one step
// further and load the saved file into a second surface. SurfacePtr owns one surface for the
// length of a scope: it creates an empty one and releases it at the end. Failing calls are checked
// both for their code and for leaving the surface, or the file already on disk, as it was.
struct SurfacePtr {
    ISDib32GL* p = nullptr;
    SurfacePtr() { EXPECT_EQ(CreateSDib32GL(CLSID_SDib32GLX86, IID_ISDib32GL, reinterpret_cast<void**>(&p)), S_OK); }
    ~SurfacePtr()
    {
        if (p) p->Release();
    }
    ISDib32GL* operator->() const { return p; }
};

}  // namespace

TEST(SurfaceLoad, TwentyFourBitGetsOpaqueAlphaKeyAndFullPath)
{
    ScratchDir dir;
    WriteFile(dir.File("a.bmp"), MakeBmp(5, 3, 24, Pattern));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory moves so that the file can be loaded by its bare name, which lets the
    // test see that GetFileName answers with the full path.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    SurfacePtr s;
    const HRESULT hr = s->LoadFromFile("a.bmp", 0x00FF00FF, nullptr);
    char name[MAX_PATH] = {};
    s->GetFileName(name);
    // Going back comes before hr is asserted: a failing ASSERT leaves the test at once, and later
    // tests in this process would then run inside the scratch directory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::string(name), fs::canonical(dir.File("a.bmp")).string());
    EXPECT_EQ(s->GetWidth(), 5);
    EXPECT_EQ(s->GetHeight(), 3);
    EXPECT_EQ(s->GetColorKey(), 0x00FF00FFu);
    // A 24-bit file stores no alpha, so the expected pixel is the pattern with its top byte forced
    // to 0xFF.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(s->GetPixel(x, y), Pattern(x, y) | 0xFF000000u);
    // A second load keeps the pixels.
    EXPECT_EQ(s->LoadFromFile(dir.File("a.bmp").c_str(), 0, nullptr), SDIB_E_BUFFEREXISTS);
    EXPECT_EQ(s->GetPixel(1, 1), Pattern(1, 1) | 0xFF000000u);
}

TEST(SurfaceLoad, FailuresAreClassifiedAndLeaveTheSurfaceEmpty)
{
    ScratchDir dir;
    // The 1024 extra bytes are a palette of 256 entries of 4 bytes, which an 8-bit bitmap carries
    // ahead of its pixels.
    Bytes rle = MakeBmp(
        4, 4, 8, [](int, int) { return 0u; }, Bytes(1024, 0));
    // Offset 30 is the compression field, 16 bytes into the info header that follows the 14-byte
    // file header; 1 means 8-bit run-length coding.
    Put32(rle, 30, 1);
    WriteFile(dir.File("rle.bmp"), rle);
    WriteFile(dir.File("junk.bin"), Bytes(64, 0x77));
    // This file is well formed and only its depth is refused, so it must get a code different from
    // the two format failures.
    WriteFile(dir.File("16.bmp"), MakeBmp(4, 4, 16, Pattern));
    struct Case {
        std::string path;
        HRESULT want;
    };
    const Case cases[] = {
        {dir.File("none.bmp"), SDIB_E_FILENOTFOUND},
        {dir.File("rle.bmp"), SDIB_E_FORMAT},
        {dir.File("junk.bin"), SDIB_E_FORMAT},
        {dir.File("16.bmp"), SDIB_E_BITDEPTH},
    };
    for (const auto& c : cases) {
        // A new surface for each case, because one that already holds pixels answers
        // SDIB_E_BUFFEREXISTS whatever the file is.
        SurfacePtr s;
        EXPECT_EQ(s->LoadFromFile(c.path.c_str(), 0, nullptr), c.want) << c.path;
        EXPECT_EQ(s->GetWidth(), 0) << c.path;
        EXPECT_EQ(s->GetBits(), nullptr) << c.path;
        // Starts as a non-null value, so the null check below proves that the failing call cleared
        // it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateSurfaceFromFile(c.path.c_str(), 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL, &out), c.want);
        EXPECT_EQ(out, nullptr);
    }
    // A plug-in whose blocks disagree with their header.
    ScratchDir plugins;
    // The header promises 64 rows of 64 x 3 = 192 bytes, 12288 in all, while the plug-in allocates
    // 4 bytes for the bits. The loader has to compare the two before it copies.
    fs::copy_file(std::string(TEST_PLUGIN_DIR) + "/tp_liar.spi", plugins.File("liar.spi"));
    SurfacePtr s;
    EXPECT_EQ(s->LoadFromFileEx(dir.File("junk.bin").c_str(), 0, plugins.path.c_str(), 0, nullptr), SDIB_E_FORMAT);
    EXPECT_EQ(s->GetWidth(), 0);
    // The plug-in folder named here was never created; the answer is still about the image's
    // format, not about a file that was not found.
    EXPECT_EQ(s->LoadFromFileEx(dir.File("junk.bin").c_str(), 0, dir.File("nothing").c_str(), 0, nullptr),
              SDIB_E_FORMAT);
}

TEST(SurfaceLoad, OffsetInsideAContainerMatchesTheLooseFile)
{
    ScratchDir dir;
    const Bytes bmp = MakeBmp(9, 4, 32, Pattern);
    // The bitmap sits behind 4096 zero bytes, so a loader that ignored the offset would meet zeros
    // instead of a bitmap header.
    Bytes pack(4096 + bmp.size(), 0);
    std::copy(bmp.begin(), bmp.end(), pack.begin() + 4096);
    WriteFile(dir.File("a.bmp"), bmp);
    WriteFile(dir.File("data.dig"), pack);
    void* loose = nullptr;
    void* packed = nullptr;
    ASSERT_EQ(CreateSurfaceFromFile(dir.File("a.bmp").c_str(), 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL, &loose),
              S_OK);
    ASSERT_EQ(CreateSurfaceFromFileEx(dir.File("data.dig").c_str(), 4096, nullptr, 0, nullptr, CLSID_SDib32GLX86,
                                      IID_ISDib32GL, &packed),
              S_OK);
    auto* a = static_cast<ISDib32GL*>(loose);
    auto* b = static_cast<ISDib32GL*>(packed);
    // Asserted before the memcmp, which reads a's buffer size from both surfaces.
    ASSERT_EQ(a->GetPixelCount(), b->GetPixelCount());
    EXPECT_EQ(std::memcmp(a->GetBits(), b->GetBits(), a->GetBufferSize()), 0);
    EXPECT_EQ(b->GetPixel(2, 3), Pattern(2, 3));  // 32-bit files keep their alpha
    // A count of 0 shows that creation handed out exactly one reference.
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
}

TEST(SurfaceSave, ExtensionsAndRoundTrip)
{
    ScratchDir dir;
    WriteFile(dir.File("src.bmp"), MakeBmp(6, 5, 32, Pattern));
    SurfacePtr s;
    ASSERT_EQ(s->LoadFromFile(dir.File("src.bmp").c_str(), 0, nullptr), S_OK);
    for (const char* name : {"a.jpeg", "b.JPG", "c.Png", "d.tga", "e.BMP"})
        EXPECT_EQ(s->SaveAsFile(dir.File(name).c_str()), S_OK) << name;
    // JPEG data starts with the bytes FF D8; one is checked in each file, which covers both
    // spellings of the extension.
    EXPECT_EQ(ReadFile(dir.File("a.jpeg"))[0], 0xFF);
    EXPECT_EQ(ReadFile(dir.File("b.JPG"))[1], 0xD8);
    // Only the last extension counts, so "g.bmp.txt" is refused, and a refused name must not leave
    // an empty file behind.
    for (const char* name : {"f.gif", "noext", "g.bmp.txt"}) {
        EXPECT_EQ(s->SaveAsFile(dir.File(name).c_str()), SDIB_E_FORMAT) << name;
        EXPECT_FALSE(fs::exists(dir.File(name))) << name;
    }
    // The JPEG files are left out because their compression changes pixels. The expected alpha is
    // 0xFF although the source had its own, since a save by extension alone drops it.
    for (const char* name : {"e.BMP", "c.Png", "d.tga"}) {
        SurfacePtr back;
        ASSERT_EQ(back->LoadFromFile(dir.File(name).c_str(), 0, nullptr), S_OK) << name;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(back->GetPixel(x, y), Pattern(x, y) | 0xFF000000u) << name;
    }
    EXPECT_EQ(s->SaveAsFile(dir.File("missing/dir/x.bmp").c_str()), SDIB_E_SAVEFAILED);
}

TEST(SurfaceSave, ExWithOptionsAndCounts)
{
    ScratchDir dir;
    WriteFile(dir.File("src.bmp"), MakeBmp(4, 2, 32, Pattern));
    SurfacePtr s;
    ASSERT_EQ(s->LoadFromFile(dir.File("src.bmp").c_str(), 0, nullptr), S_OK);
    const GraphicSaveOptions bmp24{10, 30, 0, 85};
    EXPECT_EQ(s->SaveAsFileEx(dir.File("a.bmp").c_str(), &bmp24, nullptr), S_OK);
    EXPECT_EQ(s->SaveAsFile(dir.File("b.bmp").c_str()), S_OK);
    // Equal bytes tie the plain save to the explicit options: the extension alone gives the same
    // file as bmp24.
    EXPECT_EQ(ReadFile(dir.File("a.bmp")), ReadFile(dir.File("b.bmp")));
    LONG written = -1;
    const GraphicSaveOptions tga32{40, 40, 0, 0};
    // With options given, the format comes from them and the unknown extension does not matter.
    EXPECT_EQ(s->SaveAsFileEx(dir.File("c.whatever").c_str(), &tga32, &written), S_OK);
    // The count covers the whole file, not just the 4 x 2 x 4 = 32 bytes of pixels.
    EXPECT_EQ(written, 571);
    SurfacePtr back;
    ASSERT_EQ(back->LoadFromFile(dir.File("c.whatever").c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(back->GetPixel(3, 1), Pattern(3, 1));  // alpha kept at 32 bits
    const GraphicSaveOptions jpeg32{20, 40, 0, 85};
    // Reset so that the 0 expected below must have been stored by the failing call.
    written = -1;
    EXPECT_EQ(s->SaveAsFileEx(dir.File("d.jpg").c_str(), &jpeg32, &written), SDIB_E_SAVEFAILED);
    EXPECT_EQ(written, 0);
    // Null options are refused even though the name ends in a known extension; there is no falling
    // back to SaveAsFile's choice.
    EXPECT_EQ(s->SaveAsFileEx(dir.File("e.jpg").c_str(), nullptr, &written), SDIB_E_SAVEFAILED);
    SurfacePtr empty;
    EXPECT_EQ(empty->SaveAsFile(dir.File("f.bmp").c_str()), SDIB_E_NOBUFFER);
    EXPECT_EQ(empty->SaveAsFileEx(dir.File("f.bmp").c_str(), &bmp24, &written), SDIB_E_NOBUFFER);
}

TEST(SurfaceSave, AFailedWriteKeepsTheCallersFile)
{
    SurfacePtr s;
    ASSERT_EQ(s->CreateBuffer(64, 64, 0xFF336699u, nullptr), S_OK);
    const Bytes previous = {'k', 'e', 'e', 'p'};
    for (const auto kind : {writefailure::Kind::fullDisk, writefailure::Kind::fileSizeLimit}) {
        ScratchDir dir;
        // The first callback puts the old files in place and the second tries to save over them.
        // Both report trouble as text, and an empty string means all went as expected.
        const auto outcome = writefailure::Run(
            kind, dir.path,
            [&](const std::string& folder) {
                WriteFile(folder + "/a.bmp", previous);
                WriteFile(folder + "/b.tga", previous);
                return std::string();
            },
            [&](const std::string& folder) -> std::string {
                if (s->SaveAsFile((folder + "/a.bmp").c_str()) != SDIB_E_SAVEFAILED) return "SaveAsFile succeeded";
                const GraphicSaveOptions tga{GRAPHIC_FORMAT_TGA, GRAPHIC_DEPTH_32, 0, 0};
                LONG written = -1;
                if (s->SaveAsFileEx((folder + "/b.tga").c_str(), &tga, &written) != SDIB_E_SAVEFAILED || written != 0)
                    return "SaveAsFileEx succeeded";
                if (ReadFile(folder + "/a.bmp") != previous || ReadFile(folder + "/b.tga") != previous)
                    return "a previous file was changed";
                // The listing must hold exactly the two old names, so a temporary file left by a
                // failed save is caught too.
                if (writefailure::Listing(folder) != "a.bmp\nb.tga\n")
                    return "left behind: " + writefailure::Listing(folder);
                return std::string();
            });
        // A kind of failure that could not be set up here is printed and passed over, and the loop
        // goes on to the next kind.
        if (outcome.skipped) {
            std::printf("skipped (%s): %s\n", writefailure::Name(kind), outcome.message.c_str());
            continue;
        }
        EXPECT_EQ(outcome.message, "") << writefailure::Name(kind);
    }
}
