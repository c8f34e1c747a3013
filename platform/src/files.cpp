// Files, directory search, full paths and local time on POSIX.
#include "platform/files.h"
#include "services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Implements file access, directory search, path handling and local time on top of POSIX calls,
// with narrow names treated as UTF-8 and '\' turned into '/' before the system sees a path. The
// wide Win32-style calls convert their names and hand over to the narrow ones, while the CRT-style
// wide calls go straight to the C library and report through errno. Open files and searches live
// in one handle table guarded by one mutex. CreateFileA or FindFirstFileA fills a slot, later
// calls look it up under the lock, and CloseHandle or FindClose empties it for reuse.
std::string PosixPath(const char* path)
{
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Maps the errno of a failed call to a last-error code. ENOENT gives ERROR_FILE_NOT_FOUND even
// when it is a directory on the way that is missing; ERROR_PATH_NOT_FOUND comes only from ENOTDIR,
// where a component of the path is not a directory. Codes not listed become
// ERROR_INVALID_PARAMETER.
DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Handles of files and searches share one table. Values are small multiples
// of 4 so that a plug-in can tell a handle from a buffer address by its high word.
struct Search {
    // The matches collected by FindFirstFileA; later changes in the directory do not show here.
    std::vector<WIN32_FIND_DATAA> entries;
    // Index of the entry the next FindNextFileA returns; equal to entries.size() when the search
    // is used up.
    size_t next = 0;
};
// A slot is in use when fd >= 0 or search is set, and at most one of the two holds. A default
// record therefore marks a free slot, which is how CloseHandle and FindClose give one back.
struct HandleRecord {
    int fd = -1;               // file
    Search* search = nullptr;  // directory search
};
constexpr UINT_PTR firstHandle = 0x104;
// Keeps every handle below 0x10000: (65536 - 260) / 4 = 16319 slots, the last one giving 0x104 +
// 16318 * 4 = 0xFFFC.
constexpr size_t maxHandles = (0x10000 - firstHandle) / 4;

// Guards the table and the Search objects it points to. It is not recursive, so code holding it
// must not call a function that locks it again. It is never destroyed, so calls made during static
// destruction still find it.
std::mutex& handleMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}
// Never destroyed, for the same reason as the mutex. Use it only with handleMutex held.
std::vector<HandleRecord>& handleTable()
{
    static auto* table = new std::vector<HandleRecord>();
    return *table;
}

// Takes the lowest free slot, or appends one, and returns its handle: slot 2 gives 0x104 + 8 =
// 0x10C. A closed handle's value is thus given out again. The caller holds handleMutex and must
// handle both INVALID_HANDLE_VALUE (table full) and an exception from push_back; in both cases the
// record's descriptor or Search still belongs to the caller.
HANDLE AddHandle(HandleRecord record)
{
    auto& table = handleTable();
    size_t slot = 0;
    while (slot < table.size() && (table[slot].fd >= 0 || table[slot].search)) ++slot;
    if (slot == maxHandles) return INVALID_HANDLE_VALUE;
    if (slot == table.size())
        table.push_back(record);
    else
        table[slot] = record;
    return reinterpret_cast<HANDLE>(firstHandle + slot * 4);
}

// Turns a handle back into its slot, rejecting values below the first handle, values off the step
// of 4, slots beyond the table and free slots. The pointer is good only while handleMutex stays
// held, because AddHandle may grow the vector and move the records.
HandleRecord* FindHandle(HANDLE h)
{
    const UINT_PTR v = reinterpret_cast<UINT_PTR>(h);
    if (v < firstHandle || (v - firstHandle) % 4) return nullptr;
    const size_t slot = (v - firstHandle) / 4;
    auto& table = handleTable();
    if (slot >= table.size()) return nullptr;
    HandleRecord* r = &table[slot];
    return (r->fd >= 0 || r->search) ? r : nullptr;
}

