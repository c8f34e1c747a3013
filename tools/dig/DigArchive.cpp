/*
 * Packs a folder into one flat archive, lists such an archive and extracts it again. An archive is
 * a header with an entry count, a directory of fixed-size entries and then the file data laid end
 * to end; Pack gets the positions from PlanOffsets, while List and Extract both read the directory
 * through ListOpen. Output is first written to temporary files in the destination folder and
 * renamed only when complete. Functions that can fail return false and leave a message in error,
 * and the system's part of that message comes from errno, so it must be fetched before another
 * call changes it.
 */
#include "tools/dig/DigArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

namespace dig {
namespace {

using namespace DigFormat;

// One open descriptor, closed when it goes.
class Fd {
  public:
    // A value of -1 means that no descriptor is held; Reset, Close and the destructor then close
    // nothing.
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() { Reset(); }
    // Copying is ruled out because two owners would close the same number twice, and by the second
    // time it could belong to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd; }
    // Takes ownership of value after closing what was held before.
    void Reset(int value = -1)
    {
        if (fd >= 0) close(fd);
        fd = value;
    }
    // Closes and says whether the close succeeded (a write can fail only there).
    bool Close()
    {
        // The number is forgotten before close runs, so the destructor does not close it again
        // even when close reports an error.
        const int was = fd;
        fd = -1;
        return was < 0 || close(was) == 0;
    }

