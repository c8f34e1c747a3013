// Owner of one open stdio stream; readers and writers work on `handle` directly.
#pragma once

#include <cstdio>
#include <string>

class CFile {
  public:
    CFile(const char* path, const char* mode);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens unless already open; on success records the full path and the mode.
    void Open(const char* path, const char* mode);
    // Number of whole items read.
    size_t Read(void* buffer, size_t itemSize, size_t itemCount);
    // File name and extension of fullPath; empty when nothing was opened.
    std::string NameWithoutFolder() const;
    // Closes the stream if open; harmless when closed.
    void Close();

    FILE* handle = nullptr;
    std::string mode;
    std::string fullPath;
};
