// Owner of one open stdio stream; readers and writers work on `handle` directly.
#pragma once

#include <cstdio>
#include <string>

class CFile {
  public:
    // Why the last Open left `handle` null.
    enum class Refusal { none, notFound, folder, notRegular, notReplaceable };

    CFile(const char* path, const char* mode);
    // A writer's file: a new temporary beside `target`, renamed over it by Commit.
    explicit CFile(const char* target);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens unless already open; on success records the full path and the mode.
    // For reading only regular files are opened: a folder, a pipe or a device
    // is refused before anything could block on it.
    void Open(const char* path, const char* mode);
    // Creates a temporary file with a name of its own in the folder of
    // `target` ("wb"), never through a link; false when that cannot be done or
    // target exists as something other than a regular file.
    bool OpenTemporaryFor(const char* target);
    // Flushes and closes the temporary, checking both, and renames it over its
    // target; on any failure the temporary is removed and the target is left
    // as it was.
    bool Commit();
    // Number of whole items read.
    size_t Read(void* buffer, size_t itemSize, size_t itemCount);
    // File name and extension of fullPath; empty when nothing was opened.
    std::string NameWithoutFolder() const;
    // Closes the stream if open; harmless when closed. An uncommitted
    // temporary is removed.
    void Close();

    FILE* handle = nullptr;
    std::string mode;
    std::string fullPath;
    Refusal refusal = Refusal::none;

  private:
    std::string temporary;    // the writer's temporary while it is not committed
    std::string replacement;  // the target it replaces
};