// The descriptor behind a file handle, or -1 for an unknown handle and for a directory search.
// Needs handleMutex held.
int FileFd(HANDLE h)
{
    HandleRecord* r = FindHandle(h);
    return r && r->fd >= 0 ? r->fd : -1;
}

// '*' any run, '?' one character, letters compared without case.
bool WildMatch(const char* p, const char* s)
{
    // star is the last '*' seen and mark the text position where its run currently ends. On a
    // mismatch the run grows by one and matching restarts after the star. With "a*c" on "abcc",
    // the run first takes "b", "c" then matches but text is left over, so the run becomes "bc" and
    // the last "c" ends the match. Only the latest star needs to be retried.
    const char* star = nullptr;
    const char* mark = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            mark = s;
        } else if (*p == '?' ||
                   std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s))) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // The text is used up; trailing stars may match nothing, but any other pattern character left
    // over means no match.
    return *p == 0;
}

FILETIME ToFileTime(const struct timespec& t)
{
    // 100-ns units since 1601-01-01.
    const ULONGLONG v =
        (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
    // Splits the count into two 32-bit halves. 1970-01-01 is 116444736000000000 units, stored as
    // high 0x019DB1DE and low 0xD53E8000.
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Builds the attribute bits from the file mode and the last path component. Read-only looks at the
// owner's write bit alone, whoever runs the process. Names with a leading dot are hidden, except
// "." and "..". FILE_ATTRIBUTE_NORMAL is used only when no other bit is set.
DWORD AttributesOf(const struct stat& st, const std::string& name)
{
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// A UTF-16 name as the narrow calls take it; null stays null.
struct NarrowName {
    // Owns the characters that name points to, so a NarrowName must outlive the call it is passed
    // to and should not be copied: the copy's name would still point into the first object.
    std::string text;
    const char* name = nullptr;
    explicit NarrowName(LPCWSTR wide)
    {
        if (!wide) return;
        text = platform::toUtf8(wide);
        name = text.c_str();
    }
};

// Copies text and its NUL into a buffer of size units: the length without
// the NUL, or the size needed with it when the buffer is too small.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size)
{
    // For "abc" a size of 4 or more copies and returns 3; a smaller size or a null buffer returns
    // 4 and writes nothing. A result equal to text.size() therefore proves that the copy was made.
    if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(text.size());
}

// A narrow entry in wide form; false when its name does not fit.
bool Widen(const WIN32_FIND_DATAA& in, WIN32_FIND_DATAW& out)
{
    const std::u16string name = platform::toUtf16(in.cFileName);
    const std::u16string alternate = platform::toUtf16(in.cAlternateFileName);
    // Both limits leave room for the NUL. The test comes before the first write, so out is
    // unchanged when the entry is refused.
    if (name.size() >= MAX_PATH || alternate.size() >= 14) return false;
    out = WIN32_FIND_DATAW{};
    out.dwFileAttributes = in.dwFileAttributes;
    out.ftCreationTime = in.ftCreationTime;
    out.ftLastAccessTime = in.ftLastAccessTime;
    out.ftLastWriteTime = in.ftLastWriteTime;
    out.nFileSizeHigh = in.nFileSizeHigh;
    out.nFileSizeLow = in.nFileSizeLow;
    std::memcpy(out.cFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    std::memcpy(out.cAlternateFileName, alternate.c_str(), (alternate.size() + 1) * sizeof(WCHAR));
    return true;
}

}  // namespace

extern "C" {

// Asks GetFullPathNameA for the size, fetches the path, then converts it and counts in UTF-16
// units. For "/a/b" the first call gives 5 (with the NUL) and the second 4.
PLATFORM_API DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
{
    const NarrowName name(fileName);
    if (!name.name || !*name.name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD needed = GetFullPathNameA(name.name, 0, nullptr, nullptr);
    if (needed == 0) return 0;
    std::string full(needed, '\0');
    const DWORD n = GetFullPathNameA(name.name, needed, full.data(), nullptr);
    // A result of needed or more means the path grew between the two calls, as it can when the
    // current directory changes; the text was then not copied.
    if (n == 0 || n >= needed) return 0;
    full.resize(n);
    const std::u16string wide = platform::toUtf16(full);
    const DWORD result = CopyOut(wide, buffer, bufferLength);
    // filePart is set only when the text was really copied, since it points into the caller's
    // buffer. It becomes null for a path that ends in a separator.
    if (filePart && result == wide.size()) {
        const size_t slash = wide.find_last_of(u'/');
        *filePart = slash != std::u16string::npos && slash + 1 < wide.size() ? buffer + slash + 1 : nullptr;
    }
    return result;
}

PLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR fileName)
{
    const NarrowName name(fileName);
    return GetFileAttributesA(name.name);
}

PLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE templateFile)
{
    const NarrowName name(fileName);
    return CreateFileA(name.name, access, shareMode, security, disposition, flags, templateFile);
}

// The null check on data is needed here because FindFirstFileA is given a local record and would
// not notice.
PLATFORM_API HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    const NarrowName name(pattern);
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAA narrow;
    HANDLE search = FindFirstFileA(name.name, &narrow);
    if (search == INVALID_HANDLE_VALUE) return search;
    // An entry whose name does not fit is passed over. The narrow search has already moved past
    // its first entry, so FindNextFileW goes on with the second.
    if (Widen(narrow, *data) || FindNextFileW(search, data)) return search;
    FindClose(search);
    // Set after FindClose so that the caller sees "not found" and not the ERROR_NO_MORE_FILES left
    // by the loop.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Steps the narrow search until an entry fits the wide record; entries that do not fit are
// consumed without notice. The last error at the end is the one FindNextFileA set.
PLATFORM_API BOOL WINAPI FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAA narrow;
    while (FindNextFileA(search, &narrow))
        if (Widen(narrow, *data)) return TRUE;
    return FALSE;
}

PLATFORM_API FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode)
{
    if (!fileName || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string name = PosixPath(platform::toUtf8(fileName).c_str());
    // The converted mode is a temporary that lives until fopen has returned. The stream has no
    // slot in the handle table, so it is closed with fclose, not CloseHandle.
    return std::fopen(name.c_str(), platform::toUtf8(mode).c_str());
}

// Follows symbolic links and fills only the mode, as raw POSIX bits, and the size.
PLATFORM_API int _wstat(const WCHAR* fileName, struct _stat* status)
{
    if (!fileName || !status) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = PosixPath(platform::toUtf8(fileName).c_str());
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return -1;
    status->st_mode = static_cast<unsigned>(st.st_mode);
    status->st_size = static_cast<long long>(st.st_size);
    return 0;
}

// The mode goes to chmod as POSIX permission bits without translation, so 0444 removes write
// permission for owner, group and others alike.
PLATFORM_API int _wchmod(const WCHAR* fileName, int mode)
{
    if (!fileName) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = PosixPath(platform::toUtf8(fileName).c_str());
    return chmod(name.c_str(), static_cast<mode_t>(mode));
}

// POSIX rename semantics apply: an existing file at newName is replaced, and a move to another
// file system fails with errno set.
PLATFORM_API int _wrename(const WCHAR* oldName, const WCHAR* newName)
{
    if (!oldName || !newName) {
        errno = EINVAL;
        return -1;
    }
    const std::string from = PosixPath(platform::toUtf8(oldName).c_str());
    const std::string to = PosixPath(platform::toUtf8(newName).c_str());
    return std::rename(from.c_str(), to.c_str());
}

PLATFORM_API int _wremove(const WCHAR* fileName)
{
    if (!fileName) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = PosixPath(platform::toUtf8(fileName).c_str());
    return std::remove(name.c_str());
}

// Works on the text only, so the path need not exist and symbolic links are not resolved. From
// /home/u, "..\x\" becomes "/home/u/../x/" and then "/home/x/". Returns the length without the NUL
// when copied, otherwise the size needed with it, leaving buffer and filePart untouched.
PLATFORM_API DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = PosixPath(fileName);
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            SetLastError(ERROR_BAD_PATHNAME);
            return 0;
        }
        path = std::string(cwd) + "/" + path;
    }
    // Resolve "." and ".." and repeated separators by text, as the platform does.
    std::vector<std::string> parts;
    size_t pos = 0;
    // The bound includes path.size() so that the last part is handled too; its end is the end of
    // the string, and pos = end + 1 then stops the loop.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string full;
    for (const auto& part : parts) full += "/" + part;
    // Looks at the caller's text because the split above loses a final separator. fileName is not
    // empty here, so the index is valid.
    const bool trailing = IsSeparator(fileName[std::strlen(fileName) - 1]);
    // One test for both cases, so the root gets a single "/" and not two.
    if (full.empty() || trailing) full += "/";
    if (full.size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart) {
        char* last = std::strrchr(buffer, '/');
        *filePart = (last && last[1]) ? last + 1 : nullptr;
    }
    return static_cast<DWORD>(full.size());
}

