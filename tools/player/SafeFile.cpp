/*
 * Builds a file under a temporary name in the target's own folder and renames it over the target
 * when it is finished, so the old file stays in place until then. Create comes first, then the
 * writes, then Commit; Discard or the destructor drops whatever was not committed. The descriptor
 * and the temporary path are the shared state, and each is cleared as soon as it no longer needs
 * cleaning up. RemoveStaleParts finds leftovers by the name pattern Create uses and takes their
 * lock before deleting.
 */
#include "tools/player/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace tvlplayer {

std::string ErrnoText(int code) { return std::strerror(code); }

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    // "a.mp4" gives ".", and "/a.mp4" gives "/", because cutting at index 0 would leave an empty
    // path.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// ".XXXXXX.part" after the stem.
constexpr std::size_t tempTail = 12;

// Keeps the slash, unlike FolderOf, and is empty for a bare name, so the temporary name can simply
// be appended.
std::string FolderPrefix(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A temporary name, STEM.XXXXXX.part (six of mkstemp's letters): true with
// its stem.
bool IsPartName(const std::string& name, std::string& stem)
{
    if (name.size() <= tempTail || name.compare(name.size() - 5, 5, ".part") != 0) return false;
    // "a.mp4.Ab12Cd.part" has 17 characters, so the dot is at 5, the six letters at 6 to 11, and
    // the stem is "a.mp4".
    const std::size_t dot = name.size() - tempTail;
    if (name[dot] != '.') return false;
    for (std::size_t i = dot + 1; i < dot + 7; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    stem = name.substr(0, dot);
    return true;
}

}  // namespace

std::string TempStem(const std::string& target)
{
    std::string base = BaseNameOf(target);
    long most = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and where there is no limit; 255 then leaves 243 bytes for
    // the stem.
    if (most <= 0) most = 255;
    const std::size_t room = static_cast<std::size_t>(most) > tempTail ? static_cast<std::size_t>(most) - tempTail : 1;
    // With room for 243 bytes and a three-byte character at 242 to 244, byte 243 is a continuation
    // byte, so the cut moves back to 242 and drops the whole character.
    if (base.size() > room) {
        // Cut where a character starts, so that the name stays valid UTF-8.
        std::size_t cut = room;
        while (cut > 1 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return base;
}

int RemoveStaleParts(const std::string& folder, const std::function<bool(const std::string& stem)>& ours)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    std::string stem;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsPartName(e->d_name, stem) || !ours(stem)) continue;
        // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO with a
        // matching name from hanging the scan before the regular-file test below.
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // A live writer holds the lock; only a file nobody holds goes, and
        // only while the name still is that file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev && ::unlinkat(dirFd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int RemoveStaleParts(const std::string& target)
{
    // Compares against the shortened stem, not the full name; otherwise the leftovers of a very
    // long target name would never match.
    const std::string mine = TempStem(target);
    return RemoveStaleParts(FolderOf(target), [&](const std::string& stem) { return stem == mine; });
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& path, std::string& error)
{
    // Lets one object be used again: an unfinished earlier file is closed and removed first.
    Discard();
    target = path;
    const std::string pattern = FolderPrefix(path) + TempStem(path) + ".XXXXXX.part";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkostemps overwrites the six X's in place, so each attempt needs a fresh, writable copy
        // of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkostemps opens with O_CREAT|O_EXCL: it never follows a planted link.
        fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
        if (fd < 0) {
            error = path + ": cannot write (" + ErrnoText(errno) + ")";
            return false;
        }
        // Set before locking, so that Discard can remove the file if the lock fails.
        tempPath = name.data();
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error = path + ": cannot lock the temporary file (" + ErrnoText(errno) + ")";
            Discard();
            return false;
        }
        // Another writer's clean-up may have taken the file before it was
        // locked: then it is no longer there, and another name is made.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) break;
        ::close(fd);
        // After the last attempt, a negative descriptor is what tells the check below that no file
        // was kept.
        fd = -1;
        tempPath.clear();
    }
    if (fd < 0) {
        error = path + ": cannot write (no temporary file could be kept)";
        return false;
    }
    // mkstemp makes 0600; a finished file gets the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // fchmod ignores the umask, so it is applied by hand: a umask of 022 gives 0644.
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        error = path + ": cannot write (" + ErrnoText(errno) + ")";
        Discard();
        return false;
    }
    return true;
}

bool TempFile::Write(const void* data, std::size_t size, std::string& error)
{
    const char* p = static_cast<const char*>(data);
    // write may take only part of the data, so the loop advances by what was accepted. A result of
    // 0 sets no errno and is reported as a full disk. On failure the temporary file stays until
    // Discard or the destructor.
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = target + ": cannot write (" + ErrnoText(n < 0 ? errno : ENOSPC) + ")";
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TempFile::Commit(std::string& error)
{
    if (fd < 0) {
        error = target + ": nothing written";
        return false;
    }
    int rc = ::close(fd);
    // Cleared even when close fails, so that Discard does not close a descriptor number that may
    // already belong to another file.
    fd = -1;
    if (rc != 0) {
        error = target + ": cannot write (" + ErrnoText(errno) + ")";
        Discard();
        return false;
    }
    if (std::rename(tempPath.c_str(), target.c_str()) != 0) {
        error = target + ": cannot rename the finished file into place (" + ErrnoText(errno) + ")";
        Discard();
        return false;
    }
    // The name no longer exists after the rename; clearing it keeps the destructor from trying to
    // unlink it.
    tempPath.clear();
    return true;
}

// Can be called repeatedly, before Create and after Commit, since it acts only on what is still
// set.
void TempFile::Discard()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
}

}  // namespace tvlplayer
