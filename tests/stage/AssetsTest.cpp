/*
 * Checks how an asset name is resolved to a loose file or an archive entry, and how the result
 * becomes a surface. Each test starts in an emptied folder of its own, which SetUp makes the
 * module folder through the global moduleDirectory; the test then writes hand-built archives and
 * bitmaps there. Most tests go through Locate and look only at the source kind, the offset and
 * sometimes the path, so their offsets need not point at real data. The LoadAsset tests decode an
 * image and release the surface they get. Because moduleDirectory is shared by the whole process,
 * the tests must not run at the same time within one process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "tests/stage/StageTestSupport.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;  // up to 256 bytes; exactly 256 leaves no NUL
    DWORD offset;
};

// Appends v with its low byte first, whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00
// 00.
void Put32(std::vector<unsigned char>& out, DWORD v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Header, count, directory; then `tail` bytes appended as they are.
std::vector<unsigned char> MakeArchive(const std::vector<Entry>& entries, DWORD count,
                                       const std::vector<unsigned char>& tail = {})
{
    std::vector<unsigned char> out(8, 'H');
    // The count is passed apart from the entries so that a test can promise more of them than the
    // file holds.
    Put32(out, count);
    for (const Entry& e : entries) {
        unsigned char name[256] = {};
        // A shorter name keeps the zeros after it as its terminator, while one of 256 bytes fills
        // the field and leaves none.
        std::memcpy(name, e.name.data(), e.name.size() < 256 ? e.name.size() : 256);
        out.insert(out.end(), name, name + 256);
        Put32(out, e.offset);
        // Completes an entry of 256 + 4 + 8 = 268 bytes. With the 12 bytes before the directory,
        // the tail of a one-entry archive starts at 12 + 268 = 280, the offset several tests use.
        out.insert(out.end(), 8, 0);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A 2 x 3 bottom-up 24-bit BMP.
std::vector<unsigned char> MakeBmp()
{
    // A row holds 2 * 3 = 6 bytes of pixels and is padded to a multiple of four, hence 8. The
    // whole file is 54 + 8 * 3 = 78 bytes.
    const int w = 2, h = 3, stride = 8;
    std::vector<unsigned char> b;
    auto put16 = [&](unsigned v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    b.push_back('B');
    b.push_back('M');
    Put32(b, 54 + stride * h);
    put16(0);
    put16(0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, w);
    Put32(b, h);
    put16(1);
    put16(24);
    Put32(b, 0);
    Put32(b, stride * h);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (int i = 0; i < stride * h; ++i) b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

class Assets : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so tests do not see each other's files; the removal below
        // clears what an earlier run left.
        dir = fs::path(TVL_BINARY_DIR) / "stage-assets" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        UseModuleDirectory(dir);
    }
    void TearDown() override { moduleDirectory[0] = '\0'; }

    static void UseModuleDirectory(const fs::path& p)
    {
        // The trailing separator belongs to the value, since file names are appended to
        // moduleDirectory directly.
        std::string s = p.string() + "/";
        // Strictly less leaves room for the NUL that the copy below includes. A failure returns
        // from this helper only, not from the test that called it.
        ASSERT_LT(s.size(), sizeof moduleDirectory);
        std::memcpy(moduleDirectory, s.c_str(), s.size() + 1);
    }
    static void Write(const fs::path& p, const std::vector<unsigned char>& bytes)
    {
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the next lookup opens it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void WriteArchive(const std::vector<unsigned char>& bytes) { Write(dir / "data.dig", bytes); }

    static AssetSource Locate(const char* name, LONG* offset, std::string* path = nullptr)
    {
        char buffer[MAX_PATH + 16];
        AssetSource source = LocateAsset(name, buffer, offset);
        if (path) *path = buffer;
        return source;
    }
};

TEST_F(Assets, NamesMatchWithoutRegardToCase)
{
    WriteArchive(MakeArchive({{"sky.bmp", 1000}, {"SKY2.BMP", 2000}}, 2));
    LONG offset = 0;
    EXPECT_EQ(Locate("Sky.BMP", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 1000);
    EXPECT_EQ(Locate("sky2.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 2000);
    EXPECT_EQ(Locate("sky3.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("sky.bm", &offset), AssetSource::none) << "same prefix, other length";
}

TEST_F(Assets, LooseFileComesFirstThenTheArchive)
{
    WriteArchive(MakeArchive({{"sky.bmp", 1000}}, 1));
    // Three bytes that are no image are enough, because locating a file does not decode it.
    Write(dir / "data" / "sky.bmp", {1, 2, 3});
    LONG offset = -1;
    std::string path;
    EXPECT_EQ(Locate("sky.bmp", &offset, &path), AssetSource::looseFile);
    // The expected path has the backslash that the lookup appends, although the test wrote the
    // file through std::filesystem.
    EXPECT_EQ(path, std::string(moduleDirectory) + "data\\sky.bmp");
    fs::remove(dir / "data" / "sky.bmp");
    EXPECT_EQ(Locate("sky.bmp", &offset, &path), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 1000);
    EXPECT_EQ(path, std::string(moduleDirectory) + "data.dig");
}

TEST_F(Assets, FirstOfTwoEqualNamesWins)
{
    WriteArchive(MakeArchive({{"a.bmp", 111}, {"logo.bmp", 222}, {"LOGO.bmp", 333}}, 3));
    LONG offset = 0;
    EXPECT_EQ(Locate("logo.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 222);
}

TEST_F(Assets, TrailByteOfADoubleByteCharacterIsComparedUnchanged)
{
    // 0x83 is a lead byte; its trail 0x41 is the code of 'A' and must not fold.
    WriteArchive(MakeArchive({{"\x83\x41x.bmp", 500}, {"\x41y.bmp", 600}}, 2));
    LONG offset = 0;
    // Folding resumes after the double-byte character, so the X behind it still matches the stored
    // x.
    EXPECT_EQ(Locate("\x83\x41X.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 500);
    EXPECT_EQ(Locate("\x83\x61x.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("\x61y.bmp", &offset), AssetSource::archiveEntry) << "a lone 'A' does fold";
    EXPECT_EQ(offset, 600);
    char folded[8];
    // 83 41 passes as a pair, the next 41 stands alone and folds to 61, and 9F 5A is again a pair,
    // so its 5A stays.
    FoldAssetName("\x83\x41\x41\x9F\x5A", 5, folded);
    EXPECT_EQ(std::memcmp(folded, "\x83\x41\x61\x9F\x5A", 5), 0);
}

TEST_F(Assets, EmptyArchiveHasNoEntries)
{
    WriteArchive(MakeArchive({}, 0));
    LONG offset = 0;
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("", &offset), AssetSource::none);
}

TEST_F(Assets, CountPromisingMoreThanTheFileHoldsStopsAtItsEnd)
{
    // The file ends after 12 + 2 * 268 = 548 bytes, far short of 1000 entries. An absent name runs
    // the search into that end, and the second entry must still be found.
    WriteArchive(MakeArchive({{"one.bmp", 700}, {"two.bmp", 800}}, 1000));
    LONG offset = 0;
    EXPECT_EQ(Locate("absent.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("two.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 800);
}

TEST_F(Assets, TruncatedArchivesYieldNothing)
{
    LONG offset = 0;
    WriteArchive({});
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
    // Ten bytes: the header is whole but only half of the count is there.
    WriteArchive({'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 1, 0});
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
    // An entry cut off before its offset field.
    std::vector<unsigned char> cut = MakeArchive({{"sky.bmp", 280}}, 1);
    // Leaves the full name and two of the four offset bytes. Those two, 18 01, already spell 280,
    // so a reader that filled the rest with zeros would wrongly report a match.
    cut.resize(12 + 258);
    WriteArchive(cut);
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
}

TEST_F(Assets, NameFieldWithoutNulMatchesNothing)
{
    std::string full(256, 'a');
    WriteArchive(MakeArchive({{full, 900}, {"b.bmp", 950}}, 2));
    LONG offset = 0;
    // Neither 255 nor all 256 letters may match, so the field is not cut to fit a terminator and
    // not compared as a full-width name either.
    EXPECT_EQ(Locate(std::string(255, 'a').c_str(), &offset), AssetSource::none);
    EXPECT_EQ(Locate(full.c_str(), &offset), AssetSource::none);
    EXPECT_EQ(Locate("b.bmp", &offset), AssetSource::archiveEntry) << "later entries are still read";
}

TEST_F(Assets, OffsetsBeyondTheSignedRangeAreRefused)
{
    // The two offsets lie on either side of the limit: 0x7FFFFFFF is the largest value a LONG
    // holds, and 0x80000000 would turn negative.
    WriteArchive(MakeArchive({{"big.bmp", 0x80000000u}, {"max.bmp", 0x7FFFFFFFu}}, 2));
    LONG offset = 0;
    EXPECT_EQ(Locate("big.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("max.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 0x7FFFFFFF);
}

TEST_F(Assets, NoArchiveAndNoFileYieldNothing)
{
    LONG offset = 0;
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
}

TEST_F(Assets, WithoutTheModuleFolderNothingIsLookedUpElsewhere)
{
    // Files in the current folder must not stand in for the module's artwork.
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    Write(dir / "data" / "sky.bmp", MakeBmp());
    WriteArchive(MakeArchive({{"moon.bmp", 280}}, 1, MakeBmp()));
    // With an empty prefix the names would become relative paths, which the current folder could
    // satisfy.
    moduleDirectory[0] = '\0';
    LONG offset = 0;
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::none);
    EXPECT_EQ(Locate("moon.bmp", &offset), AssetSource::none);
    // The current folder belongs to the process, so it is put back for the tests that follow.
    fs::current_path(previous);
}

TEST_F(Assets, ModuleFolderIsTheModulesPathWithoutItsName)
{
    // The program's own module: its folder with the trailing separator.
    RecordModuleDirectory(nullptr);
    // Asks Linux for the program's path independently of the code under test; the + 1 below keeps
    // the final slash.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(std::string(moduleDirectory), exe.substr(0, exe.rfind('/') + 1));
}

TEST_F(Assets, LoosePathTooLongForItsBufferGoesToTheArchive)
{
    // A module folder of 245 characters: "data\sky.bmp" would need 257 bytes.
    fs::path deep = dir;
    while (deep.string().size() + 1 < 245) {
        // The 2 covers the separator that /= inserts and the one UseModuleDirectory appends. From
        // 100 characters the path grows to 161, 222 and then, with a room of 21, to 244, which the
        // last separator makes 245.
        size_t room = 245 - deep.string().size() - 2;
        deep /= std::string(room < 60 ? room : 60, 'd');
    }
    fs::create_directories(deep);
    UseModuleDirectory(deep);
    ASSERT_EQ(std::strlen(moduleDirectory), 245u);
    // The loose file does exist, so only the length of its path can send the lookup to the
    // archive.
    Write(deep / "data" / "sky.bmp", {1, 2, 3});
    Write(deep / "data.dig", MakeArchive({{"sky.bmp", 4242}}, 1));
    LONG offset = 0;
    EXPECT_EQ(Locate("sky.bmp", &offset), AssetSource::archiveEntry);
    EXPECT_EQ(offset, 4242);
    // Here the loose path has 245 + 10 = 255 characters, two fewer than for sky.bmp.
    EXPECT_EQ(Locate("a.bmp", &offset), AssetSource::none) << "short enough: loose test, then no entry";
}

TEST_F(Assets, EntryRightAfterTheDirectoryLoads)
{
    std::vector<unsigned char> bmp = MakeBmp();
    WriteArchive(MakeArchive({{"sky.bmp", 280}}, 1, bmp));
    // Starts from a non-null dummy, so the slot's old content cannot pass for a result of the
    // load.
    ISDib32GL* surface = reinterpret_cast<ISDib32GL*>(1);
    LoadAsset("SKY.bmp", CLSID_SDib32GLX86, &surface);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetWidth(), 2);
    EXPECT_EQ(surface->GetHeight(), 3);
    // The loaded surface carries a reference that the caller has to release.
    surface->Release();
}

TEST_F(Assets, LooseFileLoadsAndMissingOrBadOnesLeaveTheSlotEmpty)
{
    Write(dir / "data" / "star1.bmp", MakeBmp());
    Write(dir / "data" / "bad.bmp", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    WriteArchive(MakeArchive({{"bad.bmp", 280}, {"header.bmp", 0}}, 2, MakeBmp()));
    ISDib32GL* surface = nullptr;
    LoadAsset("star1.bmp", CLSID_SDib32GLX86, &surface);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetWidth(), 2);
    surface->Release();
    // Set again before each failing load: a null afterwards then proves that LoadAsset cleared the
    // slot and did not merely leave it alone.
    surface = reinterpret_cast<ISDib32GL*>(1);
    LoadAsset("bad.bmp", CLSID_SDib32GLX86, &surface);
    EXPECT_EQ(surface, nullptr) << "an undecodable loose file does not fall back to the archive";
    surface = reinterpret_cast<ISDib32GL*>(1);
    LoadAsset("header.bmp", CLSID_SDib32GLX86, &surface);
    EXPECT_EQ(surface, nullptr) << "offset 0 is the archive header, not an image";
    surface = reinterpret_cast<ISDib32GL*>(1);
    LoadAsset("moon.bmp", CLSID_SDib32GLX86, &surface);
    EXPECT_EQ(surface, nullptr);
}

}  // namespace
