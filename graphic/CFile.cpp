#include "graphic/CFile.h"

#include <windows.h>

#include <algorithm>

CFile::CFile(const char* path, const char* openMode) { Open(path, openMode); }

CFile::~CFile() { Close(); }

void CFile::Open(const char* path, const char* openMode)
{
    if (handle || !path || !openMode) return;
    // '/' separates on every platform we build for, '\' only on some.
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    handle = std::fopen(name.c_str(), openMode);
    if (!handle) return;
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    fullPath = (n > 0 && n < MAX_PATH) ? std::string(full, n) : std::string();
    mode = openMode;
}

size_t CFile::Read(void* buffer, size_t itemSize, size_t itemCount)
{
    if (!handle || !buffer || itemSize == 0) return 0;
    return std::fread(buffer, itemSize, itemCount, handle);
}

std::string CFile::NameWithoutFolder() const
{
    if (fullPath.empty()) return std::string();
    char fname[_MAX_FNAME];
    char ext[_MAX_EXT];
    _splitpath(fullPath.c_str(), nullptr, nullptr, fname, ext);
    return std::string(fname) + ext;
}

void CFile::Close()
{
    if (handle) {
        std::fclose(handle);
        handle = nullptr;
    }
}
