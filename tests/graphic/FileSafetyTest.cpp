// The image library against what is not an image file and against a disk
// that fills up: special files refused without blocking, saves that keep the
// previous file on failure and never write through a link, and PNG chunks
// that declare more memory than the file holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "graphic/GraphicSaver.h"
#include "tests/graphic/GraphicTestUtil.h"
#include "tests/support/WriteFailure.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// A FIFO without a writer blocks an open for reading: a regression shows as
// a failed test, not a hung one.
struct Watchdog {
    // SIGALRM's default action ends the process, so a blocked open stops the run after 20 seconds.
    // A process has one pending alarm, so construct this before the first call that may block, and
    // do not nest two: the inner destructor would cancel the outer one's alarm.
    Watchdog() { alarm(20); }
    ~Watchdog() { alarm(0); }
};

// Row by row, pixel (x, y) at index y * w + x, from the same Pattern the tests compare loaded
// pixels with.
std::vector<std::uint32_t> Picture(int w, int h)
{
    std::vector<std::uint32_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = Pattern(x, y);
    return p;
}

// Hands the saver a view of p without copying it, so p must hold w * h pixels of four bytes. The
// result is the saver's own: the tests take 0 as a refused or failed save and a positive value as
// the bytes written.
LONG SaveTo(const std::string& path, LONG format, const std::vector<std::uint32_t>& p, int w, int h)
{
    const GraphicImage image{p.data(), static_cast<LONG>(p.size() * 4), w * 4, w, h, 21, nullptr, 1};
    const GraphicSaveOptions o{format, GRAPHIC_DEPTH_24, 0, 85};
    CGraphicSaver saver;
    return saver.Save(path.c_str(), &o, &image);
}

// PNG pieces, made here so each fixture says exactly what it holds.
void Chunk(Bytes& png, const char* type, const Bytes& data, std::uint32_t declared)
{
    // PNG stores lengths most significant byte first, so 0x7FFFFFF0 goes out as 7F FF FF F0. The
    // length comes from the parameter and not from data.size(), which lets a fixture claim more
    // than it holds.
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(declared >> 24),
                                    static_cast<std::uint8_t>(declared >> 16), static_cast<std::uint8_t>(declared >> 8),
                                    static_cast<std::uint8_t>(declared)};
    png.insert(png.end(), length, length + 4);
    // The CRC covers the type and the data but not the length, so the start is marked after the
    // length has been appended.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
}
// For chunks whose declared length is the true one.
void Chunk(Bytes& png, const char* type, const Bytes& data)
{
    Chunk(png, type, data, static_cast<std::uint32_t>(data.size()));
}

Bytes PngStart(int w, int h)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Bytes left at zero select the standard compression and filter methods and no interlacing.
    Bytes ihdr(13, 0);
    // Just the low byte of each big-endian dimension is filled in, so w and h must lie in 1..255.
    ihdr[3] = static_cast<std::uint8_t>(w);
    ihdr[7] = static_cast<std::uint8_t>(h);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    Chunk(png, "IHDR", ihdr);
    return png;
}

// Appends to png instead of returning it because ASSERT_EQ needs a function returning void. On a
// failed assertion it leaves without IDAT and IEND, and the calling test carries on.
void PngImage(Bytes& png, int w, int h)
{
    // Holds h * (1 + 3 * w) bytes once filled: 48 for the 5 by 3 picture, a filter byte and 15
    // colour bytes per row.
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = Pattern(x, y);
            // PNG wants red, green, blue, while Pattern has red in bits 16 to 23 and blue in the
            // lowest byte. The top byte is dropped, as colour type 2 has no alpha.
            raw.push_back(static_cast<std::uint8_t>(p >> 16));
            raw.push_back(static_cast<std::uint8_t>(p >> 8));
            raw.push_back(static_cast<std::uint8_t>(p));
        }
    }
    // compressBound gives the worst case to allocate. compress then overwrites size with the
    // length really used, and the resize below cuts the buffer to it, so that no unused tail ends
    // up in IDAT.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    ASSERT_EQ(compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    z.resize(size);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
}

