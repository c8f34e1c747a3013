// Writes the generated seed corpora: small images made by the project's own
// writer in every format and depth, variants of them that reach the readers'
// refusals, archives packed by the archive tool's code, and parameter blocks
// for the round-trip target.
//   fuzz_make_seeds OUTDIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphic/GraphicSaver.h"
#include "tools/dig/DigArchive.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set by main before any seed function runs. Temporary files also live here under names starting
// with a dot, which the replay program skips when it walks a folder.
fs::path outRoot;
// Counted instead of stopping the run, so one refused image does not cost the other seeds; main
// turns a nonzero count into exit code 1.
int failures = 0;

// Stores one seed as outRoot/target/name, making the target's folder on demand and replacing an
// older file. A file that cannot be opened leaves the stream in a failed state, so the check after
// the write counts it too.
void Put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::path dir = outRoot / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) ++failures;
}

// A file that cannot be opened gives an empty vector, not an error, so callers that care must
// check the size, as take does in RegistrySeeds.
Bytes Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores v little-endian, lowest byte first: 300 becomes 2C 01 00 00. A field that would not fit
// wholly inside the buffer is left untouched.
void Poke32(Bytes& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Poke16(Bytes& b, size_t at, uint16_t v)
{
    if (at + 2 > b.size()) return;
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One test image in two forms: argb feeds the 24 and 32-bit files, while indices with palette feed
// the 8-bit ones. The two are filled by separate formulas and do not show the same picture.
struct Picture {
    int width, height;
    std::vector<uint8_t> argb;  // top-down B, G, R, A
    RGBQUAD palette[256];
    std::vector<uint8_t> indices;
};

Picture MakePicture(int w, int h)
{
    Picture p{w, h, {}, {}, {}};
    // Widening w before multiplying keeps the size arithmetic out of int.
    p.argb.resize(size_t(w) * h * 4);
    p.indices.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p.argb[(size_t(y) * w + x) * 4];
            // The factors differ per channel, so swapped channels, rows or columns change the
            // bytes. Alpha falls by 17 a column and reaches exactly 0 at x = 15, the last column
            // of the widest seed.
            px[0] = uint8_t(x * 37);
            px[1] = uint8_t(y * 53);
            px[2] = uint8_t((x + y) * 29);
            px[3] = uint8_t(255 - x * 17);
            p.indices[size_t(y) * w + x] = uint8_t(x * 7 + y * 3);
        }
    // The red entry wraps modulo 256: i = 100 gives 300, stored as 44.
    for (int i = 0; i < 256; ++i) p.palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    return p;
}

// One file from the project's writer; empty when it refuses.
Bytes Write(const Picture& pic, LONG format, LONG depth, LONG progressive = 0, LONG quality = 75)
{
    fs::path tmp = outRoot / ".tmp-image";
    GraphicSaveOptions options{format, depth, progressive, quality};
    GraphicImage image{};
    // Depth alone picks the source layout: 8-bit files are fed palette indices at one byte a
    // pixel, the other depths four-byte pixels. Pitch is tight in both cases, so size is exactly
    // the rows without slack.
    const bool indexed = depth == GRAPHIC_DEPTH_8;
    image.pixels = indexed ? static_cast<const void*>(pic.indices.data()) : pic.argb.data();
    image.pitch = indexed ? pic.width : pic.width * 4;
    image.size = image.pitch * pic.height;
    image.width = pic.width;
    image.height = pic.height;
    image.format = indexed ? PIXEL_P8 : PIXEL_A8R8G8B8;
    image.palette = pic.palette;
    image.topDown = 1;
    CGraphicSaver saver;
    // Save returns 0 on refusal. The caller then gets an empty vector, which the size check in
    // VariantSeeds catches.
    if (saver.Save(tmp.string().c_str(), &options, &image) == 0) {
        ++failures;
        return {};
    }
    Bytes b = Slurp(tmp);
    fs::remove(tmp);
    return b;
}

void ImageSeeds()
{
    // Widths 1 and 7 give 24-bit rows of 3 and 21 bytes, which BMP must pad to a multiple of four;
    // width 16 gives 48 and needs no padding.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {7, 5}, {16, 3}};
    for (const auto& s : sizes) {
        Picture pic = MakePicture(s.w, s.h);
        std::string tag = std::to_string(s.w) + "x" + std::to_string(s.h);
        const struct {
            const char* ext;
            LONG format;
            const char* target;
        } kinds[] = {{"bmp", GRAPHIC_FORMAT_BMP, "graphic_bmp"},
                     {"png", GRAPHIC_FORMAT_PNG, "graphic_png"},
                     {"tga", GRAPHIC_FORMAT_TGA, "graphic_tga"}};
        for (const auto& k : kinds)
            for (LONG depth : {GRAPHIC_DEPTH_8, GRAPHIC_DEPTH_24, GRAPHIC_DEPTH_32}) {
                Bytes b = Write(pic, k.format, depth);
                std::string name = tag + "-d" + std::to_string(depth) + "." + k.ext;
                Put(k.target, name, b);
                // The same bytes go to the loader target, which tries every built-in reader, and
                // to the Netpbm plug-in, for which these files are a foreign format.
                Put("graphic_load", name, b);
                Put("spi_netpbm", name, b);
            }
        // JPEG is written at 24 bits only, the one depth the round-trip target counts as valid for
        // it; baseline and progressive get a seed each.
        for (LONG progressive : {0, 1}) {
            Bytes b = Write(pic, GRAPHIC_FORMAT_JPEG, GRAPHIC_DEPTH_24, progressive, 60);
            std::string name = tag + (progressive ? "-prog.jpg" : ".jpg");
            Put("graphic_jpeg", name, b);
            Put("graphic_load", name, b);
        }
    }
}

// Variants of written files that reach each reader's refusals and limits.
void VariantSeeds()
{
    Picture pic = MakePicture(7, 5);
    Bytes bmp = Write(pic, GRAPHIC_FORMAT_BMP, GRAPHIC_DEPTH_24);
    Bytes bmp8 = Write(pic, GRAPHIC_FORMAT_BMP, GRAPHIC_DEPTH_8);
    Bytes tga = Write(pic, GRAPHIC_FORMAT_TGA, GRAPHIC_DEPTH_32);
    Bytes png = Write(pic, GRAPHIC_FORMAT_PNG, GRAPHIC_DEPTH_32);
    // The pokes below need whole headers: 14 + 40 bytes for BMP, 18 for TGA, and 8 bytes of
    // signature plus the 25-byte IHDR chunk for PNG. It also keeps size() - 20 from wrapping below
    // zero.
    if (bmp.size() < 54 || bmp8.size() < 54 || tga.size() < 18 || png.size() < 33) return;
    auto both = [](const char* target, const std::string& name, const Bytes& b) {
        Put(target, name, b);
        Put("graphic_load", name, b);
    };
    Bytes v;
    // Each variant starts from a fresh copy, so it differs from a written file in one respect
    // only. Offsets count from the start of the file.
    v = bmp;
    // Compression 1 claims 8-bit run-length data although the bit count is still 24.
    Poke32(v, 30, 1);
    both("graphic_bmp", "rle8.bmp", v);
    v = bmp;
    // A negative height marks rows stored top first; -5 is stored as FB FF FF FF and keeps the
    // same five rows.
    Poke32(v, 22, uint32_t(-5));
    both("graphic_bmp", "topdown.bmp", v);
    v = bmp;
    Poke16(v, 28, 16);
    both("graphic_bmp", "bits16.bmp", v);
    v = bmp8;
    // The pixel data still has one byte a pixel, so only the header claims 4 bits.
    Poke16(v, 28, 4);
    both("graphic_bmp", "bits4.bmp", v);
    v = bmp;
    // Puts the pixel data far beyond the file, 15 below the largest signed 32-bit value, so adding
    // even a small offset to it can overflow.
    Poke32(v, 10, 0x7FFFFFF0);
    both("graphic_bmp", "far-bits.bmp", v);
    v = bmp;
    // 60000 x 60000 is 3.6 billion pixels, more than a signed 32-bit count holds, and 10.8 billion
    // bytes at 24 bits.
    Poke32(v, 18, 60000);
    Poke32(v, 22, 60000);
    both("graphic_bmp", "huge.bmp", v);
    v = bmp;
    // 12 is the size of the old BITMAPCOREHEADER, whose fields are laid out differently from the
    // 40-byte header that really follows.
    Poke32(v, 14, 12);
    both("graphic_bmp", "core-header.bmp", v);
    v = bmp8;
    // Claims 300 palette entries, more than the 256 that an 8-bit index can reach.
    Poke32(v, 46, 300);
    both("graphic_bmp", "clrused.bmp", v);
    v = bmp;
    v.resize(v.size() / 2);
    both("graphic_bmp", "truncated.bmp", v);
    v = tga;
    // Type 10 is run-length coded true colour; the pixel bytes are unchanged, so a reader would
    // take them for packets.
    v[2] = 10;
    both("graphic_tga", "rle.tga", v);
    v = tga;
    v[16] = 16;
    both("graphic_tga", "depth16.tga", v);
    v = tga;
    Poke16(v, 12, 65535);
    Poke16(v, 14, 65535);
    both("graphic_tga", "huge.tga", v);
    v = tga;
    // Claims a 200-byte ID field after the header, moving the pixels to byte 218, while a header
    // and 7x5 four-byte pixels take only 18 + 140 = 158.
    v[0] = 200;
    both("graphic_tga", "long-id.tga", v);
    v = tga;
    // Keeps the 18-byte header and 12 bytes after it.
    v.resize(30);
    both("graphic_tga", "truncated.tga", v);
    v = png;
    // Width and height sit at 16 and 20, behind the signature and the IHDR chunk's length and
    // type. The product is about 2.8 * 10^14 pixels.
    Poke32(v, 16, 0x00FFFFFF);
    Poke32(v, 20, 0x00FFFFFF);
    both("graphic_png", "huge.png", v);
    v = png;
    // The closing IEND chunk takes 12 bytes, so cutting 20 also damages the chunk before it.
    v.resize(v.size() - 20);
    both("graphic_png", "truncated.png", v);
}

// Netpbm files for the import plug-in.
void NetpbmSeeds()
{
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    Put("spi_netpbm", "p1.pbm", text("P1\n# bits\n4 2\n1 0 1 0\n0 1 0 1\n"));
    Put("spi_netpbm", "p2.pgm", text("P2\n3 2\n255\n0 128 255\n10 20 30\n"));
    // A maximum of 15 means samples must be scaled up to reach full brightness.
    Put("spi_netpbm", "p3.ppm", text("P3\n2 2\n15\n15 0 0  0 15 0\n0 0 15  15 15 15\n"));
    // Nine one-bit pixels need two bytes a row, so two rows take the four bytes below; the last
    // seven bits of each row are padding.
    Bytes p4 = text("P4\n9 2\n");
    for (uint8_t b : {0xA5, 0x80, 0x5A, 0x00}) p4.push_back(b);
    Put("spi_netpbm", "p4.pbm", p4);
    Bytes p5 = text("P5 4 2 255\n");
    for (int i = 0; i < 8; ++i) p5.push_back(uint8_t(i * 31));
    Put("spi_netpbm", "p5.pgm", p5);
    // With a maximum above 255 each sample takes two bytes, high byte first: 0x1234 and 0xFFFF.
    Bytes p5w = text("P5 2 1 65535\n");
    for (uint8_t b : {0x12, 0x34, 0xFF, 0xFF}) p5w.push_back(b);
    Put("spi_netpbm", "p5-16bit.pgm", p5w);
    Bytes p6 = text("P6\n3 1\n255\n");
    for (int i = 0; i < 9; ++i) p6.push_back(uint8_t(i * 28));
    Put("spi_netpbm", "p6.ppm", p6);
    // Header only: the promised pixels would take almost 12.9 billion bytes, so a reader that
    // allocates before checking shows up here.
    Put("spi_netpbm", "huge.ppm", text("P6\n65535 65535\n255\n"));
}

// Archives: packed by the archive tool's own code, and hand-made damaged ones.
void ArchiveSeeds()
{
    Picture pic = MakePicture(7, 5);
    Bytes bmp = Write(pic, GRAPHIC_FORMAT_BMP, GRAPHIC_DEPTH_24);
    Bytes png = Write(pic, GRAPHIC_FORMAT_PNG, GRAPHIC_DEPTH_32);
    Bytes tga = Write(pic, GRAPHIC_FORMAT_TGA, GRAPHIC_DEPTH_8);
    // Appends one 268-byte directory record: up to 256 bytes of name, zero padded, then the data
    // offset; the last 8 bytes stay zero. A name of 256 bytes or more leaves no terminator.
    auto entry = [](Bytes& a, const std::string& name, uint32_t offset) {
        Bytes e(268, 0);
        std::memcpy(e.data(), name.data(), std::min<size_t>(name.size(), 256));
        Poke32(e, 256, offset);
        a.insert(a.end(), e.begin(), e.end());
    };
    // The header is 12 bytes with the entry count at offset 8. The count is written as given and
    // need not match the entries that follow.
    auto head = [](uint32_t count) {
        Bytes a(12, 0);
        Poke32(a, 8, count);
        return a;
    };
    // One entry at the first byte after the directory.
    Bytes one = head(1);
    // 280 is the 12-byte header plus one 268-byte record.
    entry(one, "sky.bmp", 280);
    one.insert(one.end(), bmp.begin(), bmp.end());
    Put("stage_archive", "one.dig", one);
    // Three entries, a shared offset and names in capitals.
    Bytes three = head(3);
    // The directory ends at 12 + 804 = 816, where the bitmap starts; the PNG follows directly, so
    // the data must be appended in that order.
    uint32_t base = 12 + 3 * 268;
    entry(three, "SKY.BMP", base);
    entry(three, "moon.png", base + uint32_t(bmp.size()));
    entry(three, "Star.bmp", base);
    three.insert(three.end(), bmp.begin(), bmp.end());
    three.insert(three.end(), png.begin(), png.end());
    Put("stage_archive", "three.dig", three);
    Put("stage_archive", "empty.dig", head(0));
    // Promises 1000 records, 268012 bytes of directory, but the file ends after one, at byte 280.
    // That record's offset points past the end as well.
    Bytes promise = head(1000);
    entry(promise, "sky.bmp", 0x7FFFFFFF);
    Put("stage_archive", "short-directory.dig", promise);
    // Pack reads a folder from disk, so the images are first written to a temporary one that holds
    // nothing else.
    fs::path dir = outRoot / ".tmp-pack";
    fs::create_directories(dir);
    auto save = [&](const char* name, const Bytes& b) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    save("sky.bmp", bmp);
    save("moon.png", png);
    save("logo.tga", tga);
    std::string error;
    fs::path packed = outRoot / ".tmp-packed.dig";
    if (dig::Pack(dir.string(), packed.string(), error)) {
        Put("stage_archive", "packed.dig", Slurp(packed));
        fs::remove(packed);
    } else {
        std::fprintf(stderr, "pack: %s\n", error.c_str());
        ++failures;
    }
    fs::remove_all(dir);
}

// Parameter blocks of the round-trip target: format, depth, source code,
// orientation, size, pitch slack, JPEG settings, then pixel bytes.
void RoundTripSeeds()
{
    // Makes 4 x 3 x 4 = 48 blocks. The code indices are 0, 3, 6 and 9, never 10, the palette
    // source, so every block with depth index 0 exercises the target's refusal path.
    for (uint8_t format = 0; format < 4; ++format)
        for (uint8_t depth = 0; depth < 3; ++depth)
            for (uint8_t code = 0; code < 11; code += 3) {
                // The order must match the reads in the round-trip target's FuzzOne. 6 and 4
                // become a 7x5 image, 2 the extra pitch bytes, and 80 a non-progressive JPEG
                // setting of quality 80.
                Bytes b = {format, depth, code, uint8_t(code & 1), 6, 4, 2, 80};
                for (int i = 0; i < 96; ++i) b.push_back(uint8_t(i * 73 + code));
                Put("graphic_roundtrip",
                    "f" + std::to_string(format) + "d" + std::to_string(depth) + "c" + std::to_string(code), b);
            }
}

// Registry files written by the platform itself, stored without their
// signature and checksum (the target adds them back).
void RegistrySeeds()
{
    const fs::path dir = outRoot / "platform_registry";
    fs::create_directories(dir);
    const fs::path file = outRoot / ".tmp-registry.dat";
    auto take = [&](const std::string& name) {
        Bytes b = Slurp(file);
        // Eight bytes at the front and four at the end are cut off below, so anything shorter than
        // 12 would put the end before the beginning. A missing file reads as empty and lands here
        // too.
        if (b.size() < 12) {
            ++failures;
            return;
        }
        Put("platform_registry", name, Bytes(b.begin() + 8, b.end() - 4));
        // The next seed must start from no file, so this one goes together with its lock file.
        fs::remove(file);
        fs::remove(file.string() + ".lock");
    };
    // Must precede the registry calls, so that they work on the file take reads.
    setenv("TOVALUNE_REGISTRY", file.string().c_str(), 1);
    fs::remove(file);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    take("one-key");
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}\\InprocServer32", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const char path[] = "/opt/Tovalune_Download.dll";
        // sizeof counts the closing zero, which REG_SZ data includes; likewise "Apartment" is 9
        // letters and is passed as 10 bytes.
        RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
        RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Apartment"), 10);
        DWORD number = 42;
        RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        const BYTE blob[] = {0, 1, 2, 0xFE, 0xFF};
        RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob);
        RegCloseKey(key);
    }
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "SOFTWARE\\Microsoft\\MediaPlayer\\Objects\\Effects\\Tovalune_Download\\Properties", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const char name[] = "res://Tovalune_Download.dll/RT_STRING/#101";
        RegSetValueExA(key, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
        RegCloseKey(key);
    }
    take("registered");
    unsetenv("TOVALUNE_REGISTRY");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUTDIR\n");
        return 2;
    }
    outRoot = argv[1];
    fs::create_directories(outRoot);
    ImageSeeds();
    VariantSeeds();
    NetpbmSeeds();
    ArchiveSeeds();
    RoundTripSeeds();
    RegistrySeeds();
    // The seeds that could be made stay on disk even when the exit code reports a failure.
    if (failures != 0) std::fprintf(stderr, "fuzz_make_seeds: %d seeds could not be made\n", failures);
    return failures == 0 ? 0 : 1;
}
