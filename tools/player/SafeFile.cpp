/*
 * Writes a file under a temporary name and moves it to its target only when it is complete. The
 * order is Create, any number of Write calls, then Commit; Discard, which the destructor also
 * calls, removes a file that was not committed. The descriptor and the temporary name together
 * record how far the object has come.
 */
#include "tools/player/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tvlplayer {

std::string ErrnoText(int code) { return std::strerror(code); }

std::string FolderOf(const std::string& path)
{
    // "a/b.png" gives "a", and "/b.png" gives "/".
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& path, std::string& error)
{
    // Creating again on the same object first drops an unfinished file.
    Discard();
    target = path;
    std::string pattern = path + ".XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkostemps fills in the X's in place, so it needs a writable, terminated copy; its argument 5
    // is the length of ".part".
    name.push_back('\0');
    // mkostemps opens with O_CREAT|O_EXCL: it never follows a planted link.
    fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot write (" + ErrnoText(errno) + ")";
        return false;
    }
    tempPath = name.data();
    // mkstemp makes 0600; a finished file gets the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the two calls above. With a mask of 022 the
    // mode becomes 0644.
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
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped. A
        // result of 0 sets no errno and is reported as a full disk.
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
    // A delayed write error can show up only here. fd is cleared whatever the result, so Discard
    // does not close the same number twice.
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) {
        error = target + ": cannot write (" + ErrnoText(errno) + ")";
        Discard();
        return false;
    }
    // The temporary file is in the target's folder, so this replaces an existing target in one
    // step.
    if (std::rename(tempPath.c_str(), target.c_str()) != 0) {
        error = target + ": cannot rename the finished file into place (" + ErrnoText(errno) + ")";
        Discard();
        return false;
    }
    // With the name gone, the destructor has nothing to remove.
    tempPath.clear();
    return true;
}

void TempFile::Discard()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
}

}  // namespace tvlplayer