// Peak resident growth of a load, in KiB, measured in a child so that earlier
// tests' peaks do not hide it; the child reports the inner message too.
std::pair<long, std::string> PeakOfLoad(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0) return {-1, "pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // ru_maxrss is a high-water mark that does not fall, so the difference is what the load
        // added to the peak, even if it freed the memory again.
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        const Loaded l = LoadImage(path);
        getrusage(RUSAGE_SELF, &after);
        // One line of the form "1234 PNG Abort": the growth, a space, then the message.
        const std::string out = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + Inner(l.error);
        // _exit rather than exit, so that the child neither flushes output buffered by the
        // parent's test run nor runs its exit handlers.
        if (write(fds[1], out.data(), out.size()) < 0) _exit(1);
        _exit(0);
    }
    // The parent has to drop its own copy of the write end, or the read loop below would never see
    // end of file.
    close(fds[1]);
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting after the pipe is drained means a child with much to write cannot block on a full
    // pipe while the parent waits for it.
    waitpid(child, &status, 0);
    // A child that died before writing leaves no space to find. The split is at the first space,
    // so the message may contain spaces itself.
    const size_t space = got.find(' ');
    if (space == std::string::npos) return {-1, "child failed"};
    return {std::stol(got.substr(0, space)), got.substr(space + 1)};
}

}  // namespace

TEST(SpecialFiles, OnlyRegularFilesAreReadAsImages)
{
    Watchdog watchdog;
    ScratchDir dir;
    WriteFile(dir.File("image.bmp"), MakeBmp(3, 2, 24, Pattern));
    // Nothing in the test opens the other end, so a plain open for reading would block here.
    ASSERT_EQ(mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.bmp"));
    fs::create_symlink(dir.File("fifo.bmp"), dir.File("link-to-fifo.bmp"));
    fs::create_symlink(dir.File("folder.bmp"), dir.File("link-to-folder.bmp"));
    fs::create_symlink(dir.File("image.bmp"), dir.File("link-to-image.bmp"));
    struct Case {
        std::string path;
        std::string inner;  // "" = loads
    } cases[] = {
        {dir.File("fifo.bmp"), "File Not Regular"},
        {dir.File("folder.bmp"), "File Is A Folder"},
        {"/dev/zero", "File Not Regular"},
        {dir.File("link-to-fifo.bmp"), "File Not Regular"},
        {dir.File("link-to-folder.bmp"), "File Is A Folder"},
        {dir.File("link-to-image.bmp"), ""},  // a link the caller names is the file it names
        {dir.File("missing.bmp"), "File Not Found"},
    };
    for (const Case& c : cases) {
        // Both ways of loading must give the same refusal, so the check cannot depend on which
        // reader gets the file.
        for (const char* plugins : {static_cast<const char*>(nullptr), "."}) {
            const Loaded l = LoadImage(c.path, 0, plugins);
            if (c.inner.empty()) {
                if (plugins) continue;  // no plug-in reads BMP here
                EXPECT_EQ(l.error, "") << c.path;
                EXPECT_EQ(l.width, 3) << c.path;
            } else {
                EXPECT_EQ(Inner(l.error), c.inner) << c.path << (plugins ? " with plug-ins" : "");
                // The message names the path as the caller gave it: for a link, the link and not
                // its target.
                EXPECT_NE(l.error.find("\nFile=" + c.path + "\n"), std::string::npos) << l.error;
            }
        }
    }
}

TEST(SaveFailure, AFailedSaveKeepsThePreviousFileAndLeavesNothingBehind)
{
    const auto p = Picture(64, 64);  // 12 KiB and more in every format
    const Bytes previous = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    for (const auto kind : {writefailure::Kind::fullDisk, writefailure::Kind::fileSizeLimit}) {
        for (const auto& [format, name] : std::vector<std::pair<LONG, std::string>>{{GRAPHIC_FORMAT_BMP, "out.bmp"},
                                                                                    {GRAPHIC_FORMAT_JPEG, "out.jpg"},
                                                                                    {GRAPHIC_FORMAT_PNG, "out.png"},
                                                                                    {GRAPHIC_FORMAT_TGA, "out.tga"}}) {
            // A new folder for each kind and format, so the listing below shows what this one save
            // left.
            ScratchDir dir;
            // The first callback puts the old file in place, the second saves over it and checks.
            // Both answer with a string, where empty means success and anything else is the reason
            // shown on failure.
            const auto outcome = writefailure::Run(
                kind, dir.path,
                [&](const std::string& folder) {
                    WriteFile(folder + "/" + name, previous);
                    return std::string();
                },
                [&](const std::string& folder) -> std::string {
                    const std::string target = folder + "/" + name;
                    const LONG written = SaveTo(target, format, p, 64, 64);
                    if (written != 0) return "Save reported " + std::to_string(written) + " bytes";
                    if (ReadFile(target) != previous) return "the previous file was changed";
                    // A listing has one name per line, so this also catches a temporary file under
                    // a name the test does not know.
                    if (writefailure::Listing(folder) != name + "\n")
                        return "left behind: " + writefailure::Listing(folder);
                    return std::string();
                });
            // A failure that cannot be produced on this machine is printed and passed over, not
            // counted as a failed test.
            if (outcome.skipped) {
                std::printf("skipped (%s): %s\n", writefailure::Name(kind), outcome.message.c_str());
                continue;
            }
            EXPECT_EQ(outcome.message, "") << writefailure::Name(kind) << ", " << name;
        }
    }
}

TEST(SaveFailure, ASaveReplacesTheFileAndNeverWritesThroughALink)
{
    ScratchDir dir;
    const auto p = Picture(4, 2);
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    WriteFile(dir.File("secret"), secret);
    // The target itself a link, and the names a writer with fixed temporary
    // names would have used.
    fs::create_symlink(dir.File("secret"), dir.File("out.bmp"));
    for (const char* planted : {"out.bmp.tmp", "out.bmp.part", ".out.bmp.tmp", "out.tmp"})
        fs::create_symlink(dir.File("secret"), dir.File(planted));
    // 54 bytes of headers and two rows of 4 * 3 = 12 bytes, already a multiple of four and so
    // without padding: 78 in total.
    ASSERT_EQ(SaveTo(dir.File("out.bmp"), GRAPHIC_FORMAT_BMP, p, 4, 2), 54 + 2 * 12);
    // The link at the target must be replaced, not followed: the file it pointed to keeps its
    // bytes, and out.bmp becomes a regular file.
    EXPECT_EQ(ReadFile(dir.File("secret")), secret);
    EXPECT_FALSE(fs::is_symlink(dir.File("out.bmp")));
    const Loaded l = LoadImage(dir.File("out.bmp"));
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.pixels[0] & 0xFFFFFF, Pattern(0, 0) & 0xFFFFFF);
    // Exactly the six names that were there before, so a temporary left behind would show up here.
    EXPECT_EQ(writefailure::Listing(dir.path), ".out.bmp.tmp\nout.bmp\nout.bmp.part\nout.bmp.tmp\nout.tmp\nsecret\n");
    for (const char* planted : {"out.bmp.tmp", "out.bmp.part", ".out.bmp.tmp", "out.tmp"})
        EXPECT_TRUE(fs::is_symlink(dir.File(planted))) << planted;
}

