/*
 * Implements the Windows registry calls over one file, held in memory as three trees of keys. A
 * public call turns its names into UTF-8, takes registryMutex, resolves the handle to a root and a
 * folded path, and then goes through withHive to read or changeHive to write. Reading reloads the
 * file only when its identity has changed; writing also holds a lock file from the reload until
 * the new file has replaced the old. A host transaction keeps that lock across calls and gathers
 * changes in memory until it ends. Text values are stored as UTF-16 and converted for the narrow
 * calls.
 */
#include "services.h"

#include <PlatformHost.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

// File layout: "TVLREG1\n", then the three roots (classes, current user,
// local machine) as keys, then an FNV-1a checksum of everything before it.
// key   = u32 name length, name (UTF-8), u32 value count, values,
//         u32 subkey count, subkeys
// value = u32 name length, name, u32 type, u32 data length, data
// Integers are little-endian.

namespace {

using platform::foldCase;

constexpr char fileMagic[8] = {'T', 'V', 'L', 'R', 'E', 'G', '1', '\n'};
// Name limits count UTF-16 units, not the UTF-8 bytes the names are stored in.
constexpr size_t maxKeyNameUnits = 255;
constexpr size_t maxValueNameUnits = 16383;
// Bounds the recursion of reading, writing and cloning. createKey applies the same limit, so a
// tree built through the calls can be read back.
constexpr int maxDepth = 512;
constexpr int rootCount = 3;

// Text types hold UTF-16 bytes in data whichever call set them; other types hold the caller's
// bytes unchanged.
struct Value {
    std::string name;  // as first set
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Values keep the order in which they were added, while subkeys are sorted by folded name.
// Enumeration indexes follow these orders, so adding or removing an entry can shift the ones after
// it.
struct Key {
    std::string name;  // as created
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name
    // Compares without regard to case and returns null when nothing matches. The pointer goes
    // stale once values grows or loses an element.
    Value* findValue(const std::string& valueName)
    {
        const std::string folded = foldCase(valueName);
        for (Value& v : values)
            if (foldCase(v.name) == folded) return &v;
        return nullptr;
    }
};

// The index order is classes, current user, local machine. rootIndex and the file layout both
// depend on it.
struct Hive {
    Key roots[rootCount];
};

// Holds a path and not a Key pointer, because a reload or rollback replaces the whole tree. If the
// key is deleted the handle stays open, and its calls report ERROR_KEY_DELETED until a key exists
// at that path again.
struct KeyHandle {
    std::uint32_t magic = 0x4b474552;  // "REGK"
    int root = 0;
    std::vector<std::string> path;  // folded components
    REGSAM access = 0;
};

// Guards the store and the handle set. It is not recursive, so a function that holds it must not
// call one that takes it, which includes the public Reg calls.
std::mutex& registryMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

// The test for a valid handle is membership here, made on the pointer value alone, so a closed or
// made-up handle is turned away without being dereferenced.
std::set<KeyHandle*>& liveHandles()
{
    static std::set<KeyHandle*>& handles = *new std::set<KeyHandle*>;
    return handles;
}

// Counts the changes still let through before failures begin: negative means no failures, zero
// means a change is refused with failError.
std::atomic<LONG> failAfter{-1};
std::atomic<LONG> failError{ERROR_ACCESS_DENIED};

// The first setting that is present and not empty wins: the explicit file, then the XDG data
// folder, then HOME, then the current directory. It is evaluated anew on each call, so a changed
// environment moves the registry.
std::string registryPath()
{
    if (const char* p = std::getenv("TOVALUNE_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/tovalune/registry.dat";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/tovalune/registry.dat";
}

// ---- serialization ----

std::uint32_t fnv1a(const BYTE* p, size_t n)
{
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Lowest byte first whatever the machine's order: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void putText(std::vector<BYTE>& out, const std::string& s)
{
    put32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Must mirror readKey field for field. The map's key is not written, since the reader derives it
// again by folding the stored name.
void writeKey(std::vector<BYTE>& out, const Key& k)
{
    putText(out, k.name);
    put32(out, static_cast<std::uint32_t>(k.values.size()));
    for (const Value& v : k.values) {
        putText(out, v.name);
        put32(out, v.type);
        put32(out, static_cast<std::uint32_t>(v.data.size()));
        out.insert(out.end(), v.data.begin(), v.data.end());
    }
    put32(out, static_cast<std::uint32_t>(k.subkeys.size()));
    for (const auto& [folded, sub] : k.subkeys) writeKey(out, *sub);
}

// A cursor over a byte buffer it does not own; left is the number of bytes remaining after p.
// Reads test left before moving, so a truncated file gives false and p never passes the end.
struct Reader {
    const BYTE* p;
    size_t left;
    bool get32(std::uint32_t& v)
    {
        if (left < 4) return false;
        v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    bool getBytes(size_t n, const BYTE*& where)
    {
        // Comparing sizes, and not p + n with an end pointer, keeps a huge length from the file
        // from overflowing the pointer.
        if (left < n) return false;
        where = p;
        p += n;
        left -= n;
        return true;
    }
    bool getText(std::string& s)
    {
        std::uint32_t n = 0;
        const BYTE* w = nullptr;
        // A length that runs past the end fails after the four length bytes were consumed, so the
        // position reported for the damage lies just behind them.
        if (!get32(n) || !getBytes(n, w)) return false;
        s.assign(reinterpret_cast<const char*>(w), n);
        return true;
    }
};

// At most units UTF-16 units; a UTF-8 text never has more units than bytes.
bool fitsUnits(const std::string& name, size_t units)
{
    // The byte count is tried first and settles most names without a conversion: 200 bytes fit in
    // 255 units. A longer name is converted, since 300 bytes of two-byte characters make only 150
    // units.
    return name.size() <= units || platform::toUtf16(name).size() <= units;
}

// Only names the calls can store: anything else could be listed but never
// opened or queried, so a file holding it is damaged.
bool validKeyName(const std::string& name)
{
    return name.find('\0') == std::string::npos && name.find('\\') == std::string::npos &&
           fitsUnits(name, maxKeyNameUnits);
}

bool validValueName(const std::string& name)
{
    return name.find('\0') == std::string::npos && fitsUnits(name, maxValueNameUnits);
}

// Fills k and, by recursion, the keys below it. On false the tree is left half built, so callers
// must throw it away; refreshStore parses into a separate hive for that reason.
bool readKey(Reader& r, Key& k, int depth)
{
    if (depth > maxDepth || !r.getText(k.name) || !validKeyName(k.name)) return false;
    std::uint32_t count = 0;
    // A value takes at least 12 bytes: name length, type and data length, four each. With 100
    // bytes left a count above 8 is therefore impossible, and refusing it here stops a damaged
    // count from causing a giant allocation.
    if (!r.get32(count) || count > r.left / 12) return false;
    k.values.resize(count);
    std::set<std::string> valueNames;  // folded; a second one would be shadowed
    for (Value& v : k.values) {
        std::uint32_t size = 0;
        const BYTE* data = nullptr;
        // insert reports false in second when the folded name is already present, so "Path" and
        // "PATH" in one key mark the file as damaged.
        if (!r.getText(v.name) || !validValueName(v.name) || !valueNames.insert(foldCase(v.name)).second ||
            !r.get32(v.type) || !r.get32(size) || !r.getBytes(size, data))
            return false;
        v.data.assign(data, data + size);
    }
    // The same bound holds for subkeys: an empty key is also 12 bytes, made of its name length,
    // value count and subkey count.
    if (!r.get32(count) || count > r.left / 12) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto sub = std::make_unique<Key>();
        if (!readKey(r, *sub, depth + 1)) return false;
        std::string folded = foldCase(sub->name);
        // An empty name is refused because splitSubKey drops empty components, so no call could
        // reach such a key. Root names do not pass through here and may be empty.
        if (folded.empty() || k.subkeys.count(folded)) return false;
        k.subkeys.emplace(std::move(folded), std::move(sub));
    }
    return true;
}

// The largest registry file read or written: a registry grows by a few
// hundred bytes per registered module, and a cap keeps a huge or endless
// file from being read into memory.
constexpr off_t maxRegistryFileBytes = off_t{64} << 20;

// Copies the whole subtree, since subkeys are held by unique_ptr and a plain copy of a Key is not
// possible.
std::unique_ptr<Key> cloneKey(const Key& k)
{
    auto copy = std::make_unique<Key>();
    copy->name = k.name;
    copy->values = k.values;
    for (const auto& [folded, sub] : k.subkeys) copy->subkeys.emplace(folded, cloneKey(*sub));
    return copy;
}

void cloneHive(const Hive& from, Hive& to)
{
    for (int i = 0; i < rootCount; ++i) {
        std::unique_ptr<Key> root = cloneKey(from.roots[i]);
        to.roots[i].name = std::move(root->name);
        to.roots[i].values = std::move(root->values);
        to.roots[i].subkeys = std::move(root->subkeys);
    }
}

// What tells one version of the file from another without reading it all.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    std::uint32_t checksum = 0;  // the file's own trailing checksum
    mode_t mode = 0;             // not compared: kept for the next write
    // Two missing files count as equal. The trailing checksum joins the comparison because a
    // rewrite of equal size can fall within one step of the file system's clock and leave the
    // times the same.
    bool operator==(const FileIdentity& o) const
    {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec && checksum == o.checksum;
    }
};

// The parsed file, kept between calls, and the open transaction. Guarded by
// registryMutex.
struct Store {
    // Compared on refresh as well, so pointing the environment at another file discards the cached
    // tree.
    std::string path;  // the file `hive` was read from
    // False makes the next refresh outside a transaction read the file again, whatever identity
    // says.
    bool valid = false;
    FileIdentity identity;
    Hive hive;
    // Negative when no transaction is open; other code uses this as the test for one.
    int transactionLock = -1;  // lock file held by an open transaction
    // Set once a change has gone into the in-memory tree, so that ending an unchanged transaction
    // writes nothing.
    bool transactionDirty = false;
    std::string lastError;   // why the file could not be read or written last time
    std::string writeError;  // why the last change could not be written; kept until one is
};

Store* storeInstance = nullptr;

// A forked child is not part of its parent's transaction: it drops the copy
// and its hold on the lock (closing, never unlocking, the shared lock).
void forgetTransactionInChild()
{
    Store& s = *storeInstance;
    if (s.transactionLock >= 0) close(s.transactionLock);
    s.transactionLock = -1;
    s.transactionDirty = false;
    // The tree may contain changes that only the parent can commit, so the child must load the
    // file afresh.
    s.valid = false;
}

// The first call creates the store and registers the fork handler. Later calls return the same
// object, which is never destroyed.
Store& store()
{
    static Store& s = []() -> Store& {
        storeInstance = new Store;
        pthread_atfork(nullptr, nullptr, forgetTransactionInChild);
        return *storeInstance;
    }();
    return s;
}

// Records the reason and hands the status back, so that a caller can report and return in one
// statement.
LSTATUS fileError(LSTATUS status, const std::string& path, const std::string& reason)
{
    store().lastError = path + ": " + reason;
    return status;
}

std::uint32_t tail32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Parses a whole file into hive; on failure says where in why.
LSTATUS parseHive(const std::vector<BYTE>& bytes, Hive& hive, std::string& why)
{
    // The smallest size let through is 12 bytes, 8 of magic and 4 of checksum. This test also
    // keeps the subtraction below from wrapping round.
    if (bytes.size() < sizeof fileMagic + 4 || std::memcmp(bytes.data(), fileMagic, sizeof fileMagic) != 0) {
        why = "corrupt registry file (not a registry file)";
        return ERROR_REGISTRY_CORRUPT;
    }
    const size_t body = bytes.size() - 4;
    // The checksum covers the magic and the keys but not itself. It is tested before parsing, so
    // ordinary damage is caught without walking the tree.
    if (tail32(bytes.data() + body) != fnv1a(bytes.data(), body)) {
        why = "corrupt registry file (checksum mismatch)";
        return ERROR_REGISTRY_CORRUPT;
    }
    Reader r{bytes.data() + sizeof fileMagic, body - sizeof fileMagic};
    for (Key& root : hive.roots)
        if (!readKey(r, root, 0)) {
            why = "corrupt registry file (at byte " + std::to_string(r.p - bytes.data()) + ")";
            return ERROR_REGISTRY_CORRUPT;
        }
    // Bytes left over after the third root mean that the counts and the content disagree, even
    // though the checksum matched.
    if (r.left != 0) {
        why = "corrupt registry file (at byte " + std::to_string(body - r.left) + ")";
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

bool readAll(int fd, std::vector<BYTE>& bytes, size_t expected)
{
    bytes.resize(expected);
    size_t done = 0;
    while (done < expected) {
        // pread may deliver less than asked, so the loop continues from done. Reaching the end of
        // the file early gives 0 and counts as failure.
        const ssize_t n = pread(fd, bytes.data() + done, expected - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the store hold the file at path, reading it again only when it
// changed on disk; a missing file is an empty hive. Inside a transaction the
// in-memory copy is the registry.
LSTATUS refreshStore(const std::string& path)
{
    Store& s = store();
    // The transaction holds the file lock and may have unwritten changes, which a reload would
    // throw away.
    if (s.transactionLock >= 0) return ERROR_SUCCESS;
    // Non-blocking, so that a FIFO in its place cannot hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    FileIdentity now;
    if (fd < 0) {
        if (errno != ENOENT) {
            s.valid = false;
            return fileError(ERROR_CANTREAD, path, std::strerror(errno));
        }
        // An absent file that was already absent keeps the current tree. Otherwise the tree is
        // emptied and marked valid, with an identity whose exists is false.
        if (!(s.valid && s.path == path && !s.identity.exists)) {
            s.hive = Hive{};
            s.path = path;
            s.identity = now;
            s.valid = true;
        }
        s.lastError.clear();
        return ERROR_SUCCESS;
    }
    struct stat st {};
    LSTATUS status = ERROR_SUCCESS;
    std::string why;
    // The checks use the open descriptor and not the path, so they describe the very file that is
    // read below.
    if (fstat(fd, &st) != 0) {
        status = ERROR_CANTREAD;
        why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        status = ERROR_CANTREAD;
        why = "is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        status = ERROR_CANTREAD;
        why = "not a regular file";
    } else if (st.st_size > maxRegistryFileBytes) {
        status = ERROR_CANTREAD;
        why = "larger than the registry file limit of " + std::to_string(maxRegistryFileBytes >> 20) + " MiB";
    }
    if (status == ERROR_SUCCESS) {
        now.exists = true;
        now.device = st.st_dev;
        now.inode = st.st_ino;
        now.size = st.st_size;
        now.modified = st.st_mtim;
        now.changed = st.st_ctim;
        now.mode = st.st_mode & 07777;
        BYTE sum[4] = {};
        // Reading only the last four bytes gives the stored checksum, so an unchanged file is
        // recognised without loading it. A file shorter than four bytes keeps 0 here and fails
        // later in parseHive.
        if (st.st_size >= 4 && pread(fd, sum, 4, st.st_size - 4) == 4) now.checksum = tail32(sum);
        if (s.valid && s.path == path && s.identity == now) {
            close(fd);
            // The mode is outside the comparison, so it is carried over here; readOnly and the
            // next save rely on the current one.
            s.identity.mode = now.mode;
            s.lastError.clear();
            return ERROR_SUCCESS;
        }
        std::vector<BYTE> bytes;
        Hive fresh;
        if (!readAll(fd, bytes, static_cast<size_t>(st.st_size))) {
            status = ERROR_CANTREAD;
            why = errno ? std::strerror(errno) : "the file shrank while being read";
        } else {
            status = parseHive(bytes, fresh, why);
        }
        if (status == ERROR_SUCCESS) {
            // The store is replaced only after a complete parse, so a damaged file never leaves a
            // partial tree in it.
            s.hive = std::move(fresh);
            s.path = path;
            s.identity = now;
            s.valid = true;
        }
    }
    close(fd);
    if (status != ERROR_SUCCESS) {
        s.valid = false;
        return fileError(status, path, why);
    }
    s.lastError.clear();
    return ERROR_SUCCESS;
}

bool writeAll(int fd, const BYTE* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that accepts nothing sets no errno, so one is supplied for the caller's message,
        // and the loop cannot spin for ever.
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// "registry.dat" gives ".", "/registry.dat" gives "/", and "/data/registry.dat" gives "/data".
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the missing parents first by calling itself on the shorter path. Failures are not
// reported here; opening the lock file afterwards fails and gives the reason.
void makeDirectories(const std::string& dir)
{
    if (dir.empty() || dir == "." || dir == "/") return;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return;
    makeDirectories(directoryOf(dir));
    mkdir(dir.c_str(), 0755);
}

constexpr char tempInfix[] = ".tmp-";

// A new temporary file beside path, never through a link or onto an
// existing name.
int createTemporary(const std::string& path, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    // Up to 100 names are tried. A clash moves on to the next one, while another kind of error
    // ends the attempt at once with errno intact for the caller.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", (random() ^ (counter++ * 2654435761u)) & 0xffffffffu);
        temp = path + tempInfix + suffix;
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Temporaries left by killed writers. Called under the file lock, when no
// cooperating writer has one open.
void removeStaleTemporaries(const std::string& path)
{
    // The temporary stays in the folder of the registry file, because rename can replace a file
    // atomically only within one file system.
    const std::string prefix = baseNameOf(path) + tempInfix;
    DIR* dir = opendir(directoryOf(path).c_str());
    if (!dir) return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The 8 is the number of hex digits createTemporary appends. Requiring the exact length
        // spares files that merely start with the same prefix.
        if (name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0)
            unlinkat(dirFd, name.c_str(), 0);
    }
    closedir(dir);
}

// Declared ahead because saveHive wraps it to record the outcome.
LSTATUS saveHiveOnce(const std::string& path, const Hive& hive, const FileIdentity& old, FileIdentity& now);

// A failed write is remembered apart from the last read's outcome: a host
// reads the registry again before it reports, and that read goes fine.
LSTATUS saveHive(const std::string& path, const Hive& hive, const FileIdentity& old, FileIdentity& now)
{
    const LSTATUS status = saveHiveOnce(path, hive, old, now);
    store().writeError = status == ERROR_SUCCESS ? std::string() : store().lastError;
    return status;
}

// Temporary file, every write checked, sync, the old file's mode, rename
// over the old one, sync the folder. Must hold the file lock.
LSTATUS saveHiveOnce(const std::string& path, const Hive& hive, const FileIdentity& old, FileIdentity& now)
{
    std::vector<BYTE> bytes(fileMagic, fileMagic + sizeof fileMagic);
    for (const Key& root : hive.roots) writeKey(bytes, root);
    // The checksum is computed before put32 appends it, so it covers what was in the buffer up to
    // then.
    put32(bytes, fnv1a(bytes.data(), bytes.size()));
    if (bytes.size() > static_cast<size_t>(maxRegistryFileBytes))
        return fileError(ERROR_CANTWRITE, path,
                         "the change would pass the registry file limit of " +
                             std::to_string(maxRegistryFileBytes >> 20) + " MiB");
    removeStaleTemporaries(path);
    std::string temp;
    const int fd = createTemporary(path, temp);
    if (fd < 0)
        return fileError(ERROR_CANTWRITE, path, std::string("cannot create a temporary file: ") + std::strerror(errno));
    std::string failed;
    // The rename puts a new file in place of the old, so the old permissions have to be copied by
    // hand. With no old file the mode from createTemporary stands.
    if (old.exists && fchmod(fd, old.mode) != 0)
        failed = "cannot keep the file's mode";
    else if (!writeAll(fd, bytes.data(), bytes.size()))
        failed = "cannot write";
    else if (fsync(fd) != 0)
        failed = "cannot sync";
    // Taken before close, which may overwrite errno.
    const int why = errno;
    // Some file systems report a failed write only at close, so its result counts before the old
    // file is given up.
    if (close(fd) != 0 && failed.empty()) failed = "cannot close";
    // Until this step the old file is untouched. The rename swaps the name in one go, so a reader
    // opening the path gets either the old content or the new, never a mixture.
    if (failed.empty() && rename(temp.c_str(), path.c_str()) != 0) failed = "cannot replace";
    if (!failed.empty()) {
        const int saved = failed == "cannot close" || failed == "cannot replace" ? errno : why;
        unlink(temp.c_str());
        return fileError(ERROR_CANTWRITE, path, failed + ": " + std::strerror(saved));
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here does not change the result.
    const int dirFd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    struct stat st {};
    // The identity of the file just written goes back to the caller, so the next refresh
    // recognises its own work and does not parse it again.
    now = FileIdentity{};
    if (stat(path.c_str(), &st) == 0) {
        now.exists = true;
        now.device = st.st_dev;
        now.inode = st.st_ino;
        now.size = st.st_size;
        now.modified = st.st_mtim;
        now.changed = st.st_ctim;
        now.mode = st.st_mode & 07777;
        now.checksum = tail32(bytes.data() + bytes.size() - 4);
    }
    store().lastError.clear();
    return ERROR_SUCCESS;
}

// The lock every writer takes around read-change-write; never followed
// through a link.
int lockFile(const std::string& path, LSTATUS& status)
{
    makeDirectories(directoryOf(path));
    // A separate file is locked because saving replaces the registry file. A lock on the old one
    // would not hold back a writer that opened its replacement.
    const std::string lockPath = path + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        status = fileError(ERROR_CANTWRITE, lockPath, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        status = fileError(ERROR_CANTWRITE, lockPath, "not a regular file");
        return -1;
    }
    // A signal interrupts the wait with EINTR, which simply starts it again.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            status = fileError(ERROR_CANTWRITE, lockPath, std::strerror(errno));
            close(fd);
            return -1;
        }
    status = ERROR_SUCCESS;
    return fd;
}

void unlockFile(int fd)
{
    // A flock belongs to the open file description that a forked child shares. Unlocking
    // explicitly frees it at once, even if such a copy is still open.
    flock(fd, LOCK_UN);
    close(fd);
}

// ---- names and handles ----

int rootIndex(HKEY h)
{
    if (h == HKEY_CLASSES_ROOT) return 0;
    if (h == HKEY_CURRENT_USER) return 1;
    if (h == HKEY_LOCAL_MACHINE) return 2;
    return -1;
}

// The key a handle names: root and folded path. Must hold registryMutex.
bool resolveHandle(HKEY h, int& root, std::vector<std::string>& path, REGSAM& access)
{
    // The predefined roots are constants and not pointers, so they are sorted out first. They have
    // an empty path and full access.
    root = rootIndex(h);
    if (root >= 0) {
        path.clear();
        access = KEY_ALL_ACCESS;
        return true;
    }
    auto* kh = reinterpret_cast<KeyHandle*>(h);
    if (!h || !liveHandles().count(kh)) return false;
    root = kh->root;
    path = kh->path;
    access = kh->access;
    return true;
}

// Splits a '\'-separated sub key into components (empty parts skipped).
LSTATUS splitSubKey(const std::string& subKey, std::vector<std::string>& parts)
{
    // "Software\App\" and "Software\\App" both give the parts Software and App, while a leading
    // backslash is refused. Empty text gives no parts, which callers take to mean the handle's own
    // key.
    if (!subKey.empty() && subKey[0] == '\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    // After the last part start is one past the end, which stops the loop.
    while (start <= subKey.size()) {
        size_t end = subKey.find('\\', start);
        if (end == std::string::npos) end = subKey.size();
        if (end > start) {
            std::string part = subKey.substr(start, end - start);
            if (platform::toUtf16(part).size() > maxKeyNameUnits) return ERROR_INVALID_PARAMETER;
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Expects folded names; an unfolded one would simply not be found. An empty path returns the root,
// and a missing component gives null.
Key* walk(Hive& hive, int root, const std::vector<std::string>& folded)
{
    Key* k = &hive.roots[root];
    for (const std::string& part : folded) {
        auto it = k->subkeys.find(part);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

std::vector<std::string> folded(const std::vector<std::string>& parts)
{
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (const std::string& p : parts) out.push_back(foldCase(p));
    return out;
}

bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// ---- the two kinds of operation ----

// Reads the current hive and runs f on it. Must hold registryMutex.
LSTATUS withHive(const std::function<LSTATUS(Hive&)>& f)
{
    // Takes no file lock: writers replace the file by rename, so the opened file is complete.
    if (LSTATUS s = refreshStore(registryPath()); s != ERROR_SUCCESS) return s;
    return f(store().hive);
}

// A file its owner cannot write is not replaced behind their back.
bool readOnly(const std::string& path, const FileIdentity& identity)
{
    if (!identity.exists) return false;
    // The mode bit is tested first because access() grants root the right to write even when the
    // bit is off. Reasons other than EACCES are left for the save to report.
    return !(identity.mode & S_IWUSR) || (access(path.c_str(), W_OK) != 0 && errno == EACCES);
}

// Runs f on the in-memory hive. A change that must be refused (a read-only
// file, an injected failure) is undone, so the copy stays what the file holds.
LSTATUS applyChange(const std::function<LSTATUS(Hive&, bool& changed)>& f, bool& changed)
{
    Store& s = store();
    LSTATUS refusal = ERROR_SUCCESS;
    if (readOnly(s.path, s.identity))
        refusal = ERROR_ACCESS_DENIED;
    else if (failAfter.load() == 0)
        refusal = failError.load();
    // The tree is cloned only when a refusal is already certain, so an ordinary change does not
    // pay for a full copy.
    std::unique_ptr<Hive> before;
    if (refusal != ERROR_SUCCESS) {
        before = std::make_unique<Hive>();
        cloneHive(s.hive, *before);
    }
    changed = false;
    // f runs even when a change would be refused, so its own errors come first and a call that
    // alters nothing succeeds. Creating a key that already exists therefore works on a read-only
    // file.
    LSTATUS status = f(s.hive, changed);
    if (status != ERROR_SUCCESS || !changed) return status;
    if (refusal != ERROR_SUCCESS) {
        s.hive = std::move(*before);
        changed = false;
        if (refusal == ERROR_ACCESS_DENIED) fileError(refusal, s.path, "the registry file is read-only");
        return refusal;
    }
    // Counts only work that really changed the tree, so lookups and failed calls do not use up the
    // allowance.
    if (const LONG remaining = failAfter.load(); remaining > 0) failAfter.store(remaining - 1);
    return ERROR_SUCCESS;
}

// Under the file lock: bring the copy up to date, run f, and write the
// result when f says it changed something. Inside a transaction the change
// stays in memory until the transaction ends.
LSTATUS changeHive(const std::function<LSTATUS(Hive&, bool& changed)>& f)
{
    Store& s = store();
    bool changed = false;
    // The lock file must not be taken again here: a second descriptor would wait for the one the
    // transaction already holds.
    if (s.transactionLock >= 0) {
        const LSTATUS status = applyChange(f, changed);
        if (changed) s.transactionDirty = true;
        return status;
    }
    const std::string path = registryPath();
    LSTATUS status = ERROR_SUCCESS;
    const int lock = lockFile(path, status);
    if (lock < 0) return status;
    // Refreshing after the lock is taken is what keeps updates from being lost. A tree read before
    // it could miss another process's change and then overwrite it.
    status = refreshStore(path);
    if (status == ERROR_SUCCESS) status = applyChange(f, changed);
    if (status == ERROR_SUCCESS && changed) {
        FileIdentity now;
        status = saveHive(path, s.hive, s.identity, now);
        if (status == ERROR_SUCCESS)
            s.identity = now;
        else
            s.valid = false;  // read the file again: it still holds the old state
    }
    unlockFile(lock);
    return status;
}

// The handle belongs to the live set until RegCloseKey deletes it. The path given must already be
// folded.
KeyHandle* newHandle(int root, std::vector<std::string> path, REGSAM access)
{
    auto* kh = new KeyHandle;
    kh->root = root;
    kh->path = std::move(path);
    kh->access = (access & 0x02000000) ? KEY_ALL_ACCESS : access;  // MAXIMUM_ALLOWED
    liveHandles().insert(kh);
    return kh;
}

// All the needed bits have to be present, not just one of them: access 1 does not satisfy needed
// 3.
bool allowed(REGSAM access, REGSAM needed) { return (access & needed) == needed; }

// ---- narrow/wide neutral implementations (names in UTF-8) ----

LSTATUS createKey(HKEY hKey, const char* subKey, REGSAM sam, PHKEY result, LPDWORD disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(registryMutex());
    int root = 0;
    std::vector<std::string> base;
    REGSAM access = 0;
    if (!resolveHandle(hKey, root, base, access)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LSTATUS s = splitSubKey(subKey ? subKey : "", parts); s != ERROR_SUCCESS) return s;
    // Depth is counted from the root and not from the handle, to match the limit readKey enforces.
    if (base.size() + parts.size() > static_cast<size_t>(maxDepth)) return ERROR_INVALID_PARAMETER;
    bool created = false;
    LSTATUS status = changeHive([&](Hive& hive, bool& changed) -> LSTATUS {
        Key* k = walk(hive, root, base);
        // The handle's own key has gone, which is reported differently from a missing subkey.
        if (!k) return ERROR_KEY_DELETED;
        for (const std::string& part : parts) {
            const std::string f = foldCase(part);
            auto it = k->subkeys.find(f);
            if (it == k->subkeys.end()) {
                // The right to create is needed only when a level is missing. With all of them
                // present this call acts as an open.
                if (!allowed(access, KEY_CREATE_SUB_KEY) && !created) return ERROR_ACCESS_DENIED;
                auto sub = std::make_unique<Key>();
                sub->name = part;
                it = k->subkeys.emplace(f, std::move(sub)).first;
                // Left unset when the whole path existed, so changeHive writes no file.
                created = changed = true;
            }
            k = it->second.get();
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    std::vector<std::string> full = base;
    for (const std::string& p : parts) full.push_back(foldCase(p));
    *result = reinterpret_cast<HKEY>(newHandle(root, std::move(full), sam));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS openKey(HKEY hKey, const char* subKey, REGSAM sam, PHKEY result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(registryMutex());
    int root = 0;
    std::vector<std::string> base;
    REGSAM access = 0;
    if (!resolveHandle(hKey, root, base, access)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (LSTATUS s = splitSubKey(subKey ? subKey : "", parts); s != ERROR_SUCCESS) return s;
    std::vector<std::string> full = base;
    for (const std::string& p : parts) full.push_back(foldCase(p));
    LSTATUS status = withHive([&](Hive& hive) -> LSTATUS {
        // The base is looked up separately, so a deleted handle key gives ERROR_KEY_DELETED and a
        // missing subkey ERROR_FILE_NOT_FOUND.
        if (!walk(hive, root, base)) return ERROR_KEY_DELETED;
        return walk(hive, root, full) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (status != ERROR_SUCCESS) return status;
    *result = reinterpret_cast<HKEY>(newHandle(root, std::move(full), sam));
    return ERROR_SUCCESS;
}

// Runs f on the handle's key for reading.
LSTATUS inspectKey(HKEY hKey, REGSAM needed, const std::function<LSTATUS(Key&)>& f)
{
    // The mutex is held while f runs, so the Key reference stays valid for it. f must not keep the
    // reference or call back into a function that locks.
    std::lock_guard lock(registryMutex());
    int root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
    if (!resolveHandle(hKey, root, path, access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, needed)) return ERROR_ACCESS_DENIED;
    return withHive([&](Hive& hive) -> LSTATUS {
        Key* k = walk(hive, root, path);
        return k ? f(*k) : ERROR_KEY_DELETED;
    });
}

// Runs f on the handle's key for changing.
LSTATUS changeKey(HKEY hKey, REGSAM needed,
                  const std::function<LSTATUS(Key&, bool&, int root, const std::vector<std::string>&)>& f)
{
    std::lock_guard lock(registryMutex());
    int root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
    if (!resolveHandle(hKey, root, path, access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, needed)) return ERROR_ACCESS_DENIED;
    return changeHive([&](Hive& hive, bool& changed) -> LSTATUS {
        // Looked up inside the change, because the refresh just before it may have replaced the
        // tree.
        Key* k = walk(hive, root, path);
        return k ? f(*k, changed, root, path) : ERROR_KEY_DELETED;
    });
}

LSTATUS setValue(HKEY hKey, const std::string& name, DWORD type, std::vector<BYTE> data)
{
    if (platform::toUtf16(name).size() > maxValueNameUnits) return ERROR_INVALID_PARAMETER;
    return changeKey(hKey, KEY_SET_VALUE, [&](Key& k, bool& changed, int, const std::vector<std::string>&) {
        Value* v = k.findValue(name);
        if (!v) {
            k.values.push_back(Value{name, type, {}});
            // push_back may move the vector's elements, so the pointer is taken afterwards.
            v = &k.values.back();
        }
        // Setting an existing value replaces its type and data but keeps its place and the
        // spelling of its name. It counts as a change even when the content is the same.
        v->type = type;
        v->data = std::move(data);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Copies bytes into a caller's buffer by the query rules.
LSTATUS deliver(const std::vector<BYTE>& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpType) *lpType = type;
    // With no size pointer the caller asks only for the type or for existence. With a size but no
    // buffer it learns the size needed and still gets success.
    if (!lpcbData) return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(bytes.size());
    // For 10 bytes and a buffer of 4 nothing is copied, the size becomes 10, and the caller can
    // retry with enough room.
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Converts stored text to UTF-8 for the narrow calls, so the sizes they report are those of the
// converted text. A stray odd byte is dropped: 5 stored bytes give 2 units.
std::vector<BYTE> narrowData(const Value& v)
{
    if (!isText(v.type)) return v.data;
    std::u16string wide(v.data.size() / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), v.data.data(), wide.size() * 2);
    const std::string narrow = platform::toUtf8(wide);
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

LSTATUS queryValue(HKEY hKey, const std::string& name, bool narrow, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    // A buffer without a size cannot be filled within bounds.
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    return inspectKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        const Value* v = k.findValue(name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        return deliver(narrow ? narrowData(*v) : v->data, v->type, lpType, lpData, lpcbData);
    });
}

LSTATUS deleteValue(HKEY hKey, const std::string& name)
{
    return changeKey(hKey, KEY_SET_VALUE, [&](Key& k, bool& changed, int, const std::vector<std::string>&) {
        const std::string f = foldCase(name);
        auto it = std::find_if(k.values.begin(), k.values.end(), [&](const Value& v) { return foldCase(v.name) == f; });
        if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
        // Later values move down by one, so code that deletes while enumerating has to allow for
        // the shift.
        k.values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Deletes the key below hKey named by subKey ("" = hKey itself); recursive
// deletes subkeys too, keepSelf only empties it.
LSTATUS deleteKey(HKEY hKey, const char* subKey, bool recursive, bool keepSelf)
{
    std::vector<std::string> parts;
    if (LSTATUS s = splitSubKey(subKey ? subKey : "", parts); s != ERROR_SUCCESS) return s;
    const std::vector<std::string> rel = folded(parts);
    return changeKey(hKey, 0, [&](Key& base, bool& changed, int, const std::vector<std::string>& path) -> LSTATUS {
        Key* parent = nullptr;
        Key* target = &base;
        for (const std::string& part : rel) {
            auto it = target->subkeys.find(part);
            if (it == target->subkeys.end()) return ERROR_FILE_NOT_FOUND;
            // The parent is remembered on the way down, because a key is removed from its parent's
            // map. Erasing it there frees the whole subtree.
            parent = target;
            target = it->second.get();
        }
        if (keepSelf) {
            // Emptying a key that is already empty reports no change, so the file is not
            // rewritten.
            changed = !target->values.empty() || !target->subkeys.empty();
            target->values.clear();
            target->subkeys.clear();
            return ERROR_SUCCESS;
        }
        // A plain delete refuses a key that still has subkeys; its values do not stand in the way.
        if (!recursive && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        if (!parent) return path.empty() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
        parent->subkeys.erase(rel.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Deleting the handle's own key needs its parent: reopen relative to it.
LSTATUS deleteSelfOrSub(HKEY hKey, const char* subKey, bool recursive)
{
    std::vector<std::string> parts;
    if (LSTATUS s = splitSubKey(subKey ? subKey : "", parts); s != ERROR_SUCCESS) return s;
    // Handed on before the mutex is taken, since deleteKey locks it itself.
    if (!parts.empty()) return deleteKey(hKey, subKey, recursive, false);
    std::lock_guard lock(registryMutex());
    int root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
    if (!resolveHandle(hKey, root, path, access)) return ERROR_INVALID_HANDLE;
    // An empty path is one of the three roots, which have no parent and cannot be deleted.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    return changeHive([&](Hive& hive, bool& changed) -> LSTATUS {
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Key* parent = walk(hive, root, parentPath);
        // The target is looked up in the refreshed tree, so a key that another process has already
        // removed is reported as deleted.
        Key* target = parent ? walk(hive, root, path) : nullptr;
        if (!target) return ERROR_KEY_DELETED;
        if (!recursive && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(path.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Copies a name into a caller's buffer of *size units (NUL included).
template <typename Char> LSTATUS deliverName(const std::basic_string<Char>& name, Char* buffer, LPDWORD size)
{
    if (!size) return ERROR_INVALID_PARAMETER;
    // For "abc" the buffer needs 4 units: a size of 3 fails with ERROR_MORE_DATA and leaves *size
    // as it was. On success *size becomes 3, without the NUL.
    if (!buffer || *size <= name.size()) {
        if (buffer && *size > 0) buffer[0] = 0;
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Names are stored as UTF-8, so the narrow calls get them unchanged and the wide calls get a
// conversion. The choice is made at compile time from the character size.
template <typename Char> std::basic_string<Char> nameAs(const std::string& utf8)
{
    if constexpr (sizeof(Char) == 1)
        return utf8;
    else
        return platform::toUtf16(utf8);
}

template <typename Char> LSTATUS enumKey(HKEY hKey, DWORD index, Char* name, LPDWORD cchName)
{
    if (!name || !cchName) return ERROR_INVALID_PARAMETER;
    return inspectKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> LSTATUS {
        // Callers count the index up from 0 until this status tells them to stop.
        if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.subkeys.begin();
        // Map iterators move one step at a time, so reaching a high index takes time proportional
        // to it.
        std::advance(it, index);
        return deliverName(nameAs<Char>(it->second->name), name, cchName);
    });
}

template <typename Char>
LSTATUS enumValue(HKEY hKey, DWORD index, Char* name, LPDWORD cchName, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!name || !cchName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return inspectKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k.values[index];
        // The name goes first; when it does not fit, the type and data outputs are left untouched.
        if (LSTATUS s = deliverName(nameAs<Char>(v.name), name, cchName); s != ERROR_SUCCESS) return s;
        return deliver(sizeof(Char) == 1 ? narrowData(v) : v.data, v.type, lpType, lpData, lpcbData);
    });
}

// Reports the sizes a caller needs for its enumeration buffers. Name lengths are in the caller's
// own characters without the NUL, data lengths in bytes.
template <typename Char>
LSTATUS queryInfo(HKEY hKey, Char* lpClass, LPDWORD lpcchClass, LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                  LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                  LPDWORD lpcbSecurityDescriptor)
{
    return inspectKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> LSTATUS {
        // Keys have no class here, so the class text and its lengths come back empty. The security
        // descriptor size is likewise given as 0.
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        size_t maxSub = 0, maxName = 0, maxData = 0;
        for (const auto& [f, sub] : k.subkeys) maxSub = std::max(maxSub, nameAs<Char>(sub->name).size());
        for (const Value& v : k.values) {
            maxName = std::max(maxName, nameAs<Char>(v.name).size());
            // The narrow variant measures the converted text, because that is what its enumeration
            // delivers.
            maxData = std::max(maxData, sizeof(Char) == 1 ? narrowData(v).size() : v.data.size());
        }
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k.subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSub);
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(k.values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
        if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        return ERROR_SUCCESS;
    });
}

// A null name becomes the empty one, which names the key's default value. wideName below follows
// the same rule.
std::string narrowName(LPCSTR s) { return s ? std::string(s) : std::string(); }

std::string wideName(LPCWSTR s) { return s ? platform::toUtf8(s) : std::string(); }

std::vector<BYTE> bytesOf(const BYTE* data, DWORD size)
{
    return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
}

}  // namespace

namespace platform {
// Goes through the public calls, so it must not be called with registryMutex held. out is changed
// only when the read succeeds.
bool readRegistryText(HKEY root, const std::u16string& path, const std::u16string& valueName, std::u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // This first query has no buffer and learns the size. If the value grows before the second
    // one, that returns ERROR_MORE_DATA and the function gives false.
    LSTATUS s = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (s == ERROR_SUCCESS) s = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    // Only the two single-string types are accepted. REG_EXPAND_SZ comes back as stored, with its
    // variables unexpanded.
    if (s != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    out.assign(size / 2, u'\0');
    if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * 2);
    while (!out.empty() && out.back() == u'\0') out.pop_back();
    return true;
}
}  // namespace platform

extern "C" {

PLATFORM_API LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                                            const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return createKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

PLATFORM_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                            const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    const std::string sub = wideName(lpSubKey);
    // The converted text lives in a local until the call returns, so the pointer stays good; a
    // null sub key becomes empty text.
    return createKey(hKey, sub.c_str(), samDesired, phkResult, lpdwDisposition);
}

PLATFORM_API LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return openKey(hKey, lpSubKey, samDesired, phkResult);
}

PLATFORM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    const std::string sub = wideName(lpSubKey);
    return openKey(hKey, sub.c_str(), samDesired, phkResult);
}

PLATFORM_API LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    // Closing a predefined root is accepted and does nothing, since no KeyHandle lies behind it.
    if (rootIndex(hKey) >= 0) return ERROR_SUCCESS;
    std::lock_guard lock(registryMutex());
    auto* kh = reinterpret_cast<KeyHandle*>(hKey);
    // Leaving the live set comes before the object is touched, so a second close of the same
    // handle fails here and does not free it twice.
    if (!hKey || !liveHandles().erase(kh)) return ERROR_INVALID_HANDLE;
    kh->magic = 0;
    delete kh;
    return ERROR_SUCCESS;
}

PLATFORM_API LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                           DWORD cbData)
{
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data = bytesOf(lpData, cbData);
    // Text is widened before it is stored, so both families of calls read the same value: the 2
    // bytes of "ab" become 4. Binary and numeric types pass through as they are.
    if (isText(dwType)) {
        const std::u16string wide =
            platform::toUtf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        data.assign(reinterpret_cast<const BYTE*>(wide.data()),
                    reinterpret_cast<const BYTE*>(wide.data()) + wide.size() * 2);
    }
    return setValue(hKey, narrowName(lpValueName), dwType, std::move(data));
}

PLATFORM_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                           DWORD cbData)
{
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    // The data is already in the stored form, so text needs no conversion here.
    return setValue(hKey, wideName(lpValueName), dwType, bytesOf(lpData, cbData));
}

PLATFORM_API LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                             LPDWORD lpcbData)
{
    return queryValue(hKey, narrowName(lpValueName), true, lpType, lpData, lpcbData);
}

PLATFORM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                             LPDWORD lpcbData)
{
    return queryValue(hKey, wideName(lpValueName), false, lpType, lpData, lpcbData);
}

PLATFORM_API LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return deleteValue(hKey, narrowName(lpValueName));
}

PLATFORM_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return deleteValue(hKey, wideName(lpValueName));
}

PLATFORM_API LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // Null is refused, but an empty string is valid and deletes the key behind the handle.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return deleteSelfOrSub(hKey, lpSubKey, false);
}

PLATFORM_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    const std::string sub = wideName(lpSubKey);
    return deleteSelfOrSub(hKey, sub.c_str(), false);
}

PLATFORM_API LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    // A null sub key empties the handle's key and keeps the key itself; an empty string removes
    // the key along with everything below it.
    if (!lpSubKey) return deleteKey(hKey, "", true, true);
    return deleteSelfOrSub(hKey, lpSubKey, true);
}

PLATFORM_API LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey) return deleteKey(hKey, "", true, true);
    const std::string sub = wideName(lpSubKey);
    return deleteSelfOrSub(hKey, sub.c_str(), true);
}

PLATFORM_API LSTATUS WINAPI SHDeleteKeyA(HKEY hKey, LPCSTR pszSubKey)
{
    // Null is treated like an empty string, so the handle's key itself goes, unlike with
    // RegDeleteTreeA.
    return deleteSelfOrSub(hKey, pszSubKey ? pszSubKey : "", true);
}

PLATFORM_API LSTATUS WINAPI SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey)
{
    const std::string sub = wideName(pszSubKey);
    return deleteSelfOrSub(hKey, sub.c_str(), true);
}

PLATFORM_API LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                                          LPSTR lpClass, LPDWORD lpcchClass, FILETIME*)
{
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    // The class outputs are cleared before the lookup, so they are empty even when the call fails.
    // No write time is delivered.
    if (lpcchClass) *lpcchClass = 0;
    return enumKey<char>(hKey, dwIndex, lpName, lpcchName);
}

PLATFORM_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                                          LPWSTR lpClass, LPDWORD lpcchClass, FILETIME*)
{
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    return enumKey<char16_t>(hKey, dwIndex, lpName, lpcchName);
}

PLATFORM_API LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return enumValue<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

PLATFORM_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return enumValue<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

PLATFORM_API LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                             LPDWORD lpcbSecurityDescriptor, FILETIME*)
{
    return queryInfo<char>(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                           lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor);
}

PLATFORM_API LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                             LPDWORD lpcbSecurityDescriptor, FILETIME*)
{
    return queryInfo<char16_t>(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                               lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor);
}

PLATFORM_API DWORD WINAPI HostRegistryPath(char* buffer, DWORD size)
{
    // Works from the environment alone and does not touch the store, so no lock is needed.
    const std::string path = registryPath();
    if (buffer && size > 0) {
        // One byte is kept for the NUL, so a long path is cut. The return is the full length
        // without it; a result of size or more means the text was truncated.
        const size_t n = std::min<size_t>(path.size(), size - 1);
        std::memcpy(buffer, path.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(path.size());
}

PLATFORM_API DWORD WINAPI HostRegistryError(char* buffer, DWORD size)
{
    // The mutex keeps another thread from replacing the string during the copy. The text is empty
    // again after the next successful refresh.
    std::lock_guard lock(registryMutex());
    const std::string& text = store().lastError;
    if (buffer && size > 0) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(text.size());
}

PLATFORM_API DWORD WINAPI HostRegistryWriteError(char* buffer, DWORD size)
{
    std::lock_guard lock(registryMutex());
    // Outlives later successful reads; it goes back to empty when a save succeeds.
    const std::string& text = store().writeError;
    if (buffer && size > 0) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(text.size());
}

PLATFORM_API LONG WINAPI HostRegistryBeginTransaction(void)
{
    std::lock_guard lock(registryMutex());
    Store& s = store();
    // Transactions do not nest. While one is open, changes from other threads of this process
    // become part of it.
    if (s.transactionLock >= 0) return ERROR_BUSY;
    const std::string path = registryPath();
    LSTATUS status = ERROR_SUCCESS;
    const int fd = lockFile(path, status);
    if (fd < 0) return status;
    // Done with the lock held, so the transaction starts from the latest content and no
    // cooperating writer can alter the file until it ends.
    if (status = refreshStore(path); status != ERROR_SUCCESS) {
        unlockFile(fd);
        return status;
    }
    // Setting this is what switches refreshStore and changeHive to working in memory.
    s.transactionLock = fd;
    s.transactionDirty = false;
    return ERROR_SUCCESS;
}

PLATFORM_API LONG WINAPI HostRegistryEndTransaction(BOOL commit)
{
    std::lock_guard lock(registryMutex());
    Store& s = store();
    if (s.transactionLock < 0) return ERROR_INVALID_FUNCTION;
    LSTATUS status = ERROR_SUCCESS;
    if (s.transactionDirty && commit) {
        FileIdentity now;
        // Uses the path the tree was read from and not the environment, which may have changed
        // since the transaction began.
        status = saveHive(s.path, s.hive, s.identity, now);
        if (status == ERROR_SUCCESS)
            s.identity = now;
        else
            s.valid = false;
    } else if (s.transactionDirty) {
        s.valid = false;  // the file still holds the state before the transaction
    }
    // Released only after the save, so other writers wait until the new file is in place. This
    // happens on failure and rollback as well.
    unlockFile(s.transactionLock);
    s.transactionLock = -1;
    s.transactionDirty = false;
    return status;
}

PLATFORM_API void WINAPI HostRegistryFailChanges(LONG changes, LONG error)
{
    // The error is stored first, so a change that sees the new count also finds the matching code.
    // With changes at 2, two succeed, and the third and later ones fail until this is called
    // again; a negative count turns it off.
    failError.store(error);
    failAfter.store(changes < 0 ? -1 : changes);
}

}  // extern "C"
