// The registry file as an attacker or an unlucky user leaves it: planted
// links, special files, modes, a full disk; the kept copy and transactions.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the file in binary, so the result can be compared byte for byte with an earlier snapshot.
// A path that cannot be opened gives "<missing>" rather than an empty string, which keeps an
// absent file distinct from an empty one.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A zero count becomes an empty string without looking at the buffer, which is uninitialised at
// that point.
std::string registryError()
{
    char text[1024];
    const DWORD n = HostRegistryError(text, sizeof text);
    return n ? std::string(text) : std::string();
}

// Reports the last failed write, which is kept apart from the text behind registryError: a later
// good read empties that one but leaves this one, and a later good write clears it.
std::string writeError()
{
    char text[1024];
    const DWORD n = HostRegistryWriteError(text, sizeof text);
    return n ? std::string(text) : std::string();
}

// Gives each test a folder of its own and points TOVALUNE_REGISTRY at registry.dat inside it, so
// the registry calls work on a file the test can inspect, damage or replace. The file does not
// exist at first; the first successful setText makes it. Forked children inherit the variable and
// so share the file.
class RegistryFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TVL_BINARY_DIR) / "scratch" / "registry-file" / info->name();
        // A run that ended before TearDown may have left files here, which strays would count and
        // the registry calls would read.
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "registry.dat").string();
        const char* old = std::getenv("TOVALUNE_REGISTRY");
        saved = old ? old : "";
        setenv("TOVALUNE_REGISTRY", file.c_str(), 1);
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT may still have a transaction open. FALSE discards
        // it; with none open the call returns ERROR_INVALID_FUNCTION, which does not matter here.
        HostRegistryEndTransaction(FALSE);
        // Injected failures are state of the process, so one left armed would break the next test.
        HostRegistryFailChanges(-1, 0);
        setenv("TOVALUNE_REGISTRY", saved.c_str(), 1);
        std::error_code ignored;
        // Owner rights are added back first, since a folder without them could not be emptied. The
        // error_code overloads keep the cleanup from throwing.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }
    // Creates the key if needed, writes one REG_SZ value and returns the first failure. A refusal
    // can therefore come from either call, and the tests do not tell which. The result of closing
    // the key is not part of the answer.
    static LSTATUS setText(HKEY root, const char* path, const char* name, const char* text)
    {
        HKEY k = nullptr;
        LSTATUS s = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        if (s != ERROR_SUCCESS) return s;
        // The size includes the terminator: "1" is stored as 2 bytes.
        s = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(k);
        return s;
    }
    // Folds each failure into "<missing>": no such key, no such value, another type, a value over
    // 512 bytes or an unreadable file. A test that needs the cause asks registryError afterwards.
    // Opening instead of creating keeps a lookup from changing the registry.
    static std::string text(HKEY root, const char* path, const char* name)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
        char buf[512];
        DWORD size = sizeof buf, type = 0;
        const LSTATUS s = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        if (s != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
        // Drops one stored terminator, so 2 bytes for "1" give a string of length 1. Testing size
        // first keeps an empty value from indexing before the buffer.
        return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
    }
    // Names in the folder other than the file and its lock.
    std::vector<std::string> strays() const
    {
        // Whatever the test itself planted is counted too, so callers either expect that number or
        // plant nothing.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name != "registry.dat" && name != "registry.dat.lock") out.push_back(name);
        }
        return out;
    }

    fs::path dir;
    std::string file;
    std::string saved;
};

// ---- links ----

// A link planted where a fixed temporary name once was is never written
// through, and the change still lands.
TEST_F(RegistryFile, PlantedTemporaryLinkIsNotFollowed)
{
    const std::string victim = (dir / "victim").string();
    {
        std::ofstream(victim) << "secret";
    }
    // All three names lead to the same victim, so one comparison of its content covers them.
    for (const char* planted : {"registry.dat.tmp", "registry.dat.new", "registry.dat~"})
        fs::create_symlink(victim, dir / planted);
    // The first change creates the registry file and the second replaces an existing one, so both
    // ways of writing meet the planted links.
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Links", "v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Links", "v", "2"), ERROR_SUCCESS);
    EXPECT_EQ(slurp(victim), "secret");
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Links", "v"), "2");
    // Moving a planted link into the file's place would also make the read above succeed, so the
    // file's own type is checked.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(strays().size(), 4u) << "a temporary file was left behind";  // victim and the 3 links
}

