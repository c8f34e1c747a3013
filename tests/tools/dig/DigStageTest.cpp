// Archives written by tovalune-dig, and damaged ones, as the stage reads them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "tools/dig/DigArchive.h"

namespace fs = std::filesystem;

namespace {

// Builds a minimal 24-bit BMP: a 54-byte header, then h rows, each padded to a multiple of four
// bytes as the format requires. A row of Bmp(7, 2) holds 21 bytes padded to 24, so the file is 54
// + 48 = 102 bytes long.
std::vector<unsigned char> Bmp(int w, int h)
{
    const int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> f(54 + std::size_t(stride) * h, 0x40);
    auto put = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // Clears the header out of the 0x40 filler, so that the fields not set below, compression
    // among them, read as 0.
    std::fill(f.begin(), f.begin() + 54, 0);
    f[0] = 'B', f[1] = 'M';
    put(2, std::uint32_t(f.size()));
    put(10, 54);
    put(14, 40);
    put(18, std::uint32_t(w));
    put(22, std::uint32_t(h));
    f[26] = 1, f[28] = 24;
    return f;
}

void WriteAll(const fs::path& p, const std::vector<unsigned char>& b)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller goes on to read the file. Truncation keeps a short archive from ending in the tail of
    // a longer one written earlier.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// One directory record: 256 bytes of name, a little-endian offset counted from the start of the
// archive, and 8 bytes left at zero. A name of 256 characters fills its field and leaves no NUL.
std::vector<unsigned char> Entry(const std::string& name, std::uint32_t offset)
{
    std::vector<unsigned char> e(268, 0);
    std::memcpy(e.data(), name.data(), std::min<std::size_t>(name.size(), 256));
    for (int i = 0; i < 4; ++i) e[256 + i] = static_cast<unsigned char>(offset >> (8 * i));
    return e;
}

// The 12 bytes ahead of the directory, with the entry count at byte 8. Records take 268 bytes, so
// the first image can start at 12 + 268 = 280 with one entry and at 548 with two.
std::vector<unsigned char> Header(std::uint32_t count)
{
    std::vector<unsigned char> h(12, 0);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<unsigned char>(count >> (8 * i));
    return h;
}

std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Gives each test a folder named after it and points the stage there through moduleDirectory. The
// stage then finds data.dig in that folder and loose files in its data subfolder, so a test
// changes what is loaded by changing files alone.
class DigThroughStage : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = fs::path(TVL_BINARY_DIR) / "test-scratch" /
              ("digstage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string s = dir.string() + "/";
        // The path, its closing slash and the NUL must all fit the fixed array, or the copy below
        // would overrun it.
        ASSERT_LT(s.size(), sizeof moduleDirectory);
        std::memcpy(moduleDirectory, s.c_str(), s.size() + 1);
    }
    void TearDown() override
    {
        moduleDirectory[0] = '\0';
        fs::remove_all(dir);
    }
    // Width of the surface the stage makes for `name`, 0 for a null slot.
    LONG Width(const char* name)
    {
        // Neither null nor usable, so a LoadAsset that left the slot alone could not pass for one
        // that set it to null.
        ISDib32GL* slot = reinterpret_cast<ISDib32GL*>(1);  // must be overwritten
        LoadAsset(name, CLSID_SDib32GLX86, &slot);
        if (!slot) return 0;
        LONG w = slot->GetWidth();
        slot->Release();
        return w;
    }
    fs::path dir;
};

TEST_F(DigThroughStage, PackedArchiveLoadsEveryEntryWhateverTheCase)
{
    // The widths all differ, so a width alone tells which entry was loaded.
    WriteAll(dir / "in" / "sky.bmp", Bmp(7, 2));
    WriteAll(dir / "in" / "MOON.BMP", Bmp(5, 5));
    WriteAll(dir / "in" / "anime1_f01.bmp", Bmp(3, 9));
    std::string error;
    ASSERT_TRUE(dig::Pack((dir / "in").string(), (dir / "data.dig").string(), error)) << error;
    EXPECT_EQ(Width("sky.bmp"), 7);
    EXPECT_EQ(Width("Sky.BMP"), 7);
    EXPECT_EQ(Width("moon.bmp"), 5);
    EXPECT_EQ(Width("anime1_f01.bmp"), 3);
    EXPECT_EQ(Width("anime1_f02.bmp"), 0);
    // And what extract gives back packs to the same archive.
    ASSERT_TRUE(dig::Extract((dir / "data.dig").string(), (dir / "out").string(), error)) << error;
    ASSERT_TRUE(dig::Pack((dir / "out").string(), (dir / "again.dig").string(), error)) << error;
    std::ifstream a(dir / "data.dig", std::ios::binary), b(dir / "again.dig", std::ios::binary);
    // The four-iterator form compares lengths too, so an archive that is only the beginning of the
    // other one fails.
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
}

