// tovalune-dig against a full disk, planted links, special files and names
// its own extract would refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stage/DigFormat.h"
#include "tests/support/WriteFailure.h"
#include "tools/dig/DigArchive.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const fs::path& p)
{
    // Opening follows symbolic links, and a file that cannot be opened reads as empty. Tests that
    // must tell a link from a file therefore ask is_symlink as well.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Filled(std::size_t size, unsigned char seed)
{
    // Bytes advance by 7 and wrap at 256: seed 1 gives 1, 8, 15. Files with different seeds differ
    // at every position, so mixed-up contents are noticed.
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
    return b;
}

// A hand-made archive whose names are stored as given.
Bytes Archive(const std::vector<std::pair<std::string, Bytes>>& files)
{
    // Header and directory are sized in full first, so payloads can simply be appended and
    // b.size() is the offset of the next one.
    Bytes b(DigFormat::directoryOffset + DigFormat::entrySize * files.size(), 0);
    DigFormat::PutU32(&b[DigFormat::countOffset], static_cast<std::uint32_t>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The pointer is taken anew in each round and used only before the insert below, which may
        // move the buffer and leave it dangling. Names must fit their field, as the copy has no
        // length check.
        unsigned char* e = &b[DigFormat::directoryOffset + DigFormat::entrySize * i];
        std::copy(files[i].first.begin(), files[i].first.end(), e);
        DigFormat::PutU32(e + DigFormat::entryOffsetField, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), files[i].second.begin(), files[i].second.end());
    }
    return b;
}

// What one run of the tool left behind. The exit code is -1 if the process did not exit normally,
// for example when a signal ended it.
struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    // Inside single quotes the shell treats only the quote itself as special. It is written by
    // closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class DigSafety : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = fs::path(TVL_BINARY_DIR) / "test-scratch" /
               ("digsafety-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        // The logs folder exists before the first run because the shell opens the redirections
        // there. It also appears in listings of the root.
        fs::create_directories(root / "logs");
        alarm(120);  // a FIFO opened for reading would block: fail rather than hang
    }
    void TearDown() override
    {
        // Cancels the pending alarm, which would otherwise go off during a later test in the same
        // process.
        alarm(0);
        fs::remove_all(root);
    }
    // The tool as a user runs it; its output goes to a folder that never fills.
    ToolRun Tool(const std::vector<std::string>& args)
    {
        std::string command = Quote(std::string(TVL_BIN_DIR) + "/tovalune-dig");
        for (const auto& a : args) command += " " + Quote(a);
        const fs::path out = root / "logs" / "out.txt";
        const fs::path err = root / "logs" / "err.txt";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
        // Waits until the tool has ended, so both log files are complete when they are read. Each
        // run truncates them again.
        const int status = std::system(command.c_str());
        const Bytes o = ReadAll(out);
        const Bytes e = ReadAll(err);
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(o.begin(), o.end()),
                       std::string(e.begin(), e.end())};
    }
    fs::path root;
};

TEST_F(DigSafety, ExtractOntoAFullDiskFailsAndLeavesTheFolderAsItWas)
{
    // Three files of 20 KB: more than the disk holds once its previous file is there.
    const auto files = std::vector<std::pair<std::string, Bytes>>{
        {"a.bmp", Filled(20000, 1)}, {"b.bmp", Filled(20000, 2)}, {"c.bmp", Filled(20000, 3)}};
    // The archive lies outside the folder under test, so reading it does not depend on the space
    // or limit being tried.
    WriteAll(root / "art.dig", Archive(files));
    const Bytes previous = {'o', 'l', 'd'};
    for (const auto kind : {writefailure::Kind::fullDisk, writefailure::Kind::fileSizeLimit}) {
        const fs::path target = root / (kind == writefailure::Kind::fullDisk ? "disk" : "limit");
        fs::create_directories(target);
        // The first callback prepares the folder and the second runs the tool and judges the
        // result. Each returns an empty string for success or a description of the first mismatch,
        // which ends up in the check of outcome.message below.
        const auto outcome = writefailure::Run(
            kind, target.string(),
            [&](const std::string& folder) {
                // The old file has the name of the middle entry and a size of three bytes, so both
                // a replaced file and leftovers of its neighbours can be told apart from the
                // starting state.
                WriteAll(fs::path(folder) / "b.bmp", previous);
                return std::string();
            },
            [&](const std::string& folder) -> std::string {
                const ToolRun r = Tool({"extract", (root / "art.dig").string(), folder});
                if (r.exitCode != 1) return "exit " + std::to_string(r.exitCode) + ": " + r.err;
                if (r.err.find("cannot write") == std::string::npos) return "said: " + r.err;
                if (ReadAll(fs::path(folder) / "b.bmp") != previous) return "the previous b.bmp was changed";
                // The listing holds one name per line. Only the old b.bmp may remain: no a.bmp
                // from before the failure, no partial file and no temporary one.
                if (writefailure::Listing(folder) != "b.bmp\n") return "left: " + writefailure::Listing(folder);
                return std::string();
            },
            /*limit=*/8192);
        // A failure kind that could not be set up is reported on the console and does not fail the
        // test.
        if (outcome.skipped) {
            std::printf("skipped (%s): %s\n", writefailure::Name(kind), outcome.message.c_str());
            continue;
        }
        EXPECT_EQ(outcome.message, "") << writefailure::Name(kind);
    }
}