  private:
    int fd;
};

// For messages only: escaping keeps line breaks and control characters in a file name from
// disturbing the terminal output.
std::string Quoted(const std::string& path) { return "'" + EscapeName(path) + "'"; }

std::string Reason() { return std::strerror(errno); }

// Folds ASCII letters only and ignores the locale, so Star1.BMP and star1.bmp compare equal while
// bytes of other alphabets stay distinct. Extract uses it to find duplicates.
std::string Fold(const std::string& s)
{
    std::string r = s;
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

std::string Join(const std::string& dir, const std::string& name)
{
    // An empty dir gives the bare name, and a trailing slash is not doubled.
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Reads exactly count bytes at offset; false at an early end or an error.
bool ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // pread leaves the file position alone, so ListOpen and Extract can jump about in one
        // descriptor without seeking.
        const ssize_t n = pread(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // An early end returns 0 and sets no errno, which is why the callers' messages for a
        // failed read here carry no system reason.
        if (n <= 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // write sets no errno when it returns 0, so one is supplied for the Reason() that
            // callers append.
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens a file to read from, refusing what is not a regular file: a FIFO
// would block, a device never end. The caller's own path is followed.
bool OpenRegular(int dirFd, const std::string& name, bool followLink, Fd& out, std::string& error,
                 const std::string& shown)
{
    // O_NONBLOCK lets the open of a FIFO return at once, so that it can be refused instead of
    // waiting for a writer. O_NOFOLLOW makes a link as the last path part fail with ELOOP.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
    const int fd = openat(dirFd, name.c_str(), flags);
    if (fd < 0) {
        error = errno == ELOOP ? "refusing " + Quoted(shown) + ": it is a symbolic link"
                               : "cannot open " + Quoted(shown) + ": " + Reason();
        return false;
    }
    // Handed to its owner before the type check, so a refusal closes it as well. The check looks
    // at the open descriptor rather than the path, so the file examined is the one that will be
    // read.
    out.Reset(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "refusing " + Quoted(shown) + ": " + (S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
        return false;
    }
    // Non-blocking mode was wanted for the open alone; later reads should wait normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

std::string RandomPart()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator{std::random_device{}()};
    // The array has 62 characters and a NUL, and the bounds are inclusive, so the last index is 63
    // - 2 = 61.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::string part(8, 'x');
    for (char& c : part) c = alphabet[pick(generator)];
    return part;
}

// A new temporary file in dirFd for `base`: a hidden name of its own, created
// exclusively, so neither a planted file nor a planted link is ever opened.
bool CreateTemporary(int dirFd, const std::string& base, Fd& out, std::string& name, std::string& error,
                     const std::string& shownDir)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The base is cut to 64 bytes so that long names still fit: 1 + 64 + 1 + 8 + 4 = 78 bytes
        // at most, whereas a 250-byte name plus these additions would exceed the usual limit of
        // 255.
        name = "." + base.substr(0, 64) + "." + RandomPart() + ".tmp";
        // Mode 0666 is narrowed by the umask, so after the rename the file has the permissions of
        // an ordinarily created one.
        const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.Reset(fd);
            return true;
        }
        // Only a name collision is worth another attempt; other errors would come back with each
        // new name.
        if (errno != EEXIST) break;
    }
    error = "cannot create a temporary file in " + Quoted(shownDir) + ": " + Reason();
    return false;
}

// Opens (creating what is missing) the folder the caller named. The part of
// the path that exists is the caller's and is followed as given; every folder
// made here is made with mkdirat in its opened parent and opened without
// following a link, so nothing can be slipped in between.
bool OpenTargetFolder(const std::string& dir, Fd& out, std::string& error)
{
    if (dir.empty()) {
        error = "no folder given";
        return false;
    }
    Fd current(open(dir[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.Get() < 0) {
        error = "cannot open the starting folder of " + Quoted(dir) + ": " + Reason();
        return false;
    }
    // Once one folder had to be made, the parts after it are created directly. For out/a/b where
    // only out exists, out is opened, a is found missing and made, and b goes straight to mkdirat.
    bool made = false;
    std::size_t pos = 0;
    while (pos <= dir.size()) {
        std::size_t end = dir.find('/', pos);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(pos, end - pos);
        pos = end + 1;
        // Empty parts come from leading, doubled or trailing slashes and, like ".", change
        // nothing.
        if (part.empty() || part == ".") continue;
        int next = -1;
        if (!made) {
            next = openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0 && errno != ENOENT) {
                error = "cannot open folder " + Quoted(dir) + ": " + Reason();
                return false;
            }
        }
        if (next < 0) {
            if (part == "..") {
                error = "cannot open folder " + Quoted(dir) + ": " + Reason();
                return false;
            }
            // EEXIST is accepted because another process may have made the folder in the meantime;
            // the open that follows still insists on a real folder and not a link.
            if (mkdirat(current.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot create folder " + Quoted(dir) + ": " + Reason();
                return false;
            }
            made = true;
            next = openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                error = "cannot create folder " + Quoted(dir) + ": " + Reason();
                return false;
            }
        }
        // Closes the parent, which was needed only until the child was open.
        current.Reset(next);
    }
    // current closes its own descriptor on return, so the caller gets a duplicate.
    out.Reset(current.Get() < 0 ? -1 : dup(current.Get()));
    if (out.Get() < 0) {
        error = "cannot open folder " + Quoted(dir) + ": " + Reason();
        return false;
    }
    return true;
}

// Removes the temporaries of a failed run.
void RemoveAll(int dirFd, const std::vector<std::string>& names)
{
    for (const std::string& name : names) unlinkat(dirFd, name.c_str(), 0);
}

}  // namespace

std::string SniffFormat(const unsigned char* b, std::size_t n)
{
    // Each test checks n before it touches the bytes, so short or empty data falls through to "?".
    // The firm signatures come first, since the TGA test below is only a plausibility check.
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    // TGA has no signature: accept a plausible header (no colour map or type 1, a known image type).
    if (n >= 18 && b[1] <= 1 && (b[2] == 1 || b[2] == 2 || b[2] == 3 || b[2] == 9 || b[2] == 10 || b[2] == 11) &&
        (b[16] == 8 || b[16] == 15 || b[16] == 16 || b[16] == 24 || b[16] == 32))
        return "tga";
    return "?";
}

// Pack and Extract share this one test, so a name that Pack accepts is not refused as a name when
// the archive is extracted.
bool IsSafeEntryName(const std::string& name) { return IsPlainEntryName(name.data(), name.size()); }

std::string EscapeName(const std::string& name)
{
    std::string out;
    // Taken as unsigned, so bytes from 0x80 up do not look negative and pass through unchanged,
    // which keeps UTF-8 names readable. The backslash is doubled so that escaped text cannot be
    // confused with a name that really contains one.
    for (unsigned char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            // Room for four characters such as \x1B and the NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Places each file directly after the one before it, starting behind the directory. If the data
// area begins at S, files of 100, 0 and 50 bytes start at S, S + 100 and S + 100. On failure
// offsets holds only the entries planned so far.
bool PlanOffsets(const std::vector<PackItem>& items, std::vector<std::uint32_t>& offsets, std::string& error)
{
    offsets.clear();
    // Summed in 64 bits, so the total can pass the 32-bit limits and be caught by the checks
    // instead of wrapping.
    std::uint64_t offset = directoryOffset + entrySize * static_cast<std::uint64_t>(items.size());
    if (items.size() > 0xFFFFFFFFu) {
        error = "too many files for one archive";
        return false;
    }
    for (const PackItem& item : items) {
        if (item.name.size() > maxNameLength) {
            error = "file name longer than 255 bytes: " + Quoted(item.name);
            return false;
        }
        if (item.name.empty() || item.name.find('\0') != std::string::npos) {
            error = "file name cannot be stored: " + Quoted(item.name);
            return false;
        }
        // The limit applies to where an entry starts, not where it ends, so the last file may
        // reach beyond it. It also makes the cast to 32 bits below lossless.
        if (offset > maxOffset) {
            error = "entry " + Quoted(item.name) + " would start at offset " + std::to_string(offset) +
                    ", beyond 2147483647";
            return false;
        }
        if (item.size > 0xFFFFFFFFu) {
            error = "file " + Quoted(item.name) + " is larger than 4 GiB";
            return false;
        }
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += item.size;
    }
    return true;
}

bool Pack(const std::string& dir, const std::string& out, std::string& error)
{
    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) {
        error = Quoted(dir) + " is not a folder";
        return false;
    }
    struct Item {
        std::string name;
        std::uint64_t size;
    };
    std::vector<Item> items;
    {
        // closedir closes the descriptor that fdopendir took over, so the listing gets a
        // duplicate; dirFd is still needed to open the files later.
        const int listFd = dup(dirFd.Get());
        DIR* listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (!listing) {
            if (listFd >= 0) close(listFd);
            error = "cannot read folder " + Quoted(dir) + ": " + Reason();
            return false;
        }
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared here and again after each entry, as the calls in between may set it.
        errno = 0;
        while (const dirent* e = readdir(listing)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string shown = Join(dir, name);
            struct stat st;
            if (fstatat(dirFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = "cannot read " + Quoted(shown) + ": " + Reason();
                closedir(listing);
                return false;
            }
            if (S_ISDIR(st.st_mode)) continue;  // the archive is flat: folders are not files of DIR
            // A link or special file stops the whole run instead of being skipped, so an archive
            // does not come out silently incomplete.
            if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
                error = "refusing " + Quoted(shown) + ": " +
                        (S_ISLNK(st.st_mode) ? "it is a symbolic link" : "not a regular file");
                closedir(listing);
                return false;
            }
            if (!IsSafeEntryName(name)) {
                error = "refusing " + Quoted(shown) + ": " +
                        (name.size() > maxNameLength ? "its name is longer than 255 bytes"
                                                     : "its name could not be extracted again");
                closedir(listing);
                return false;
            }
            items.push_back({name, static_cast<std::uint64_t>(st.st_size)});
            errno = 0;
        }
        // Saved first because closedir may change errno, then put back below for Reason().
        const int readError = errno;
        closedir(listing);
        if (readError != 0) {
            errno = readError;
            error = "cannot read folder " + Quoted(dir) + ": " + Reason();
            return false;
        }
    }
    // readdir gives no fixed order; sorting by bytes makes the layout depend on the files alone.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

    std::vector<PackItem> plan;
    for (const Item& item : items) plan.push_back({item.name, item.size});
    std::vector<std::uint32_t> offsets;
    if (!PlanOffsets(plan, offsets, error)) return false;

    // Zero filling matters: names are copied without their NUL, and the untouched rest of the name
    // field supplies it.
    std::vector<unsigned char> head(directoryOffset + entrySize * items.size(), 0);
    // This header marks archives made here. ListOpen compares it to decide whether the stored
    // sizes can be used.
    std::memcpy(head.data(), toolHeader, headerSize);
    PutU32(&head[countOffset], static_cast<std::uint32_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        unsigned char* e = &head[directoryOffset + entrySize * i];
        std::memcpy(e, items[i].name.data(), items[i].name.size());
        PutU32(e + entryOffsetField, offsets[i]);
        PutU32(e + entrySizeField, static_cast<std::uint32_t>(items[i].size));
    }

    // The archive goes beside its final name, under a temporary one.
    const std::size_t slash = out.rfind('/');
    // The slash is kept so that /x yields "/" and not an empty folder name.
    const std::string outDir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    const std::string outName = slash == std::string::npos ? out : out.substr(slash + 1);
    Fd outDirFd(open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (outName.empty() || outDirFd.Get() < 0) {
        error = "cannot write " + Quoted(out) + ": " + (outName.empty() ? "no file name" : Reason());
        return false;
    }
    struct stat existing;
    // An existing link is let through, because the rename at the end replaces the link itself and
    // does not write to its target.
    if (fstatat(outDirFd.Get(), outName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode)) {
        error = "cannot write " + Quoted(out) + ": it exists and is not a regular file";
        return false;
    }
    Fd o;
    std::string tmp;
    // Made only after the folder was listed, so the temporary file does not pack itself when the
    // archive goes into the same folder.
    if (!CreateTemporary(outDirFd.Get(), outName, o, tmp, error, outDir)) return false;
    // A replaced archive keeps its permissions.
    struct stat previous;
    // Here a link is followed, so the permissions come from the file it points to.
    if (fstatat(outDirFd.Get(), outName.c_str(), &previous, 0) == 0 && S_ISREG(previous.st_mode))
        fchmod(o.Get(), previous.st_mode & 07777);
    // Cleans up and returns false, so each later error can leave with a single return. The message
    // is built before the call, while errno still belongs to the failure.
    auto fail = [&](const std::string& message) {
        o.Reset();
        unlinkat(outDirFd.Get(), tmp.c_str(), 0);
        error = message;
        return false;
    };
    const std::string writeFailed = "cannot write " + Quoted(out) + ": ";
    if (!WriteAll(o.Get(), head.data(), head.size())) return fail(writeFailed + Reason());
    std::vector<unsigned char> buffer(1 << 16);
    for (const Item& item : items) {
        const std::string shown = Join(dir, item.name);
        Fd in;
        // Links are refused again here, since an entry may have been exchanged after the listing.
        if (!OpenRegular(dirFd.Get(), item.name, false, in, error, shown)) return fail(error);
        struct stat st;
        // The directory with its offsets and sizes is already written, so a file of another length
        // would shift the data of all files after it.
        if (fstat(in.Get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != item.size)
            return fail("cannot read " + Quoted(shown) + " (changed while packing?)");
        std::uint64_t left = item.size;
        while (left > 0) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            const ssize_t n = read(in.Get(), buffer.data(), chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail("cannot read " + Quoted(shown) + ": " + Reason());
            // The file ended before its expected length, so it shrank after the size check.
            if (n == 0) return fail("cannot read " + Quoted(shown) + " (changed while packing?)");
            if (!WriteAll(o.Get(), buffer.data(), static_cast<std::size_t>(n))) return fail(writeFailed + Reason());
            left -= static_cast<std::uint64_t>(n);
        }
    }
    // The data is forced to disk before the rename, so a crash cannot leave the final name on an
    // incomplete archive. EINVAL means that this kind of file does not support syncing and is let
    // pass.
    if (fsync(o.Get()) != 0 && errno != EINVAL) return fail(writeFailed + Reason());
    if (!o.Close()) return fail(writeFailed + Reason());
    if (renameat(outDirFd.Get(), tmp.c_str(), outDirFd.Get(), outName.c_str()) != 0)
        return fail("cannot move the finished archive to " + Quoted(out) + ": " + Reason());
    return true;
}

namespace {

// Appends to listing, which must be empty on entry. On a damaged directory it returns false but
// keeps the entries it could read, so a caller can still show them.
bool ListOpen(int fd, Listing& listing, std::string& error)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = "cannot read the archive: " + Reason();
        return false;
    }
    listing.fileSize = static_cast<std::uint64_t>(st.st_size);
    unsigned char head[directoryOffset];
    if (!ReadAt(fd, head, sizeof head, 0)) {
        error = "archive too short for its header and entry count";
        return false;
    }
    listing.declaredCount = GetU32(head + countOffset);
    const bool sizesStored = std::memcmp(head, toolHeader, headerSize) == 0;
    bool ok = true;
    for (std::uint32_t i = 0; i < listing.declaredCount; ++i) {
        unsigned char e[entrySize];
        // The loop trusts the file and not the count: with a count of 1000 and a file that ends
        // after 12 entries, it stops at i = 12 and reports both numbers.
        if (!ReadAt(fd, e, sizeof e, directoryOffset + static_cast<std::uint64_t>(i) * entrySize)) {
            error = "archive truncated: the count promises " + std::to_string(listing.declaredCount) +
                    " entries, the file holds " + std::to_string(i);
            ok = false;
            break;
        }
        Entry entry;
        const long length = EntryNameLength(e);
        entry.nameTerminated = length >= 0;
        // Without a NUL the whole field becomes the name, so that it can still be listed.
        entry.name.assign(reinterpret_cast<const char*>(e),
                          length >= 0 ? static_cast<std::size_t>(length) : nameFieldSize);
        entry.offset = EntryOffset(e);
        entry.size = GetU32(e + entrySizeField);  // trusted only in our own archives
        entry.inRange = entry.offset < listing.fileSize;
        listing.entries.push_back(entry);
        // Only the first such entry sets the message, and reading goes on so the listing stays as
        // full as possible.
        if (!entry.nameTerminated && ok) {
            error = "entry " + std::to_string(i) + " has a name field without NUL";
            ok = false;
        }
    }

    // Size: the stored one when it fits, otherwise up to the next entry's start or the end.
    std::vector<std::uint32_t> starts;
    for (const Entry& e : listing.entries) starts.push_back(e.offset);
    std::sort(starts.begin(), starts.end());
    for (Entry& e : listing.entries) {
        if (!e.inRange) {
            e.size = 0;
            e.format = "?";
            continue;
        }
        if (!sizesStored || e.offset + e.size > listing.fileSize) {
            // upper_bound looks for a start strictly greater, so entries sharing a start do not
            // get size 0. With starts 1000, 1400 and 1400 in a file of 2000 bytes, the sizes are
            // 400, 600 and 600.
            auto next = std::upper_bound(starts.begin(), starts.end(), e.offset);
            std::uint64_t end = next == starts.end() ? listing.fileSize : *next;
            e.size = end - e.offset;
        }
        unsigned char magic[18] = {};
        // An entry shorter than 18 bytes is sniffed on its own bytes alone, not on those of its
        // neighbour.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof magic, e.size));
        e.format = ReadAt(fd, magic, want, e.offset) ? SniffFormat(magic, want) : "?";
    }
    return ok;
}

}  // namespace

bool List(const std::string& archive, Listing& listing, std::string& error)
{
    // Emptied first because ListOpen appends, and a reused Listing would keep its old entries.
    listing = Listing{};
    Fd fd;
    if (!OpenRegular(AT_FDCWD, archive, true, fd, error, archive)) return false;
    return ListOpen(fd.Get(), listing, error);
}

bool Extract(const std::string& archive, const std::string& dir, std::string& error)
{
    Listing listing;
    Fd in;
    if (!OpenRegular(AT_FDCWD, archive, true, in, error, archive)) return false;
    // Stricter than List: a damaged directory ends the extraction here, before anything is
    // written.
    if (!ListOpen(in.Get(), listing, error)) return false;
    // All entries are checked before the folder is opened or created, so one bad entry leaves the
    // disk untouched.
    for (const Entry& e : listing.entries) {
        if (!IsSafeEntryName(e.name)) {
            error = "refusing entry name " + Quoted(e.name) + ": it would not stay inside " + Quoted(dir);
            return false;
        }
        if (!e.inRange) {
            error = "entry " + Quoted(e.name) + " starts at " + std::to_string(e.offset) +
                    ", beyond the end of the archive";
            return false;
        }
    }
    Fd dirFd;
    if (!OpenTargetFolder(dir, dirFd, error)) return false;

    // The stage uses the first entry of a name; later ones can never be loaded.
    std::vector<const Entry*> wanted;
    std::set<std::string> seen;
    for (const Entry& e : listing.entries) {
        // insert reports false for a name already seen. Folding makes LOGO.BMP a duplicate of
        // logo.bmp, and the one earlier in the directory wins.
        if (!seen.insert(Fold(e.name)).second) {
            std::fprintf(stderr, "tovalune-dig: skipping duplicate entry %s\n", Quoted(e.name).c_str());
            continue;
        }
        // These pointers stay valid because listing.entries no longer changes from here on.
        wanted.push_back(&e);
    }
    // What stands in the folder already is replaced only when it is a plain
    // file: a link is never written through, nor anything else written over.
    for (const Entry* e : wanted) {
        struct stat st;
        // A failed lookup is taken to mean that nothing stands there yet.
        if (fstatat(dirFd.Get(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) continue;
        error = "refusing to write " + Quoted(Join(dir, e->name)) + ": " +
                (S_ISLNK(st.st_mode)   ? "a symbolic link stands there"
                 : S_ISDIR(st.st_mode) ? "a folder stands there"
                                       : "it is not a regular file");
        return false;
    }

    std::vector<std::string> temporaries;
    std::vector<unsigned char> buffer(1 << 16);
    for (const Entry* e : wanted) {
        const std::string shown = Join(dir, e->name);
        Fd o;
        std::string tmp;
        if (!CreateTemporary(dirFd.Get(), e->name, o, tmp, error, dir)) {
            RemoveAll(dirFd.Get(), temporaries);
            return false;
        }
        // Recorded as soon as it exists, so each failure below removes this file together with the
        // earlier ones.
        temporaries.push_back(tmp);
        std::uint64_t left = e->size;
        std::uint64_t at = e->offset;
        bool ok = true;
        while (ok && left > 0) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!ReadAt(in.Get(), buffer.data(), chunk, at)) {
                error = "cannot read entry " + Quoted(e->name) + " from " + Quoted(archive);
                ok = false;
            } else if (!WriteAll(o.Get(), buffer.data(), chunk)) {
                error = "cannot write " + Quoted(shown) + ": " + Reason();
                ok = false;
            }
            left -= chunk;
            at += chunk;
        }
        // The result of close is checked before any rename, because some write errors surface only
        // there.
        if (ok && !o.Close()) {
            error = "cannot write " + Quoted(shown) + ": " + Reason();
            ok = false;
        }
        if (!ok) {
            o.Reset();
            RemoveAll(dirFd.Get(), temporaries);
            return false;
        }
    }
    // Every entry is complete on disk; now they take their names.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Both lists were filled in the same order, so temporaries[i] holds the data of wanted[i].
        if (renameat(dirFd.Get(), temporaries[i].c_str(), dirFd.Get(), wanted[i]->name.c_str()) != 0) {
            error = "cannot move " + Quoted(Join(dir, wanted[i]->name)) + " into place: " + Reason();
            // Only names not yet moved are removed. If the second of three renames fails, the
            // first file stays in place under its final name and the other two temporaries go.
            RemoveAll(dirFd.Get(),
                      std::vector<std::string>(temporaries.begin() + static_cast<long>(i), temporaries.end()));
            return false;
        }
    }
    return true;
}

}  // namespace dig