TEST(SaveFailure, ATargetThatIsNotARegularFileIsRefused)
{
    // Opening a FIFO for writing blocks too, until a reader comes.
    Watchdog watchdog;
    ScratchDir dir;
    const auto p = Picture(4, 2);
    ASSERT_EQ(mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.bmp"));
    // The folder is tried with a trailing slash as well, a path with no file name at its end.
    for (const std::string& target : {dir.File("fifo.bmp"), dir.File("folder.bmp"), dir.File("folder.bmp/")}) {
        EXPECT_EQ(SaveTo(target, GRAPHIC_FORMAT_BMP, p, 4, 2), 0) << target;
    }
    // A return of 0 is not enough: a save that renamed its result over the FIFO, or put it inside
    // the folder, would show here.
    EXPECT_TRUE(fs::is_fifo(dir.File("fifo.bmp")));
    EXPECT_TRUE(fs::is_empty(dir.File("folder.bmp")));
    EXPECT_EQ(writefailure::Listing(dir.path), "fifo.bmp\nfolder.bmp\n");
}

TEST(PngChunks, AHugeDeclaredChunkIsRefusedWithoutTakingItsSize)
{
    ScratchDir dir;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL"}) {
        // A valid start, then a chunk that claims 2 GiB and holds 16 bytes.
        Bytes png = PngStart(1, 1);
        const Bytes data = {'k', 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'};
        // 0x7FFFFFF0 is 16 below 2^31 and so within what PNG allows for a length. The reader
        // cannot refuse it as out of range.
        Chunk(png, type, data, 0x7FFFFFF0u);
        // Takes off the four CRC bytes that Chunk added, so the file stops right after the 16 data
        // bytes.
        png.erase(png.end() - 4, png.end());  // and ends there, as libpng's crasher files do
        const std::string path = dir.File(std::string("huge-") + type + ".png");
        WriteFile(path, png);
        const auto [peakKiB, inner] = PeakOfLoad(path);
        EXPECT_EQ(inner, "PNG Abort") << type;
        // PeakOfLoad returns -1 when it could not measure, which would pass the upper limit below.
        EXPECT_GE(peakKiB, 0) << type;
        // 16 MiB leaves room for the loader's ordinary needs and is still 1/128 of the claimed
        // size.
        EXPECT_LT(peakKiB, 16 * 1024) << type << ": the load grew by " << peakKiB << " KiB";
    }
}

TEST(PngChunks, SkippedChunksDoNotChangeThePixels)
{
    ScratchDir dir;
    Bytes plain = PngStart(5, 3);
    PngImage(plain, 5, 3);
    // The same header and image as the plain file, with the extra chunks between IHDR and IDAT,
    // where a reader must get past them to reach the pixels.
    Bytes annotated = PngStart(5, 3);
    Chunk(annotated, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 's', 'k', 'y'});
    Chunk(annotated, "iTXt", {'T', 'i', 't', 'l', 'e', 0, 0, 0, 0, 0, 's', 'k', 'y'});
    Chunk(annotated, "sCAL", {1, '1', 0, '1'});
    Chunk(annotated, "pCAL", {'p', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'm', 0});
    Chunk(annotated, "sPLT", {'s', 0, 8, 1, 2, 3, 4, 0, 5});
    PngImage(annotated, 5, 3);
    WriteFile(dir.File("plain.png"), plain);
    WriteFile(dir.File("annotated.png"), annotated);
    const Loaded a = LoadImage(dir.File("plain.png"));
    const Loaded b = LoadImage(dir.File("annotated.png"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(a.pixels, b.pixels);
    // Index 6 is 1 * 5 + 1, pixel (1, 1). Comparing it with Pattern rules out two loads that agree
    // on the same wrong picture.
    EXPECT_EQ(a.pixels[6] & 0xFFFFFF, Pattern(1, 1) & 0xFFFFFF);
}

TEST(SaveFailure, AReplacedFileKeepsItsPermissions)
{
    ScratchDir dir;
    const auto p = Picture(4, 2);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        // The mode appears in decimal: 0600 gives kept-384.png.
        const std::string target = dir.File("kept-" + std::to_string(mode) + ".png");
        WriteFile(target, {'o', 'l', 'd'});
        // chmod sets the exact bits, whatever the umask made of them when the file was created.
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        // Depends on who runs the test: root may write to a 0444 file, so for root that mode takes
        // the replacing path below.
        if (access(target.c_str(), W_OK) != 0) {  // read-only to us: refused, as an in-place write was
            EXPECT_EQ(SaveTo(target, GRAPHIC_FORMAT_PNG, p, 4, 2), 0);
            EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'}));
            continue;
        }
        ASSERT_GT(SaveTo(target, GRAPHIC_FORMAT_PNG, p, 4, 2), 0);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // The mask removes the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(LoadImage(target).error, "");
    }
}

namespace {

// Saved into and read back from folders outside ASCII, by every writer: the
// library's UTF-8 paths reach the system whole, the replaced file keeps its
// permissions and no temporary is left.
TEST(SaveFailure, FoldersOutsideAsciiSaveAndLoadTheSamePicture)
{
    ScratchDir dir;
    const auto p = Picture(5, 3);
    // The second name is split because a hex escape takes in as many hex digits as follow:
    // unsplit, the b and e of "ber" would become part of \x9C.
    const char* const folders[] = {"\xE9\x9F\xB3\xE6\xA5\xBD w32", "\xC3\x9C"
                                                                   "ber"};
    const LONG formats[] = {GRAPHIC_FORMAT_BMP, GRAPHIC_FORMAT_PNG};
    for (const char* folder : folders) {
        fs::create_directories(dir.File(folder));
        for (const LONG format : formats) {
            SCOPED_TRACE(testing::Message() << folder << " format " << format);
            const std::string target =
                dir.File(folder) + "/\xE7\x94\xBB" + (format == GRAPHIC_FORMAT_BMP ? ".bmp" : ".png");
            ASSERT_GT(SaveTo(target, format, p, 5, 3), 0);
            // Set between the two saves, so that the second has a mode to carry over that the
            // first did not choose.
            ASSERT_EQ(chmod(target.c_str(), 0600), 0);
            ASSERT_GT(SaveTo(target, format, p, 5, 3), 0);  // replacing it
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            const Loaded l = LoadImage(target);
            ASSERT_EQ(l.error, "");
            // Index 14 is 2 * 5 + 4, the last pixel (4, 2), so the rows have to arrive complete
            // and in order.
            EXPECT_EQ(l.pixels[5 * 3 - 1] & 0xFFFFFF, Pattern(4, 2) & 0xFFFFFF);
        }
        // Checked after both formats were saved twice: two files remain, with .bmp sorted before
        // .png.
        EXPECT_EQ(writefailure::Listing(dir.File(folder)), "\xE7\x94\xBB.bmp\n\xE7\x94\xBB.png\n");
    }
}

}  // namespace
