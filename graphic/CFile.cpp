#include "graphic/CFile.h"

#include <windows.h>

#include "graphic/WidePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace {

// '/' separates on every platform we build for, '\' only on some.
std::string NativeName(const char* path)
{
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool IsRegular(const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFREG; }

// Whether the caller could write the existing file in place (opened for
// update, not truncated, and closed again).
bool MayWrite(const WidePathText& name)
{
    FILE* probe = _wfopen(name.c_str(), WidePath("r+b").c_str());
    if (!probe) return false;
    std::fclose(probe);
    return true;
}

// UTF-8, like every path the library keeps.
std::string FullPathOf(const char* path)
{
    WCHAR full[MAX_PATH];
    const DWORD n = GetFullPathNameW(WidePath(path).c_str(), MAX_PATH, full, nullptr);
    return (n > 0 && n < MAX_PATH) ? Utf8Path(full, static_cast<int>(n)) : std::string();
}

// A short random part for temporary names; uniqueness comes from the
// exclusive create, the randomness only keeps retries rare.
std::string RandomPart()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::string part(8, 'x');
    for (char& c : part) c = alphabet[pick(generator)];
    return part;
}

}  // namespace

CFile::CFile(const char* path, const char* openMode) { Open(path, openMode); }

CFile::CFile(const char* target) { OpenTemporaryFor(target); }

CFile::~CFile() { Close(); }

void CFile::Open(const char* path, const char* openMode)
{
    if (handle || !path || !openMode) return;
    refusal = Refusal::none;
    // The wide forms: a UTF-8 name outside the ANSI code page stays itself.
    const WidePathText name = WidePath(NativeName(path));
    const bool reading = openMode[0] == 'r';
    // Checked before the open, which would wait forever on a pipe without a writer.
    const DWORD attributes = reading ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        refusal = attributes & FILE_ATTRIBUTE_DIRECTORY ? Refusal::folder : Refusal::notRegular;
        return;
    }
    handle = _wfopen(name.c_str(), WidePath(openMode).c_str());
    struct stat st;
    if (!handle) {
        refusal = Refusal::notFound;
        return;
    }
    // The name may have been replaced between the check and the open.
    if (reading && (fstat(fileno(handle), &st) != 0 || !IsRegular(st))) {
        refusal = Refusal::notRegular;
        std::fclose(handle);
        handle = nullptr;
        return;
    }
    fullPath = FullPathOf(path);
    mode = openMode;
}

bool CFile::OpenTemporaryFor(const char* target)
{
    if (handle || !target || !*target) return false;
    refusal = Refusal::none;
    const std::string name = NativeName(target);
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const WidePathText wideName = WidePath(name);
    struct _stat st;
    const bool exists = _wstat(wideName.c_str(), &st) == 0;
    // Only a regular file is replaced; a folder, a device or a pipe is not
    // something a picture can be renamed over, and a file the caller may not
    // write stays protected as it was when it was written in place.
    if (base.empty() || (exists && ((st.st_mode & _S_IFMT) != _S_IFREG || !MayWrite(wideName)))) {
        refusal = Refusal::notReplaceable;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A hidden name beside the target, so the rename stays inside one file system.
        std::string candidate = folder + "." + base.substr(0, 64) + "." + RandomPart() + ".tmp";
        // "x": created anew or not at all, so a planted name (or link) is never opened.
        handle = _wfopen(WidePath(candidate).c_str(), WidePath("wbx").c_str());
        if (handle) {
            // A replaced file keeps its permissions (a private picture stays private).
            if (exists) _wchmod(WidePath(candidate).c_str(), static_cast<int>(st.st_mode & 07777));
            temporary = candidate;
            replacement = name;
            fullPath = FullPathOf(target);
            mode = "wb";
            return true;
        }
        if (errno != EEXIST) break;
    }
    refusal = Refusal::notFound;
    return false;
}

bool CFile::Commit()
{
    if (!handle || temporary.empty()) return false;
    bool ok = std::fflush(handle) == 0 && !std::ferror(handle);
    ok = std::fclose(handle) == 0 && ok;
    handle = nullptr;
    if (ok) ok = _wrename(WidePath(temporary).c_str(), WidePath(replacement).c_str()) == 0;
    if (!ok) _wremove(WidePath(temporary).c_str());
    temporary.clear();
    return ok;
}

size_t CFile::Read(void* buffer, size_t itemSize, size_t itemCount)
{
    if (!handle || !buffer || itemSize == 0) return 0;
    return std::fread(buffer, itemSize, itemCount, handle);
}

std::string CFile::NameWithoutFolder() const
{
    // By the last separator: the ANSI path splitter would read UTF-8 bytes
    // as double-byte characters.
    const size_t slash = fullPath.find_last_of("\\/");
    return slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
}

void CFile::Close()
{
    if (handle) {
        std::fclose(handle);
        handle = nullptr;
    }
    if (!temporary.empty()) {
        _wremove(WidePath(temporary).c_str());
        temporary.clear();
    }
}
