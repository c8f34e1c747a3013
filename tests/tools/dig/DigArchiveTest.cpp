/*
 * Exercises packing, listing and extracting of archives, through library calls and, at the end,
 * through the built command-line tool. Each test works in its own scratch folder, writes its
 * inputs there and compares the resulting bytes, listing fields or exit codes with values worked
 * out from the layout: a 12-byte header with the entry count at 8, 268-byte entries, then the
 * payload. Malformed and foreign archives are put together by hand, so a count, name or offset can
 * contradict the rest of the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "tools/dig/DigArchive.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> ReadAll(const fs::path& p)
{
    // A file that cannot be opened yields an empty vector, so a missing file shows up as a content
    // mismatch, not as an exception.
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    // Little-endian: the bytes 18 01 00 00 give 280. The top byte is widened to unsigned before
    // the shift, because a value of 0x80 or more shifted by 24 does not fit a signed int. The
    // caller must make sure that at + 3 lies inside the vector.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A hand-made archive: header, count, entries (name, offset), then payload.
std::vector<unsigned char> MakeArchive(const std::vector<std::pair<std::string, std::uint32_t>>& entries,
                                       std::uint32_t count, const std::vector<unsigned char>& tail)
{
    std::vector<unsigned char> b(12, 0);
    // The count is taken from the parameter and not from entries.size(), so a test can promise
    // more entries than it stores. Only the two low bytes are written, which limits it to 65535.
    b[8] = static_cast<unsigned char>(count);
    b[9] = static_cast<unsigned char>(count >> 8);
    for (const auto& [name, offset] : entries) {
        // The zero fill terminates a name of up to 255 bytes. A name of exactly 256 bytes fills
        // the field and leaves no NUL. The offset follows at 256, and the last eight bytes stay
        // zero.
        std::vector<unsigned char> e(268, 0);
        std::copy(name.begin(), name.end(), e.begin());
        for (int i = 0; i < 4; ++i) e[256 + i] = static_cast<unsigned char>(offset >> (8 * i));
        b.insert(b.end(), e.begin(), e.end());
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

class DigTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The test name is part of the path, so two tests never share files. Clearing the folder
        // first removes what an aborted run left behind.
        root = fs::path(TVL_BINARY_DIR) / "test-scratch" /
               ("dig-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root / "in");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DigTest, PackListExtractRoundTripGivesSameBytes)
{
    // The fixed seed gives the same sizes and contents on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const std::vector<std::string> names = {"sky.bmp", "Moon.bmp", "anime1_f01.bmp", "a", "empty.bin", "z.png"};
    std::vector<std::vector<unsigned char>> contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Sizes run from 1 to 5000, except for the one empty file. That file takes no room, so it
        // and its successor in name order, sky.bmp, get the same offset.
        std::vector<unsigned char> bytes(names[i] == "empty.bin" ? 0 : 1 + rng() % 5000);
        for (auto& c : bytes) c = static_cast<unsigned char>(rng());
        if (names[i] == "sky.bmp" && bytes.size() >= 2) bytes[0] = 'B', bytes[1] = 'M';
        contents.push_back(bytes);
        WriteAll(root / "in" / names[i], bytes);
    }
    fs::create_directories(root / "in" / "subfolder");  // folders are not files of DIR

    std::string error;
    ASSERT_TRUE(dig::Pack((root / "in").string(), (root / "out.dig").string(), error)) << error;
    EXPECT_FALSE(fs::exists(root / "out.dig.tmp"));

    // Directory layout as the stage reads it: count at 8, entries of 268 bytes, sorted by name,
    // the first file right after the directory, each file stored whole at its offset.
    auto archive = ReadAll(root / "out.dig");
    // A wrong count must stop the test here, since the loop below indexes the directory by the
    // expected number of names.
    ASSERT_EQ(U32(archive, 8), names.size());
    std::vector<std::string> sorted = names;
    // Byte order puts capitals first: Moon.bmp, a, anime1_f01.bmp, empty.bin, sky.bmp, z.png.
    std::sort(sorted.begin(), sorted.end());
    // For six names the payload starts at 12 + 6 * 268 = 1620. Each round then adds one file's
    // size.
    std::uint32_t expectOffset = 12 + 268 * static_cast<std::uint32_t>(names.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::size_t at = 12 + 268 * i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&archive[at])), sorted[i]);
        std::uint32_t offset = U32(archive, at + 256);
        EXPECT_EQ(offset, expectOffset) << sorted[i];
        auto src = ReadAll(root / "in" / sorted[i]);
        // Keeps the comparison below from reading past the end of the archive.
        ASSERT_LE(offset + src.size(), archive.size());
        EXPECT_TRUE(std::equal(src.begin(), src.end(), archive.begin() + offset)) << sorted[i];
        expectOffset += static_cast<std::uint32_t>(src.size());
    }
    // After the last round this is the end of the last file, so equality rules out padding or
    // trailing bytes.
    EXPECT_EQ(expectOffset, archive.size());

    dig::Listing listing;
    ASSERT_TRUE(dig::List((root / "out.dig").string(), listing, error)) << error;
    ASSERT_EQ(listing.entries.size(), names.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(listing.entries[i].name, sorted[i]);
        // For empty.bin this demands 0, although it shares its offset with sky.bmp. The distance
        // to the next higher offset would give the size of sky.bmp instead.
        EXPECT_EQ(listing.entries[i].size, fs::file_size(root / "in" / sorted[i]));
    }
    EXPECT_EQ(listing.entries[std::find(sorted.begin(), sorted.end(), "sky.bmp") - sorted.begin()].format, "bmp");

    ASSERT_TRUE(dig::Extract((root / "out.dig").string(), (root / "back").string(), error)) << error;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadAll(root / "back" / names[i]), contents[i]) << names[i];
    }
    // Counting the folder's contents catches extra files that the name-by-name comparison would
    // not notice.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "back"), fs::directory_iterator{}),
              static_cast<long>(names.size()));
}

TEST_F(DigTest, EmptyFolderPacksToHeaderAndZeroCount)
{
    std::string error;
    ASSERT_TRUE(dig::Pack((root / "in").string(), (root / "out.dig").string(), error)) << error;
    auto archive = ReadAll(root / "out.dig");
    ASSERT_EQ(archive.size(), 12u);
    EXPECT_EQ(U32(archive, 8), 0u);
}

TEST_F(DigTest, NamesUpTo255BytesPackAndLongerAreRefused)
{
    std::string error;
    std::vector<std::uint32_t> offsets;
    // PlanOffsets works from names and sizes alone, so a name too long for most file systems can
    // be tried without creating a file. 255 bytes plus the NUL fill the 256-byte field.
    EXPECT_TRUE(dig::PlanOffsets({{std::string(255, 'n'), 1}}, offsets, error)) << error;
    EXPECT_FALSE(dig::PlanOffsets({{std::string(256, 'n'), 1}}, offsets, error));
    EXPECT_NE(error.find("255"), std::string::npos) << error;

    // Through a real folder too (most file systems allow 255 bytes, so 255 must work).
    WriteAll(root / "in" / std::string(255, 'x'), {1, 2, 3});
    ASSERT_TRUE(dig::Pack((root / "in").string(), (root / "out.dig").string(), error)) << error;
    dig::Listing listing;
    ASSERT_TRUE(dig::List((root / "out.dig").string(), listing, error)) << error;
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name.size(), 255u);
}

TEST_F(DigTest, OffsetsBeyondSignedRangeAreRefused)
{
    std::string error;
    std::vector<std::uint32_t> offsets;
    // One entry: the second file starts at 12 + 2 * 268 + size of the first.
    const std::uint64_t first = 2147483647ull - (12 + 2 * 268);
    // The directory ends at 548, so a takes 2147483099 bytes and b starts exactly at 2147483647,
    // the largest signed 32-bit value. The ten bytes of b lie beyond it and are still accepted:
    // the limit applies to where a file starts.
    ASSERT_TRUE(dig::PlanOffsets({{"a", first}, {"b", 10}}, offsets, error)) << error;
    EXPECT_EQ(offsets[1], 2147483647u);
    // One more byte in a moves b to 2147483648. The error has to name b, whose offset is out of
    // range, and not a, which caused it.
    EXPECT_FALSE(dig::PlanOffsets({{"a", first + 1}, {"b", 10}}, offsets, error));
    EXPECT_NE(error.find("2147483647"), std::string::npos) << error;
    EXPECT_NE(error.find("'b'"), std::string::npos) << error;
}

TEST_F(DigTest, ExtractRefusesNamesThatLeaveTheFolder)
{
    // The rule is wider than path traversal: two dots inside a name, a colon, a backslash and an
    // empty name are refused as well.
    const std::vector<std::string> bad = {"../evil.bmp", "a/b.bmp", "a\\b.bmp", "..", ".", "", "x..y", "C:evil"};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> payload = {'B', 'M', 0, 0};
        // Both entries point at 548, the end of a two-entry directory. The harmless one comes
        // first, so an extractor that checked names while writing would leave ok.bmp behind.
        WriteAll(root / "bad.dig", MakeArchive({{"ok.bmp", 548}, {name, 548}}, 2, payload));
        std::string error;
        // The target lies two levels down, so a name with ".." would land in x, still inside the
        // scratch folder, where the checks below look for it.
        EXPECT_FALSE(dig::Extract((root / "bad.dig").string(), (root / "x" / "y").string(), error));
        EXPECT_FALSE(error.empty());
        // Nothing is written, not even the harmless entry, and nothing appears beside the folder.
        EXPECT_FALSE(fs::exists(root / "x" / "y" / "ok.bmp"));
        EXPECT_FALSE(fs::exists(root / "x" / "evil.bmp"));
        EXPECT_FALSE(fs::exists(root / "x" / "b.bmp"));
    }
    EXPECT_TRUE(dig::IsSafeEntryName("anime1_f01.bmp"));
    EXPECT_TRUE(dig::IsSafeEntryName(".hidden"));
}

TEST_F(DigTest, ListReportsMalformedArchives)
{
    std::string error;
    dig::Listing listing;

    // Ten bytes end in the middle of the count, which occupies bytes 8 to 11.
    WriteAll(root / "short.dig", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_FALSE(dig::List((root / "short.dig").string(), listing, error));

    // Count promises three entries, the file holds one: that one is listed, the call fails.
    WriteAll(root / "trunc.dig", MakeArchive({{"sky.bmp", 280}}, 3, {}));
    EXPECT_FALSE(dig::List((root / "trunc.dig").string(), listing, error));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "sky.bmp");
    EXPECT_FALSE(listing.entries[0].inRange);  // offset 280 = end of this file
    EXPECT_NE(error.find("3"), std::string::npos);

    // A name field without NUL.
    auto noNul = MakeArchive({{std::string(256, 'q'), 280}}, 1, {'B', 'M'});
    // The byte after the name is the low byte of the offset, so a reader that searched for a NUL
    // without a bound would run on into the next field.
    WriteAll(root / "nonul.dig", noNul);
    EXPECT_FALSE(dig::List((root / "nonul.dig").string(), listing, error));
    // The entry is still listed, with a flag, although the call fails.
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_FALSE(listing.entries[0].nameTerminated);
    EXPECT_FALSE(dig::Extract((root / "nonul.dig").string(), (root / "out").string(), error));

    // A foreign archive (no size record): sizes run to the next entry or the end,
    // several entries may share one offset.
    std::vector<unsigned char> tail = {'B', 'M', 1, 2, 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 9};
    const std::uint32_t base = 12 + 3 * 268;
    // The payload starts at 816 and the file ends at 829. The first entry has the highest offset,
    // so sizes must follow offset order and not directory order: b.png gets 829 - 820 = 9, and the
    // two entries at 816 get 820 - 816 = 4 each.
    WriteAll(root / "foreign.dig", MakeArchive({{"b.png", base + 4}, {"a.bmp", base}, {"c.bmp", base}}, 3, tail));
    ASSERT_TRUE(dig::List((root / "foreign.dig").string(), listing, error)) << error;
    EXPECT_EQ(listing.entries[0].size, 9u);
    EXPECT_EQ(listing.entries[0].format, "png");
    EXPECT_EQ(listing.entries[1].size, 4u);
    EXPECT_EQ(listing.entries[1].format, "bmp");
    EXPECT_EQ(listing.entries[2].size, 4u);
}

TEST_F(DigTest, CommandLineUsageAndExitCodes)
{
    const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-dig";
    WriteAll(root / "in" / "one.bmp", {'B', 'M', 7});
    auto run = [&](const std::string& args) {
        int rc = std::system(
            (tool + " " + args + " >" + (root / "stdout.txt").string() + " 2>" + (root / "stderr.txt").string())
                .c_str());
        // -1 stands for a tool that did not exit normally and matches none of the expected codes.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    EXPECT_EQ(run("pack " + (root / "in").string() + " " + (root / "t.dig").string()), 0);
    EXPECT_EQ(run("list " + (root / "t.dig").string()), 0);
    // Must be read before the next run, which overwrites the same output file.
    auto out = ReadAll(root / "stdout.txt");
    // Name, offset, size and format, separated by tabs. With one entry the payload starts at 12 +
    // 268 = 280.
    EXPECT_EQ(std::string(out.begin(), out.end()), "one.bmp\t280\t3\tbmp\n");
    EXPECT_EQ(run("list " + (root / "missing.dig").string()), 1);
    // An unknown command gives 2, while a known command that fails, such as listing a missing
    // file, gives 1.
    EXPECT_EQ(run("frobnicate"), 2);
    EXPECT_EQ(run("extract " + (root / "t.dig").string() + " " + (root / "o").string()), 0);
    EXPECT_EQ(ReadAll(root / "o" / "one.bmp"), (std::vector<unsigned char>{'B', 'M', 7}));
}

}  // namespace