TEST_F(DigSafety, PackOntoAFullDiskSaysTheWriteFailedAndKeepsTheOldArchive)
{
    fs::create_directories(root / "in");
    // The two inputs make an archive of 12 + 2 * 268 + 80000 = 80548 bytes, far above the limit of
    // 8192 passed below.
    WriteAll(root / "in" / "a.bmp", Filled(40000, 1));
    WriteAll(root / "in" / "b.bmp", Filled(40000, 2));
    const Bytes previous = {'p', 'r', 'e', 'v'};
    for (const auto kind : {writefailure::Kind::fullDisk, writefailure::Kind::fileSizeLimit}) {
        const fs::path target = root / (kind == writefailure::Kind::fullDisk ? "disk" : "limit");
        fs::create_directories(target);
        const auto outcome = writefailure::Run(
            kind, target.string(),
            [&](const std::string& folder) {
                WriteAll(fs::path(folder) / "data.dig", previous);
                return std::string();
            },
            [&](const std::string& folder) -> std::string {
                const std::string out = folder + "/data.dig";
                const ToolRun r = Tool({"pack", (root / "in").string(), out});
                if (r.exitCode != 1) return "exit " + std::to_string(r.exitCode) + ": " + r.err;
                // The message must name the output path and blame the write. Saying that an input
                // changed while packing would send the user to the wrong file.
                if (r.err.find("cannot write '" + out + "'") == std::string::npos ||
                    r.err.find("changed while packing") != std::string::npos)
                    return "said: " + r.err;
                // Together with the listing below this shows that a failed pack neither touches
                // the archive already there nor leaves a temporary file next to it.
                if (ReadAll(out) != previous) return "the previous archive was changed";
                if (writefailure::Listing(folder) != "data.dig\n") return "left: " + writefailure::Listing(folder);
                return std::string();
            },
            /*limit=*/8192);
        if (outcome.skipped) {
            std::printf("skipped (%s): %s\n", writefailure::Name(kind), outcome.message.c_str());
            continue;
        }
        EXPECT_EQ(outcome.message, "") << writefailure::Name(kind);
    }
}

