#include "stage/Assets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "graphic/WidePath.h"
#include "stage/DigFormat.h"

char moduleDirectory[MAX_PATH] = "";

namespace {
constexpr DWORD entrySize = DigFormat::entrySize;
constexpr DWORD nameFieldSize = DigFormat::nameFieldSize;

void FoldInto(const char* name, size_t length, char* out)
{
    for (size_t i = 0; i < length; ++i) {
        BYTE b = static_cast<BYTE>(name[i]);
        if (IsDBCSLeadByte(b)) {
            out[i] = name[i];
            if (i + 1 < length) {
                ++i;
                out[i] = name[i];
            }
        } else {
            out[i] = static_cast<char>(tolower(b));
        }
    }
}

// Only a regular file is artwork: a folder, a pipe or a device is not, and
// opening a pipe for reading would wait for a writer for ever. Paths are
// UTF-8 and reach the system in their wide form.
bool IsRegularFile(const char* path)
{
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

HANDLE OpenExisting(const char* path)
{
    return CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads exactly count bytes; a short read is a failure.
bool ReadExactly(HANDLE file, void* buffer, DWORD count)
{
    DWORD got = 0;
    return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

// The offset of the first entry whose folded name equals the folded request;
// false when none matches or the archive ends early.
bool FindArchiveEntry(HANDLE archive, const char* folded, size_t foldedLength, DWORD* offset)
{
    BYTE header[DigFormat::headerSize];
    BYTE count[4];
    if (!ReadExactly(archive, header, sizeof header) || !ReadExactly(archive, count, sizeof count)) return false;
    const DWORD entryCount = DigFormat::GetU32(count);
    // The directory is read a block of entries at a time (a stage opening
    // looks up some 200 names in it).
    constexpr DWORD entriesARead = 64;
    BYTE entries[entriesARead * entrySize];
    char entryFolded[nameFieldSize];
    for (DWORD e = 0; e < entryCount;) {
        const DWORD want = std::min(entryCount - e, entriesARead);
        DWORD got = 0;
        if (!ReadFile(archive, entries, want * entrySize, &got, nullptr)) return false;
        const DWORD whole = got / entrySize;
        for (DWORD i = 0; i < whole; ++i, ++e) {
            const BYTE* entry = entries + i * entrySize;
            const long nameLength = DigFormat::EntryNameLength(entry);
            if (nameLength < 0) continue;  // a name field without its NUL names nothing
            const size_t length = static_cast<size_t>(nameLength);
            if (length != foldedLength) continue;
            FoldInto(reinterpret_cast<const char*>(entry), length, entryFolded);
            if (std::memcmp(entryFolded, folded, length) == 0) {
                *offset = DigFormat::EntryOffset(entry);
                return true;
            }
        }
        if (whole < want) return false;  // the archive ends early
    }
    return false;
}
}  // namespace

void FoldAssetName(const char* name, size_t length, char* out) { FoldInto(name, length, out); }

AssetSource LocateAsset(const char* name, char (&path)[MAX_PATH + 16], LONG* offset)
{
    *offset = 0;
    path[0] = '\0';
    // The artwork lives only beside the module; without its folder (never
    // recorded, or too long to record) nothing is looked up elsewhere.
    if (moduleDirectory[0] == '\0') return AssetSource::none;
    char loosePath[256];
    int pathLength = std::snprintf(loosePath, sizeof loosePath, "%sdata\\%s", moduleDirectory, name);
    if (pathLength > 0 && pathLength < static_cast<int>(sizeof loosePath) && IsRegularFile(loosePath)) {
        HANDLE loose = OpenExisting(loosePath);
        if (loose != INVALID_HANDLE_VALUE) {
            CloseHandle(loose);
            std::memcpy(path, loosePath, static_cast<size_t>(pathLength) + 1);
            return AssetSource::looseFile;
        }
    }
    // A path too long for its buffer has no loose file: the archive decides.
    pathLength = std::snprintf(path, sizeof path, "%sdata.dig", moduleDirectory);
    if (pathLength <= 0 || pathLength >= static_cast<int>(sizeof path)) return AssetSource::none;
    size_t nameLength = std::strlen(name);
    if (nameLength >= nameFieldSize) return AssetSource::none;  // no entry can hold it
    char folded[nameFieldSize];
    FoldInto(name, nameLength, folded);
    if (!IsRegularFile(path)) return AssetSource::none;
    HANDLE archive = OpenExisting(path);
    if (archive == INVALID_HANDLE_VALUE) return AssetSource::none;
    DWORD entryOffset = 0;
    bool found = FindArchiveEntry(archive, folded, nameLength, &entryOffset);
    CloseHandle(archive);
    if (!found || entryOffset > DigFormat::maxOffset) return AssetSource::none;
    *offset = static_cast<LONG>(entryOffset);
    return AssetSource::archiveEntry;
}

void LoadAsset(const char* name, REFCLSID surfaceClass, ISDib32GL** slot)
{
    *slot = nullptr;
    char path[MAX_PATH + 16];
    LONG offset = 0;
    switch (LocateAsset(name, path, &offset)) {
    case AssetSource::looseFile:
        CreateSurfaceFromFile(path, 0, nullptr, surfaceClass, IID_ISDib32GL, reinterpret_cast<void**>(slot));
        break;
    case AssetSource::archiveEntry:
        CreateSurfaceFromFileEx(path, offset, nullptr, 0, nullptr, surfaceClass, IID_ISDib32GL,
                                reinterpret_cast<void**>(slot));
        break;
    case AssetSource::none: break;
    }
}