// A link in the lock file's place is refused rather than created through.
TEST_F(RegistryFile, PlantedLockLinkIsRefused)
{
    // The target does not exist, so the link dangles. An open that creates and follows links would
    // bring the target into being, which is what the check below looks for.
    const fs::path target = dir / "elsewhere";
    fs::create_symlink(target, dir / "registry.dat.lock");
    EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\Lock", "v", "1"), ERROR_CANTWRITE);
    EXPECT_FALSE(fs::exists(target)) << "the lock was created through the link";
    EXPECT_NE(registryError().find("registry.dat.lock"), std::string::npos) << registryError();
    // Without the lock no write is attempted, so the registry file is not created either.
    EXPECT_FALSE(fs::exists(file));
}

// ---- special files ----

struct SpecialCase {
    // Serves as the file name inside the test's folder and as the trace label.
    const char* name;
    // Puts the special file at the path. It runs after the variable has been set to that path, so
    // it may point the variable elsewhere, as "below-a-file" does.
    std::function<void(const std::string& path)> make;
    const char* reason;  // in the error text
};

// Each case puts something other than a usable file where the variable points and expects a prompt
// error from reading, changing and beginning a transaction. A plain blocking open of a FIFO
// without a writer would hang, and reading /dev/zero would never reach an end.
TEST_F(RegistryFile, SpecialFilesAreRefusedWithoutBlocking)
{
    const std::vector<SpecialCase> cases = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
        {"dev-zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"dev-null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, "not a regular file"},
        {"socket",
         [](const std::string& p) {
             // Binding creates the socket's file, which stays after the descriptor is closed.
             // Opening such a file fails with ENXIO, whose text starts with "No such device".
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a short fixed array, so a deep build folder has to fail here instead of
             // overrunning it in the copy.
             ASSERT_LT(p.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, p.c_str());
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(s);
         },
         "No such device"},
        {"too-large",
         [](const std::string& p) {
             {
                 std::ofstream create(p);
             }
             // One byte over the limit: 64 << 20 is 67108864, so the file is 67108865 bytes long.
             fs::resize_file(p, (64u << 20) + 1);  // sparse: takes no room
         },
         "limit of 64 MiB"},
        {"below-a-file",
         [](const std::string& p) {
             // A plain file stands where a folder is needed, so looking up anything below it fails
             // with ENOTDIR.
             std::ofstream(p) << "plain";
             setenv("TOVALUNE_REGISTRY", (p + "/registry.dat").c_str(), 1);
         },
         "Not a directory"},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
        c.make(path);
        // Asks for the path really in use, because "below-a-file" has changed the variable and
        // c.name alone would give the wrong prefix.
        char used[512];
        HostRegistryPath(used, sizeof used);
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), ERROR_CANTREAD);
        const std::string why = registryError();
        // rfind with start 0 can match only at the beginning, so this checks that the message
        // starts with the path.
        EXPECT_EQ(why.rfind(std::string(used) + ": ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // A change or a transaction fails too (with CANTWRITE where not even the
        // lock beside it can be made).
        EXPECT_NE(setText(HKEY_CURRENT_USER, "Software", "v", "1"), ERROR_SUCCESS);
        EXPECT_NE(HostRegistryBeginTransaction(), ERROR_SUCCESS);
        // The begin failed, so there is no transaction to commit.
        EXPECT_EQ(HostRegistryEndTransaction(TRUE), ERROR_INVALID_FUNCTION);
    }
    // A sound file afterwards: the error is gone.
    setenv("TOVALUNE_REGISTRY", file.c_str(), 1);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software", "v", "1"), ERROR_SUCCESS);
    // Only the count is wanted; zero means no error text is held.
    EXPECT_EQ(HostRegistryError(nullptr, 0), 0u);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software", "v"), "1");
}

// Each case overwrites the same file with damaged bytes and expects its own reason. The same path
// is used throughout, so the error must also follow from one damaged content to the next.
TEST_F(RegistryFile, CorruptFilesSayWhatIsWrong)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Corrupt", "v", "1"), ERROR_SUCCESS);
    const std::string good = slurp(file);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string flipped = good;
    // Byte 20 lies beyond the 8-byte header, so the file is still recognised as a registry and
    // fails only on its checksum.
    flipped[20] ^= 0x40;
    std::string truncated = good.substr(0, 8);  // header, no checksum
    const std::vector<Case> cases = {
        {"text", "not a registry", "corrupt registry file (not a registry file)"},
        {"flipped byte", flipped, "corrupt registry file (checksum mismatch)"},
        {"truncated", truncated, "corrupt registry file (not a registry file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream(file, std::ios::binary) << c.bytes;
        }
        EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Corrupt", "v"), "<missing>");
        EXPECT_EQ(registryError(), file + ": " + c.reason);
        // Reading must leave a damaged file as it is, neither repaired nor replaced by an empty
        // registry.
        EXPECT_EQ(slurp(file), c.bytes);
    }
}