TEST_F(DigThroughStage, MalformedArchivesGiveNullSlots)
{
    // This image is 102 bytes, which makes a one-entry archive 382 bytes long, while a directory
    // of five entries alone would need 12 + 5 * 268 = 1352. In the last case the second image
    // therefore starts at 548 + 102 = 650.
    const auto img = Bmp(4, 4);
    // Must outlive the table, which keeps only its c_str(). It is one character shorter than the
    // unterminated name, so cutting that field to 255 characters to fit a NUL would produce a
    // false match.
    const std::string longName(255, 'x');
    struct Case {
        const char* what;
        std::vector<unsigned char> archive;
        const char* name;
        LONG width;  // 0 = null slot
    };
    const std::vector<Case> cases = {
        {"header and count 0", Header(0), "sky.bmp", 0},
        {"header only, no count", std::vector<unsigned char>(8, 0), "sky.bmp", 0},
        {"one entry at 280", Cat({Header(1), Entry("sky.bmp", 280), img}), "sky.bmp", 4},
        {"count promises more than the file holds", Cat({Header(5), Entry("a.bmp", 280), img}), "sky.bmp", 0},
        {"a present entry of a short directory", Cat({Header(2), Entry("a.bmp", 548), Entry("b.bmp", 548), img}),
         "a.bmp", 4},
        {"offset beyond the end", Cat({Header(1), Entry("sky.bmp", 1000000), img}), "sky.bmp", 0},
        {"offset at the header", Cat({Header(1), Entry("sky.bmp", 0), img}), "sky.bmp", 0},
        {"no match", Cat({Header(1), Entry("sky.bmp", 280), img}), "moon.bmp", 0},
        {"name field without NUL", Cat({Header(1), Entry(std::string(256, 'x'), 280), img}), longName.c_str(), 0},
        {"first of two equal names wins",
         Cat({Header(2), Entry("SKY.bmp", 548), Entry("sky.bmp", 548 + 54 + 48), img, Bmp(9, 1)}), "sky.bmp", 4},
    };
    for (const Case& c : cases) {
        WriteAll(dir / "data.dig", c.archive);
        EXPECT_EQ(Width(c.name), c.width) << c.what;
    }
    fs::remove(dir / "data.dig");
    EXPECT_EQ(Width("sky.bmp"), 0) << "no archive at all";
}

}  // namespace

// Only regular files are artwork: a pipe, a device or a folder in the place
// of a loose file is no loose file (the archive decides), and in the place of
// the archive gives null slots, without the open waiting for a writer.
TEST_F(DigThroughStage, SpecialFilesAreNeitherLooseFilesNorArchives)
{
    alarm(60);  // a FIFO opened for reading would block: fail rather than hang
    WriteAll(dir / "in" / "sky.bmp", Bmp(7, 2));
    WriteAll(dir / "real.bmp", Bmp(3, 1));
    std::string error;
    ASSERT_TRUE(dig::Pack((dir / "in").string(), (dir / "packed.dig").string(), error)) << error;
    const fs::path loose = dir / "data" / "sky.bmp";
    const fs::path archive = dir / "data.dig";
    // Each make needs a free path, since mkfifo and create_symlink fail on an existing name; the
    // loop removes the earlier objects first. Removing a link leaves its target alone, so the
    // helper FIFO has to be removed separately.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to a FIFO",
         [&](const fs::path& p) {
             ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "fifo", p);
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        fs::remove_all(dir / "data");
        fs::remove_all(dir / "fifo");
        fs::remove_all(archive);
        fs::create_directories(dir / "data");
        fs::copy_file(dir / "packed.dig", archive);
        kind.make(loose);
        EXPECT_EQ(Width("sky.bmp"), 7) << "the archive's entry is used";
        fs::remove_all(loose);
        fs::remove_all(dir / "fifo");
        fs::remove(archive);
        kind.make(archive);
        EXPECT_EQ(Width("sky.bmp"), 0) << "no archive";
    }
    // A link in the module's own data folder is still the file it names.
    fs::remove_all(archive);
    // No archive is left at this point, so a width of 3 can only come from real.bmp, reached
    // through the link.
    fs::create_symlink(dir / "real.bmp", loose);
    EXPECT_EQ(Width("sky.bmp"), 3);
    alarm(0);
}
