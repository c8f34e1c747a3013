// Files written the safe way: a temporary file made with O_EXCL beside the
// target (never a fixed name, never through a link), every write and the
// close checked, then renamed into place.
#pragma once

#include <string>

namespace tvlplayer {

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes "TARGET.XXXXXX.part" in the target's folder, mode 0644 less the umask.
    bool Create(const std::string& target, std::string& error);
    // Writes all of it or sets `error` (the file's name and the reason).
    bool Write(const void* data, std::size_t size, std::string& error);
    // Closes (checked) and renames over the target.
    bool Commit(std::string& error);
    // Closes and removes the temporary file.
    void Discard();

    int Fd() const { return fd; }
    const std::string& Path() const { return tempPath; }
    const std::string& Target() const { return target; }

  private:
    int fd = -1;
    std::string target, tempPath;
};

// errno as text.
std::string ErrnoText(int code);

// The folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);

}  // namespace tvlplayer