// A file whose checksum is right but whose keys are not: the byte where
// reading stopped is named.
TEST_F(RegistryFile, DamagedLayoutNamesTheOffset)
{
    // The 8-byte header comes first. It has to be right, or the file would be turned down before
    // its keys are read.
    std::string bytes = "TVLREG1\n";
    // The explicit length 4 takes exactly these bytes. In either byte order they make a number far
    // larger than the file.
    bytes += std::string("\xff\xff\xff\x7f", 4);  // a root name longer than the file
    // FNV-1a in 32 bits over the header and the body. It must match, or the checksum error would
    // hide the layout error this test is after.
    std::uint32_t h = 2166136261u;
    for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
    // The checksum is appended low byte first and does not cover itself.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(h >> (8 * i));
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    // 8 header bytes and 4 length bytes have been read when the name turns out not to fit, hence
    // 12.
    EXPECT_EQ(registryError(), file + ": corrupt registry file (at byte 12)");
}

// ---- modes ----

TEST_F(RegistryFile, ChangesKeepTheFilesMode)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Mode", "v", "1"), ERROR_SUCCESS);
    // With the common umask of 022 a newly made file would be 0644, so the other modes show that
    // the old file's mode is carried over.
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        // The value is the mode in decimal, 384 for 0600, so each round makes a real change.
        ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Mode", "v", std::to_string(mode).c_str()), ERROR_SUCCESS);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask removes the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Mode", "v"), std::to_string(mode));
    }
}

// Checks that missing write permission bits alone stop a change, with the file's bytes and inode
// compared before and after.
TEST_F(RegistryFile, ReadOnlyFileIsRefusedAndUntouched)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\ReadOnly", "v", "1"), ERROR_SUCCESS);
    for (mode_t mode : {mode_t{0444}, mode_t{0400}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        const std::string before = slurp(file);
        struct stat was {};
        ASSERT_EQ(stat(file.c_str(), &was), 0);
        EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\ReadOnly", "v", "2"), ERROR_ACCESS_DENIED);
        // This key does not exist yet, so the refusal must cover creating a key as well as
        // changing a value.
        EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\Other", "v", "2"), ERROR_ACCESS_DENIED);
        EXPECT_NE(registryError().find("read-only"), std::string::npos) << registryError();
        // Reading, and opening what exists, are no change.
        EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\ReadOnly", "v"), "1");
        EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Other", "v"), "<missing>");
        HKEY k = nullptr;
        // Asking for KEY_ALL_ACCESS is no change in itself; only a call that would alter the
        // registry is refused.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ReadOnly", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        // Nor inside a transaction.
        ASSERT_EQ(HostRegistryBeginTransaction(), ERROR_SUCCESS);
        // The refusal comes at the change and not at the commit, so the transaction holds nothing
        // and its commit below succeeds.
        EXPECT_EQ(setText(HKEY_CURRENT_USER, "Software\\ReadOnly", "v", "3"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\ReadOnly", "v"), "1");
        EXPECT_EQ(HostRegistryEndTransaction(TRUE), ERROR_SUCCESS);
        struct stat now {};
        ASSERT_EQ(stat(file.c_str(), &now), 0);
        // Replacing the file by a rename would give a new inode even with equal bytes, so both are
        // compared.
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(slurp(file), before);
    }
}

// ---- a full disk ----

// The file-size limit makes the write fail as a full disk would; run in a
// child so that the limit cannot touch the test's own output.
TEST_F(RegistryFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Full", "v", "small"), ERROR_SUCCESS);
    const std::string before = slurp(file);
    const pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, whose
        // text is "File too large".
        signal(SIGXFSZ, SIG_IGN);
        // The old content and 64 more bytes fit, while the 4096-byte value below does not. Only
        // the soft limit is lowered.
        rlimit limit{static_cast<rlim_t>(before.size() + 64), RLIM_INFINITY};
        // A failed gtest check in the child would not reach the parent, so each step has its own
        // exit code for the parent to print. _exit also keeps the child from running the parent's
        // cleanup or flushing its copied output buffers.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const std::string big(4096, 'x');
        if (setText(HKEY_CURRENT_USER, "Software\\Full", "v", big.c_str()) != ERROR_CANTWRITE) _exit(11);
        if (registryError().find(": cannot write: File too large") == std::string::npos) _exit(12);
        // The kept copy still holds what the file holds.
        if (text(HKEY_CURRENT_USER, "Software\\Full", "v") != "small") _exit(13);
        // In a transaction the write happens at the commit.
        if (HostRegistryBeginTransaction() != ERROR_SUCCESS) _exit(14);
        // Inside the transaction the value is only held in memory, so the same change that failed
        // above now succeeds.
        if (setText(HKEY_CURRENT_USER, "Software\\Full", "v", big.c_str()) != ERROR_SUCCESS) _exit(15);
        if (HostRegistryEndTransaction(TRUE) != ERROR_CANTWRITE) _exit(16);
        // A failed commit drops the pending changes, so readers are back at the file's content.
        if (text(HKEY_CURRENT_USER, "Software\\Full", "v") != "small") _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " failed";
    EXPECT_EQ(slurp(file), before);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(strays().empty()) << strays().front();
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Full", "v"), "small");
}

// What a host prints after a failed registration names the file and the
// cause, even though the host reads the registry again before it reports.
TEST_F(RegistryFile, FailedWriteSaysWhatFailedAndWhyAfterLaterReads)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Full", "v", "small"), ERROR_SUCCESS);
    // Nothing has failed yet, so there is no text; the write that just succeeded leaves none.
    EXPECT_EQ(writeError(), "");
    const std::string before = slurp(file);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(before.size() + 64), RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const std::string big(4096, 'x');
        const std::string expected = file + ": cannot write: File too large";
        struct Step {
            bool transaction;
        };
        // The same oversized value fails first at the change itself and then at a commit. Both
        // ways must leave the same message.
        const Step steps[] = {{false}, {true}};
        // Codes 20 to 24 belong to the plain change and 30 to 34 to the transaction. For example,
        // 33 means that the read after the failed commit still left an error in registryError.
        int code = 20;
        for (const Step& step : steps) {
            if (step.transaction && HostRegistryBeginTransaction() != ERROR_SUCCESS) _exit(code);
            LONG rc = setText(HKEY_CURRENT_USER, "Software\\Full", "v", big.c_str());
            // The commit's result replaces that of setText, since inside a transaction the write
            // error appears only here.
            if (step.transaction) rc = HostRegistryEndTransaction(TRUE);
            if (rc != ERROR_CANTWRITE) _exit(code + 1);
            // The host's check reads the file, which goes fine.
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) != ERROR_SUCCESS) _exit(code + 2);
            RegCloseKey(key);
            // The good read has cleared the general error, so the cause can now come only from the
            // write error.
            if (!registryError().empty()) _exit(code + 3);
            if (writeError() != expected) _exit(code + 4);
            code += 10;
        }
        // A change that fits is written and the failure is forgotten.
        if (setText(HKEY_CURRENT_USER, "Software\\Full", "w", "1") != ERROR_SUCCESS) _exit(50);
        if (!writeError().empty()) _exit(51);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " failed";
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Full", "w"), "1");
    EXPECT_TRUE(strays().empty()) << strays().front();
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Full", "v"), "small");
}