// Uses stat, so a symbolic link reports its target and a dangling one fails with
// ERROR_FILE_NOT_FOUND. The part after the last '/' decides whether the file counts as hidden.
PLATFORM_API DWORD WINAPI GetFileAttributesA(LPCSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = PosixPath(fileName);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    const char* slash = std::strrchr(path.c_str(), '/');
    return AttributesOf(st, slash ? slash + 1 : path.c_str());
}

PLATFORM_API LPSTR WINAPI CharUpperA(LPSTR text)
{
    const UINT_PTR v = reinterpret_cast<UINT_PTR>(text);
    // A value below 0x10000 is a character in the low byte, not an address: 0x61 ('a') returns
    // 0x41 ('A'). Null also ends here and returns null.
    if (v < 0x10000) {
        const int c = static_cast<int>(v & 0xFF);
        return reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    // Changes the text in place and touches only a to z, so the bytes of multi-byte UTF-8
    // characters stay intact.
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    return text;
}

PLATFORM_API void WINAPI GetLocalTime(LPSYSTEMTIME time)
{
    if (!time) return;
    struct timespec now;
    // One reading of the clock supplies both the calendar fields and the milliseconds, so they
    // cannot disagree across a second boundary.
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

// Opens a file and enters its descriptor in the handle table. Share mode, security, flags and
// template have no effect. The descriptor is closed again on every failure after open.
PLATFORM_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD /*shareMode*/,
                                       LPSECURITY_ATTRIBUTES /*security*/, DWORD disposition, DWORD /*flags*/,
                                       HANDLE /*templateFile*/)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC;
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // With neither access bit set the file is opened read-only, which is enough to query its size.
    oflags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    const std::string path = PosixPath(fileName);
    // Non-blocking open, so that a FIFO cannot hang the call; then only
    // regular files (and devices written to, such as /dev/null) are files.
    const int fd = open(path.c_str(), oflags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // Checked on the open descriptor, so the answer is about the file actually opened. This also
    // refuses a directory, which a read-only open accepts. The fcntl pair then takes O_NONBLOCK
    // off again, so later reads and writes wait as usual.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (!read && S_ISCHR(st.st_mode))) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(handleMutex());
    HANDLE h;
    // AddHandle can throw when the table grows. The exception must not leave this extern "C"
    // function and the descriptor must not leak, so it is treated like a full table.
    try {
        h = AddHandle(HandleRecord{fd, nullptr});
    } catch (...) {
        h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        close(fd);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return h;
}

// Joins the two halves as unsigned 32-bit values so that a low half with its top bit set does not
// spread into the high one: high 1 and low 0 move by 4 GiB, high -1 and low -16 by -16.
PLATFORM_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        fd = FileFd(file);
    }
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value.
    off_t move = distanceHigh ? static_cast<off_t>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                   static_cast<DWORD>(distance))
                              : static_cast<off_t>(distance);
    const int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                       : moveMethod == FILE_CURRENT ? SEEK_CUR
                       : moveMethod == FILE_END     ? SEEK_END
                                                    : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const off_t at = lseek(fd, move, whence);
    if (at < 0) {
        // whence has been checked already, so EINVAL here means the resulting position would be
        // negative.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(at) >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, as for 0x1FFFFFFFF.
    // Clearing the last error lets the caller tell that from a failure.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(at);
}