TEST_F(DigSafety, PackNeverWritesThroughAPlantedTemporaryName)
{
    fs::create_directories(root / "in");
    WriteAll(root / "in" / "a.bmp", {'B', 'M', 1});
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    WriteAll(root / "secret", secret);
    // Each link has a name that a packer might pick for its temporary file. Opening one of them
    // for writing would overwrite the secret.
    for (const char* planted : {"OUT.dig.tmp", ".OUT.dig.tmp", "OUT.dig.part", "OUT.tmp"})
        fs::create_symlink(root / "secret", root / planted);
    const ToolRun r = Tool({"pack", (root / "in").string(), (root / "OUT.dig").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(root / "secret"), secret);
    // The links must also survive: pack may neither delete nor replace files that it did not
    // create.
    for (const char* planted : {"OUT.dig.tmp", ".OUT.dig.tmp", "OUT.dig.part", "OUT.tmp"})
        EXPECT_TRUE(fs::is_symlink(root / planted)) << planted;
    dig::Listing listing;
    std::string error;
    ASSERT_TRUE(dig::List((root / "OUT.dig").string(), listing, error)) << error;
    ASSERT_EQ(listing.entries.size(), 1u);
    // The archive itself a link: it is replaced, not written through.
    fs::remove(root / "OUT.dig");
    // Reading OUT.dig through the link would show the secret, so the test checks both that the
    // secret is unchanged and that the name no longer refers to a link.
    fs::create_symlink(root / "secret", root / "OUT.dig");
    EXPECT_EQ(Tool({"pack", (root / "in").string(), (root / "OUT.dig").string()}).exitCode, 0);
    EXPECT_EQ(ReadAll(root / "secret"), secret);
    EXPECT_FALSE(fs::is_symlink(root / "OUT.dig"));
    // A replaced archive keeps its permissions.
    fs::permissions(root / "OUT.dig", fs::perms::owner_read | fs::perms::owner_write);
    // The mode was narrowed to owner read and write just before, so a match afterwards shows that
    // it was carried over to the replacement.
    EXPECT_EQ(Tool({"pack", (root / "in").string(), (root / "OUT.dig").string()}).exitCode, 0);
    EXPECT_EQ(fs::status(root / "OUT.dig").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// What already stands in the folder under an entry's name: only a plain file
// is replaced; anything else is refused before a single byte is written.
TEST_F(DigSafety, ExtractNeverFollowsOrReplacesWhatIsNotAPlainFile)
{
    // The obstacle is planted at sky.bmp, the second entry. A missing a.bmp afterwards proves that
    // all targets are examined before the first one is written.
    WriteAll(root / "art.dig", Archive({{"a.bmp", {'B', 'M', 1}}, {"sky.bmp", {'B', 'M', 2}}}));
    fs::create_directories(root / "outside");
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* says;
    } cases[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(root / "outside" / "secret", p); },
         "symbolic link"},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(root / "outside" / "none", p); },
         "symbolic link"},
        {"link to a folder", [&](const fs::path& p) { fs::create_symlink(root / "outside", p); }, "symbolic link"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt for each case, so an obstacle or a stray file from one case
        // cannot affect the next.
        fs::remove_all(root / "x");
        fs::remove_all(root / "outside");
        fs::create_directories(root / "x");
        fs::create_directories(root / "outside");
        WriteAll(root / "outside" / "secret", secret);
        c.plant(root / "x" / "sky.bmp");
        const ToolRun r = Tool({"extract", (root / "art.dig").string(), (root / "x").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("sky.bmp"), std::string::npos) << r.err;
        // The message has to tell what kind of thing stands in the way, not merely that writing
        // failed.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(root / "outside" / "secret"), secret);
        // Writing through the dangling link would create this file, so its absence shows that the
        // link was not followed.
        EXPECT_FALSE(fs::exists(root / "outside" / "none"));
        EXPECT_FALSE(fs::exists(root / "outside" / "sky.bmp"));
        EXPECT_FALSE(fs::exists(root / "x" / "a.bmp")) << "nothing is written before the refusal";
    }
    // A plain file is replaced, and a folder made by extract is used as made.
    fs::remove_all(root / "x");
    fs::create_directories(root / "x");
    WriteAll(root / "x" / "sky.bmp", {'o', 'l', 'd'});
    EXPECT_EQ(Tool({"extract", (root / "art.dig").string(), (root / "x").string()}).exitCode, 0);
    EXPECT_EQ(ReadAll(root / "x" / "sky.bmp"), (Bytes{'B', 'M', 2}));
    // Neither new nor deeper exists yet, so extract has to create the parent folder too.
    EXPECT_EQ(Tool({"extract", (root / "art.dig").string(), (root / "new" / "deeper").string()}).exitCode, 0);
    EXPECT_EQ(ReadAll(root / "new" / "deeper" / "a.bmp"), (Bytes{'B', 'M', 1}));
}