// ---- the kept copy ----

// Whatever way another writer changes the file, the next call sees it.
TEST_F(RegistryFile, KeptCopyFollowsEveryChangeOnDisk)
{
    // Each step below changes the file in another way and then reads through the same process,
    // whose copy from the step before is out of date by then.
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Kept", "v", "aaaa"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "aaaa");
    // Another process, through the calls.
    const pid_t child = fork();
    // The child works on its own memory, so the parent can learn of "bbbb" only from the file.
    if (child == 0) _exit(setText(HKEY_CURRENT_USER, "Software\\Kept", "v", "bbbb") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "bbbb");
    // A copy of an older file put back in place (a new inode).
    const std::string withB = slurp(file);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Kept", "v", "cccc"), ERROR_SUCCESS);
    const std::string withC = slurp(file);
    // The values have equal lengths on purpose: if the sizes differed, the size alone would reveal
    // the later swaps.
    ASSERT_EQ(withB.size(), withC.size());
    fs::remove(file);
    {
        std::ofstream(file, std::ios::binary) << withB;
    }
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "bbbb");
    // Rewritten in place with the same size at once (same inode, perhaps the
    // same time stamp): the checksum tells.
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << withC;
    }
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "cccc");
    // Removed: an empty registry.
    fs::remove(file);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "<missing>");
    // Another file named by the environment.
    const std::string other = (dir / "other.dat").string();
    // After the removal above the answer was "<missing>", so finding "cccc" again shows that the
    // variable is read anew and the copy is tied to its path.
    setenv("TOVALUNE_REGISTRY", other.c_str(), 1);
    {
        std::ofstream(other, std::ios::binary) << withC;
    }
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Kept", "v"), "cccc");
}

