// Golden frames: a fixed scripted session drawn with the default artwork and
// the driven clock, in every preset and with both surface classes. The two
// classes must agree pixel for pixel; frames 1, 100 and 1000 must keep the
// recorded checksums over blue, green and red. On any mismatch both classes'
// images are written as PNG files into the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "stage/Assets.h"
#include "stage/DigFormat.h"
#include "tests/stage/StageTestSupport.h"

namespace {

constexpr int checkedFrames[] = {1, 100, 1000};
// Under the sanitizers (a much slower build) the session stops at frame 100.
#if defined(__SANITIZE_ADDRESS__)
constexpr int checkedCount = 2;
#else
constexpr int checkedCount = 3;
#endif
// The index follows the count, so with two checked frames the last is checkedFrames[1], frame 100,
// and the session stops there.
constexpr int lastFrame = checkedFrames[checkedCount - 1];

// FNV-1a over the blue, green and red bytes of every pixel.
unsigned long long ColourChecksum(const PixelARGB* pixels, size_t count)
{
    // This is the 64-bit FNV-1a start value. The products below wrap modulo 2^64, which is well
    // defined for unsigned arithmetic.
    unsigned long long h = 14695981039346656037ull;
    // Shifts 0, 8 and 16 leave out the top byte, so a difference there alone never changes the
    // sum. The hash depends on order: the same pixels in other places give another value.
    for (size_t i = 0; i < count; ++i)
        for (int shift : {0, 8, 16}) {
            h ^= (pixels[i] >> shift) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

// FNV-1a over the names and bytes of the archive's entries the classic look
// reads (the art sets, named "NAME@Kx", are the proportional look's), in
// name order; 0 when there is no archive. Adding or changing a set leaves
// the classic frames, and so this key, as they were.
unsigned long long ClassicArtworkChecksum(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < DigFormat::directoryOffset) return 0;
    const std::uint32_t count = DigFormat::GetU32(bytes.data() + DigFormat::countOffset);
    if (count > (bytes.size() - DigFormat::directoryOffset) / DigFormat::entrySize) return 0;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> entries;  // name: offset, size
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = bytes.data() + DigFormat::directoryOffset + i * DigFormat::entrySize;
        const long length = DigFormat::EntryNameLength(e);
        if (length <= 0) return 0;
        std::string name(reinterpret_cast<const char*>(e), static_cast<std::size_t>(length));
        if (name.find('@') != std::string::npos) continue;
        entries[name] = {DigFormat::EntryOffset(e), DigFormat::GetU32(e + DigFormat::entrySizeField)};
    }
    unsigned long long h = 14695981039346656037ull;
    auto add = [&](const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    for (const auto& [name, extent] : entries) {
        if (extent.first > bytes.size() || extent.second > bytes.size() - extent.first) return 0;
        add(reinterpret_cast<const unsigned char*>(name.c_str()), name.size() + 1);
        add(bytes.data() + extent.first, extent.second);
    }
    return entries.empty() ? 0 : h;
}

// Frame n of the session: music with a beat every eighth frame, a pause, a
// stop with the idle dance, and the music again; the clock steps 30, 35, 40 ms.
void ScriptFrame(int n, TimedLevel& levels)
{
    // Music runs through frame 700, the pause through 760 and the stop through 900. Frame 1000 is
    // therefore the hundredth frame after the restart, and as a multiple of 8 also a beat.
    int state = n <= 700 ? 2 : n <= 760 ? 1 : n <= 900 ? 0 : 2;
    bool beat = n % 8 == 0;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 1024; ++i) {
            // On a beat the spectrum falls from 250 at i = 0 to 46 at i = 1023. Otherwise it is a
            // moving pattern from 0 to 199, shifted by 50 between the channels.
            int v = beat ? 250 - i / 5 : (n * 13 + i * 7 + c * 50) % 200;
            levels.frequency[c][i] = static_cast<unsigned char>(v < 0 ? 0 : v);
            levels.waveform[c][i] = 128;
        }
    }
    levels.frequency[0][0] = beat ? 240 : static_cast<unsigned char>(100 + n * 29 % 80);
    levels.frequency[1][0] = beat ? 230 : static_cast<unsigned char>(90 + n * 31 % 70);
    // The swing is 120 on a beat and 0 to 59 otherwise, so 128 - swing and 128 + swing stay within
    // 8 to 248 and fit a byte.
    int swing = beat ? 120 : (n * 37) % 60;
    levels.waveform[0][0] = static_cast<unsigned char>(128 - swing);
    levels.waveform[1][0] = static_cast<unsigned char>(128 + swing);
    levels.state = state;
    levels.timeStamp = n;
}

// The order of frames matches checkedFrames and the columns of recorded, so one index serves all
// three.
struct Session {
    std::vector<std::vector<PixelARGB>> frames;  // frames 1, 100, 1000
    LONG width = 0, height = 0;
};