// Pack takes only what extract gives back: regular files with plain names.
TEST_F(DigSafety, PackRefusesLinksSpecialFilesAndNamesExtractRefuses)
{
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    WriteAll(root / "secret", secret);
    // The last four names are legal on Linux, yet pack refuses them because extract would not
    // accept them. An archive that packs can therefore be extracted again.
    const struct {
        std::string name;
        std::function<void(const fs::path&)> make;
        const char* says;
    } cases[] = {
        {"link.bmp", [&](const fs::path& p) { fs::create_symlink(root / "secret", p); }, "symbolic link"},
        {"fifo.bmp", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"my..file.bmp",
         [](const fs::path& p) {
             WriteAll(p, {'B', 'M'});
         },
         "could not be extracted"},
        {"c:x.bmp",
         [](const fs::path& p) {
             WriteAll(p, {'B', 'M'});
         },
         "could not be extracted"},
        {"new\nline.bmp",
         [](const fs::path& p) {
             WriteAll(p, {'B', 'M'});
         },
         "could not be extracted"},
        {"back\\slash.bmp",
         [](const fs::path& p) {
             WriteAll(p, {'B', 'M'});
         },
         "could not be extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "in");
        fs::create_directories(root / "in");
        // A valid file lies next to the bad one, which shows that one unsuitable input stops the
        // whole pack and is not just left out.
        WriteAll(root / "in" / "good.bmp", {'B', 'M', 1});
        c.make(root / "in" / c.name);
        const ToolRun r = Tool({"pack", (root / "in").string(), (root / "out.dig").string()});
        EXPECT_EQ(r.exitCode, 1);
        // The name is compared in escaped form, since the message shows a line feed as a backslash
        // and an n.
        EXPECT_NE(r.err.find(dig::EscapeName(c.name)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root / "out.dig"));
        // The whole root is compared, so a temporary file left under some other name is caught as
        // well as a finished archive.
        EXPECT_EQ(writefailure::Listing(root.string()), "in\nlogs\nsecret\n");
    }
}

TEST_F(DigSafety, ListEscapesControlCharacters)
{
    WriteAll(root / "odd.dig", Archive({{"new\nline.bmp", {'B', 'M'}},
                                        {"tab\there", {'B', 'M'}},
                                        {"back\\slash", {'B', 'M'}},
                                        {std::string("bell\x07\x7f"), {'B', 'M'}}}));
    const ToolRun r = Tool({"list", (root / "odd.dig").string()});
    // Listing accepts names that extraction refuses, so a suspicious archive can still be
    // inspected.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The directory of four entries ends at 12 + 4 * 268 = 1084. With two bytes per file the
    // offsets are 1084, 1086, 1088 and 1090.
    const std::uint32_t base = 12 + 4 * 268;
    // Escaping keeps one line per entry and four tab-separated columns whatever a name contains. A
    // backslash is doubled so that it cannot be mistaken for the start of an escape. The last
    // three names have no extension and still count as bmp, so the format comes from the first
    // bytes of the data.
    EXPECT_EQ(r.out, "new\\nline.bmp\t" + std::to_string(base) + "\t2\tbmp\n" + "tab\\there\t" +
                         std::to_string(base + 2) + "\t2\tbmp\n" + "back\\\\slash\t" + std::to_string(base + 4) +
                         "\t2\tbmp\n" + "bell\\x07\\x7F\t" + std::to_string(base + 6) + "\t2\tbmp\n");
    // Extract refuses the first of them, naming it escaped.
    const ToolRun x = Tool({"extract", (root / "odd.dig").string(), (root / "x").string()});
    EXPECT_EQ(x.exitCode, 1);
    EXPECT_NE(x.err.find("'new\\nline.bmp'"), std::string::npos) << x.err;
}

TEST_F(DigSafety, ArchivesThatAreNotFilesAreRefused)
{
    // Opening a FIFO for reading blocks until a writer appears, so the tool has to look at the
    // file type before it opens the path in the ordinary way.
    ASSERT_EQ(mkfifo((root / "fifo.dig").c_str(), 0600), 0);
    fs::create_directories(root / "folder.dig");
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {(root / "fifo.dig").string(), "not a regular file"},
        {(root / "folder.dig").string(), "folder"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"list", "extract"}) {
            std::vector<std::string> args = {command, c.path};
            // Only extract takes a destination. That folder must not exist at the end, so the
            // archive is refused before the destination is created.
            if (std::string(command) == "extract") args.push_back((root / "x").string());
            const ToolRun r = Tool(args);
            EXPECT_EQ(r.exitCode, 1) << c.path;
            // The quoted path in the message shows which argument was refused. For /dev/zero the
            // refusal also matters because reading it to the end would never finish.
            EXPECT_NE(r.err.find("'" + c.path + "'"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(root / "x"));
}

}  // namespace
