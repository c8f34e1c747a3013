// Files written the safe way: a temporary file made with O_EXCL beside the
// target (never a fixed name, never through a link), every write and the
// close checked, then renamed into place. The temporary file is locked
// (flock) while it is written, so a later writer of the same target can
// tell a killed writer's leftover from a live one.
#pragma once

#include <functional>
#include <string>

namespace tvlplayer {

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes "TARGET.XXXXXX.part" in the target's folder, mode 0644 less the
    // umask, and locks it. Where the target's name is too long for that, the
    // temporary name keeps as much of it as fits.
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

// What the temporary names of `target` start with, without the folder: its
// name, or as much of it as leaves room for ".XXXXXX.part".
std::string TempStem(const std::string& target);

// Removes the temporary files that writers of `target` left when they were
// killed: the target's own pattern, only where no writer holds the lock.
// Returns how many it removed.
int RemoveStaleParts(const std::string& target);
// The same in `folder` for every target whose stem `ours` accepts.
int RemoveStaleParts(const std::string& folder, const std::function<bool(const std::string& stem)>& ours);

// errno as text.
std::string ErrnoText(int code);

// The folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);
// The last part of a path.
std::string BaseNameOf(const std::string& path);

}  // namespace tvlplayer