Session RunSession(LONG preset, REFCLSID surfaceClass)
{
    Session out;
    // Clock and random seed are reset before the stage is built, so both surface classes start
    // from the same state and differ only in their drawing.
    HostUseDrivenClock(0);
    srand(1);
    auto stage = std::make_unique<Stage>();
    stage->BuildStageWithClass(surfaceClass);
    auto levels = std::make_unique<TimedLevel>();
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target = preset == 4 ? RECT{0, 0, 720, 400} : RECT{0, 0, 800, 600};
    for (int n = 1; n <= lastFrame; ++n) {
        // The step depends on n alone: frame 1 adds 35 ms, frame 2 adds 40 and frame 3 adds 30.
        HostAdvanceClock(30 + (n % 3) * 5);
        ScriptFrame(n, *levels);
        stage->Render(preset, levels.get(), dc, &target);
        if (n == 1 || n == 100 || n == 1000) {
            out.width = stage->backBufferWidth;
            out.height = stage->backBufferHeight;
            // The pixels are copied out because later frames draw into the back buffer again and
            // the stage is released before the caller compares. The copy takes width * height
            // pixels as one unbroken block.
            const PixelARGB* bits = stage->backBuffer->GetBits();
            out.frames.emplace_back(bits, bits + out.width * out.height);
        }
    }
    DeleteDC(dc);
    stage->ReleaseStage();
    HostUseRealClock();
    return out;
}

void WritePng(const std::vector<PixelARGB>& pixels, LONG w, LONG h, const std::string& path)
{
    ISDib32GL* s = nullptr;
    // If no surface can be created, the image is dropped silently; the test result doesn't depend
    // on it.
    if (FAILED(CreateSurface(w, h, 0, nullptr, CLSID_SDib32GLX86, IID_ISDib32GL, reinterpret_cast<void**>(&s)))) return;
    std::copy(pixels.begin(), pixels.end(), s->GetBits());
    s->SaveAsFile(path.c_str());
    s->Release();
}

// Checksums of frames 1, 100, 1000 per preset, recorded with this classic artwork.
constexpr unsigned long long recordedArtwork = 0x538b5be62f8fa9e2ull;
// Rows are presets 0 to 4, columns the checked frames.
constexpr unsigned long long recorded[5][3] = {
    {0x56663701eff70c96ull, 0x2ca0e74e01f42f87ull, 0x0d67d70da1dd158bull},
    {0x032506ccd8b1a070ull, 0x2309055d584c8038ull, 0x6f30d0489238b2f6ull},
    {0x19c7238a9afd35e4ull, 0xc298dcf3c35db52eull, 0xd96c8f2913ed9047ull},
    {0xf76b7a87d9b83943ull, 0x2616c5078f71c17cull, 0x3f8e541756b000e6ull},
    {0x27dcebe343dcc02cull, 0x7f3c2b5844497684ull, 0x29175b5d721d0441ull},
};

class GoldenFrames : public ::testing::TestWithParam<LONG> {};

TEST_P(GoldenFrames, BothClassesAgreeAndKeepTheRecordedChecksums)
{
    const LONG preset = GetParam();
    std::string artwork = std::string(TVL_BIN_DIR) + "/data.dig";
    unsigned long long artworkSum = ClassicArtworkChecksum(artwork);
    if (artworkSum == 0) GTEST_SKIP() << "no default artwork at " << artwork;
    std::snprintf(moduleDirectory, sizeof moduleDirectory, "%s/", TVL_BIN_DIR);
    Session plain = RunSession(preset, CLSID_SDib32GLX86);
    Session simd = RunSession(preset, CLSID_SDib32GLPMMX);
    moduleDirectory[0] = '\0';
    ASSERT_EQ(plain.frames.size(), static_cast<size_t>(checkedCount));
    ASSERT_EQ(simd.frames.size(), static_cast<size_t>(checkedCount));
    const bool sameArtwork = artworkSum == recordedArtwork;
    for (int k = 0; k < checkedCount; ++k) {
        unsigned long long a = ColourChecksum(plain.frames[k].data(), plain.frames[k].size());
        unsigned long long b = ColourChecksum(simd.frames[k].data(), simd.frames[k].size());
        bool agree = a == b;
        bool kept = !sameArtwork || a == recorded[preset][k];
        EXPECT_TRUE(agree) << "preset " << preset << " frame " << checkedFrames[k] << ": plain " << std::hex << a
                           << ", SIMD " << b;
        EXPECT_TRUE(kept) << "preset " << preset << " frame " << checkedFrames[k] << ": checksum " << std::hex << a
                          << ", recorded " << recorded[preset][k];
        if (!agree || !kept || std::getenv("TOVALUNE_GOLDEN_WRITE")) {
            std::string base = std::string(TVL_BINARY_DIR) + "/golden-preset" + std::to_string(preset) + "-frame" +
                               std::to_string(checkedFrames[k]);
            WritePng(plain.frames[k], plain.width, plain.height, base + "-plain.png");
            WritePng(simd.frames[k], simd.width, simd.height, base + "-simd.png");
        }
        std::printf("golden preset %ld frame %d: 0x%016llxull (artwork 0x%016llxull)\n", static_cast<long>(preset),
                    checkedFrames[k], a, artworkSum);
    }
    if (!sameArtwork)
        std::printf("golden preset %ld: checksums recorded for another artwork; only the classes were compared\n",
                    static_cast<long>(preset));
    // CI builds the default artwork: there another key means the checksums
    // were not recorded again after the artwork changed, and nothing checks.
    if (!sameArtwork && std::getenv("CI"))
        ADD_FAILURE() << "the classic artwork's key is 0x" << std::hex << artworkSum << ", recorded 0x"
                      << recordedArtwork;
}

// Each value is also a row index into recorded, so a further preset needs a further row there.
INSTANTIATE_TEST_SUITE_P(Stage, GoldenFrames, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