// ---- transactions ----

TEST_F(RegistryFile, TransactionCommitsAllAtOnceOrNothing)
{
    // The file's bytes are taken before the transaction and compared at each stage: unchanged
    // while it is open, unchanged after a discard, different after a commit.
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Txn", "base", "0"), ERROR_SUCCESS);
    const std::string before = slurp(file);

    ASSERT_EQ(HostRegistryBeginTransaction(), ERROR_SUCCESS);
    // Transactions do not nest. The refused second begin leaves the first one open, as the changes
    // below show.
    EXPECT_EQ(HostRegistryBeginTransaction(), ERROR_BUSY);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Txn", "a", "1"), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, "CLSID\\{X}", "b", "2"), ERROR_SUCCESS);
    // Deletes the stored "base" and the pending "a" together. The next call makes the key again,
    // so only "c" is visible in it.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Txn"), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Txn", "c", "3"), ERROR_SUCCESS);
    // The calls see the changes; the file does not have them yet.
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Txn", "c"), "3");
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Txn", "base"), "<missing>");
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(HostRegistryEndTransaction(FALSE), ERROR_SUCCESS);
    // The discard already ended the transaction, so a second end has nothing to act on.
    EXPECT_EQ(HostRegistryEndTransaction(FALSE), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Txn", "base"), "0");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\{X}", "b"), "<missing>");

    ASSERT_EQ(HostRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Txn", "a", "1"), ERROR_SUCCESS);
    // The two values lie under different roots, and one commit must write both.
    ASSERT_EQ(setText(HKEY_CLASSES_ROOT, "CLSID\\{X}", "b", "2"), ERROR_SUCCESS);
    EXPECT_EQ(HostRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_NE(slurp(file), before);
    EXPECT_TRUE(strays().empty());
    // A fresh process reads what was committed.
    const pid_t child = fork();
    if (child == 0)
        _exit(text(HKEY_CURRENT_USER, "Software\\Txn", "a") == "1" &&
                      text(HKEY_CLASSES_ROOT, "CLSID\\{X}", "b") == "2" &&
                      text(HKEY_CURRENT_USER, "Software\\Txn", "base") == "0"
                  ? 0
                  : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another process's change waits for the transaction and is not lost.
TEST_F(RegistryFile, TransactionHoldsOffOtherWriters)
{
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Hold", "base", "0"), ERROR_SUCCESS);
    ASSERT_EQ(HostRegistryBeginTransaction(), ERROR_SUCCESS);
    // The child sends one byte just before its change, so the parent's wait does not start before
    // the child is running.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        (void)!write(ready[1], "x", 1);
        _exit(setText(HKEY_CURRENT_USER, "Software\\Hold", "other", "9") == ERROR_SUCCESS ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking for good.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(setText(HKEY_CURRENT_USER, "Software\\Hold", "mine", "1"), ERROR_SUCCESS);
    // The child is blocked on the lock: it cannot have finished.
    int status = 0;
    // Gives the child 100 ms to reach the lock. If the lock did not hold, the child would most
    // likely have finished by then.
    usleep(100 * 1000);
    // With WNOHANG, 0 means that the child exists but has not exited yet.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "a writer ran inside the transaction";
    EXPECT_EQ(HostRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Hold", "mine"), "1");
    // All three values survive only if the child applies its change to the committed content and
    // not to the copy it inherited at the fork, which lacks "mine".
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Hold", "other"), "9");
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Hold", "base"), "0");
}

// An injected failure inside a transaction undoes only that change.
TEST_F(RegistryFile, InjectedFailureInsideATransactionUndoesThatChange)
{
    ASSERT_EQ(HostRegistryBeginTransaction(), ERROR_SUCCESS);
    HKEY k = nullptr;
    // The key is created before the failure is armed, so the creation does not use up the one
    // change allowed below.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Inject", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    // Lets one more change through and makes the next fail with ERROR_CANTWRITE, so "first"
    // succeeds and "second" does not.
    HostRegistryFailChanges(1, ERROR_CANTWRITE);
    EXPECT_EQ(RegSetValueExA(k, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, "second", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2), ERROR_CANTWRITE);
    RegCloseKey(k);
    // Disarmed before the commit, so that the commit itself is not made to fail.
    HostRegistryFailChanges(-1, 0);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Inject", "second"), "<missing>");
    // The undone change does not spoil the transaction: the commit succeeds and keeps "first".
    EXPECT_EQ(HostRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Inject", "first"), "1");
    EXPECT_EQ(text(HKEY_CURRENT_USER, "Software\\Inject", "second"), "<missing>");
}

}  // namespace