// Reads until count bytes have arrived or the file ends. End of file is a success with *read below
// count, 0 when already at the end. The lock covers only the handle lookup, so a slow read does
// not hold up calls on other handles. Overlapped reads are refused.
PLATFORM_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read) *read = 0;
    int fd;
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        fd = FileFd(file);
    }
    if (fd < 0 || overlapped) {
        SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < count) {
        // The parameter read hides the POSIX function, hence the "::".
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes that arrived before the error are already in the buffer, so their number is
            // still reported.
            if (read) *read = done;
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (read) *read = done;
    return TRUE;
}

// Repeats after short writes until everything is out: if 5000 of 8192 bytes go first, the next
// write starts at offset 5000 with 3192 left. On an error *written holds what was written before
// it.
PLATFORM_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written) *written = 0;
    int fd;
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        fd = FileFd(file);
    }
    if (fd < 0 || overlapped || (!buffer && count)) {
        SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
}

// A 5 GiB file gives high 1 and low 0x40000000. As with SetFilePointer, the last error is cleared
// on success because a valid low half can equal INVALID_FILE_SIZE.
PLATFORM_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(handleMutex());
        fd = FileFd(file);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const ULONGLONG size = static_cast<ULONGLONG>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

// Closes files here and offers other handles to platform::closeWaitable. That call runs with
// handleMutex held, so it must not come back into functions that take this mutex. A search handle
// is not closed as a file; it needs FindClose.
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE object)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    HandleRecord* r = FindHandle(object);
    if (!r || r->fd < 0) {
        if (platform::closeWaitable(object)) return TRUE;  // a thread or an event
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Closing and clearing the slot happen under one lock, so no other thread can look up a
    // descriptor that is already closed.
    close(r->fd);
    *r = HandleRecord{};
    return TRUE;
}

