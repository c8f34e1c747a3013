// The stage's archive lookup over an arbitrary data.dig: the input is the
// archive, written beside a scratch module folder. Names are asked for as
// stored, in capitals and a fixed one; the lookup must agree with a plain
// reading of the directory, and an entry found is decoded into a surface.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "fuzz/FuzzSupport.h"
#include "sdib32gl/ISDib32GL.h"
#include "stage/Assets.h"
#include "stage/DigFormat.h"

namespace {

constexpr size_t entryBytes = DigFormat::entrySize;
constexpr size_t nameField = DigFormat::nameFieldSize;

std::string Fold(const std::string& name)
{
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(out[i]))) {
            ++i;  // the trail byte stays as it is
            continue;
        }
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

// The first entry of that name that the file really holds; -1 for none.
long long ExpectedOffset(const uint8_t* data, size_t size, const std::string& name)
{
    if (name.size() >= nameField || size < 12) return -1;
    uint32_t count = uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16 | uint32_t(data[11]) << 24;
    const std::string want = Fold(name);
    for (uint64_t e = 0; e < count; ++e) {
        uint64_t at = 12 + e * entryBytes;
        if (at + entryBytes > size) return -1;
        const uint8_t* entry = data + at;
        const void* nul = std::memchr(entry, 0, nameField);
        if (nul == nullptr) continue;
        std::string stored(reinterpret_cast<const char*>(entry), static_cast<const uint8_t*>(nul) - entry);
        if (Fold(stored) != want) continue;
        uint32_t offset =
            uint32_t(entry[256]) | uint32_t(entry[257]) << 8 | uint32_t(entry[258]) << 16 | uint32_t(entry[259]) << 24;
        return offset > 0x7FFFFFFFu ? -1 : static_cast<long long>(offset);
    }
    return -1;
}

std::vector<std::string> NamesToAsk(const uint8_t* data, size_t size)
{
    std::vector<std::string> names = {"sky.bmp", "Sky.BMP"};
    for (size_t at = 12; at + entryBytes <= size && names.size() < 8; at += entryBytes) {
        const void* nul = std::memchr(data + at, 0, nameField);
        if (nul == nullptr) continue;
        std::string stored(reinterpret_cast<const char*>(data + at), static_cast<const uint8_t*>(nul) - (data + at));
        if (stored.empty() || stored.find_first_of("/\\") != std::string::npos) continue;
        names.push_back(stored);
        std::string upper = stored;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        names.push_back(upper);
    }
    return names;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const std::string& dir = fuzz::ScratchDir();
        if (dir.size() >= sizeof moduleDirectory) fuzz::Fail("scratch folder name too long");
        std::memcpy(moduleDirectory, dir.c_str(), dir.size() + 1);
        return true;
    }();
    (void)ready;
    static const std::string archive = fuzz::ScratchDir() + "data.dig";
    if (!fuzz::WriteFile(archive, data, size)) fuzz::Fail("cannot write the archive");

    bool anyLoaded = false;
    bool tried = false;
    for (const std::string& name : NamesToAsk(data, size)) {
        char path[MAX_PATH + 16];
        LONG offset = -1;
        AssetSource source = LocateAsset(name.c_str(), path, &offset);
        long long expected = ExpectedOffset(data, size, name);
        if (source == AssetSource::looseFile) fuzz::Fail("a loose file was found where none exists");
        if ((source == AssetSource::archiveEntry) != (expected >= 0))
            fuzz::Fail("lookup disagrees with the directory about whether the name is present");
        if (expected >= 0 && offset != expected) fuzz::Fail("lookup returned another entry's offset");

        // Decode only the first name found: one image decode per input.
        if (source == AssetSource::archiveEntry && !tried) {
            tried = true;
            ISDib32GL* surface = reinterpret_cast<ISDib32GL*>(uintptr_t{1});
            LoadAsset(name.c_str(), CLSID_SDib32GLX86, &surface);
            if (surface == reinterpret_cast<ISDib32GL*>(uintptr_t{1})) fuzz::Fail("slot left untouched");
            if (surface != nullptr) {
                anyLoaded = true;
                if (surface->Release() != 0) fuzz::Fail("a loaded surface has other references");
            }
        }
    }
    fuzz::NoteOutcome(anyLoaded);
    return 0;
}