// Reads the whole directory at once, keeps the matching entries sorted, returns the first and
// leaves the rest to FindNextFileA. The Search belongs to this function until AddHandle succeeds,
// so each failure path deletes it; afterwards FindClose does.
PLATFORM_API HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !data || !*pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = PosixPath(pattern);
    const size_t slash = path.rfind('/');
    // "src\*.c" splits into "src" and "*.c", "/x*" into "/" and "x*", and "*.c" searches ".".
    // Wildcards work only in the last component; the directory part is taken literally. A pattern
    // ending in a separator has an empty mask and finds nothing.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    auto* search = new (std::nothrow) Search();
    if (!search) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        delete search;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    try {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test guarantees that the name and its NUL fit the record when copied
            // below.
            if (name.size() >= MAX_PATH || !WildMatch(mask.c_str(), name.c_str())) continue;
            struct stat st;
            // An entry that cannot be examined, such as a dangling symbolic link or a file removed
            // meanwhile, is left out and does not fail the search.
            if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
            WIN32_FIND_DATAA entry{};
            entry.dwFileAttributes = AttributesOf(st, name);
            // st_ctim is the time of the last status change, which is what callers receive as the
            // creation time.
            entry.ftCreationTime = ToFileTime(st.st_ctim);
            entry.ftLastAccessTime = ToFileTime(st.st_atim);
            entry.ftLastWriteTime = ToFileTime(st.st_mtim);
            entry.nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
            entry.nFileSizeLow = static_cast<DWORD>(st.st_size);
            std::memcpy(entry.cFileName, name.c_str(), name.size() + 1);
            search->entries.push_back(entry);
        }
    } catch (...) {
        closedir(d);
        delete search;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    closedir(d);
    if (search->entries.empty()) {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Name order, like the platform's usual file system.
    std::sort(search->entries.begin(), search->entries.end(),
              [](const auto& a, const auto& b) { return strcasecmp(a.cFileName, b.cFileName) < 0; });
    *data = search->entries[0];
    // Entry 0 has just been returned, so the next call starts at 1.
    search->next = 1;
    std::lock_guard<std::mutex> lock(handleMutex());
    HANDLE h;
    try {
        h = AddHandle(HandleRecord{-1, search});
    } catch (...) {
        h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        delete search;
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return h;
}

// Copies the entry under the lock, since FindClose on another thread deletes the Search. At the
// end next stays put, so further calls keep giving ERROR_NO_MORE_FILES. A null data is reported as
// ERROR_INVALID_HANDLE too.
PLATFORM_API BOOL WINAPI FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    HandleRecord* r = FindHandle(search);
    if (!r || !r->search || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (r->search->next >= r->search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = r->search->entries[r->search->next++];
    return TRUE;
}

PLATFORM_API BOOL WINAPI FindClose(HANDLE search)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    HandleRecord* r = FindHandle(search);
    if (!r || !r->search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete r->search;
    *r = HandleRecord{};
    return TRUE;
}

// Splits "c:\dir\a.tar.gz" into "c:", "\dir\", "a.tar" and ".gz". Separators stay with the
// directory and the dot with the extension, so the parts joined give the path back unless one was
// cut. Null outputs are skipped; the others must have the size of their _MAX_ constant.
PLATFORM_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext)
{
    auto put = [](char* out, const char* from, size_t n, size_t cap) {
        if (!out) return;
        n = std::min(n, cap - 1);
        std::memcpy(out, from, n);
        out[n] = 0;
    };
    if (!path) path = "";
    const char* p = path;
    if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        put(drive, p, 2, _MAX_DRIVE);
        p += 2;
    } else {
        put(drive, p, 0, _MAX_DRIVE);
    }
    const char* lastSep = nullptr;
    for (const char* q = p; *q; ++q)
        if (IsSeparator(*q)) lastSep = q;
    const char* name = lastSep ? lastSep + 1 : p;
    put(dir, p, static_cast<size_t>(name - p), _MAX_DIR);
    // Searching from the name onward keeps a dot in a directory from being taken for the
    // extension. For ".profile" the name is empty and the extension is ".profile".
    const char* dot = std::strrchr(name, '.');
    const char* end = name + std::strlen(name);
    if (!dot) dot = end;
    put(fname, name, static_cast<size_t>(dot - name), _MAX_FNAME);
    put(ext, dot, static_cast<size_t>(end - dot), _MAX_EXT);
}

// Joins "c:", "dir", "a" and "gz" into "c:dir\a.gz": a separator is added after the directory when
// missing, but none after the drive. The text is built apart from path, so an argument may point
// into the output buffer.
PLATFORM_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext)
{
    if (!path) return;
    std::string s;
    if (drive && *drive) {
        s += drive[0];
        s += ':';
    }
    if (dir && *dir) {
        s += dir;
        if (!IsSeparator(s.back())) s += '\\';
    }
    if (fname) s += fname;
    if (ext && *ext) {
        if (ext[0] != '.') s += '.';
        s += ext;
    }
    // path must hold _MAX_PATH characters; a longer result is cut to leave room for the NUL.
    const size_t n = std::min(s.size(), static_cast<size_t>(_MAX_PATH - 1));
    std::memcpy(path, s.c_str(), n);
    path[n] = 0;
}

}  // extern "C"
