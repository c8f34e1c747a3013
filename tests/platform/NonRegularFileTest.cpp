// Files that are not regular files, as readers meet them: a FIFO, a folder,
// a device, a socket. Opening one to read and loading one as a module fail at
// once instead of blocking or reading without end.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Pairs a label for the failure trace with a function that makes the file in the test's folder.
// The function returns the path because /dev/zero is used where it stands, outside that folder.
struct Special {
    const char* name;
    std::function<std::string(const fs::path& dir)> make;  // returns the path
};

std::vector<Special> specials()
{
    return {
        {"fifo",
         [](const fs::path& d) {
             const std::string p = (d / "fifo.bmp").string();
             EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
             return p;
         }},
        {"folder",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.spi");
             return (d / "folder.spi").string();
         }},
        {"dev-zero", [](const fs::path&) { return std::string("/dev/zero"); }},
        {"link-to-dev-zero",
         [](const fs::path& d) {
             // The name ends in .dll and the link itself lies in an ordinary folder, but an open
             // follows it to the device, so the refusal has to depend on the target.
             fs::create_symlink("/dev/zero", d / "zero.dll");
             return (d / "zero.dll").string();
         }},
        {"socket",
         [](const fs::path& d) {
             const std::string p = (d / "socket.dll").string();
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // Closing the descriptor does not remove the name that bind made, so the socket file
             // is still there for the test to open.
             close(s);
             return p;
         }},
    };
}

class SpecialFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TVL_BINARY_DIR) / "scratch" / "special" / info->name();
        // Leftovers of an aborted run would make mkfifo and bind fail, since both refuse a name
        // that exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SpecialFiles, OpeningToReadFailsAtOnce)
{
    for (const Special& s : specials()) {
        SCOPED_TRACE(s.name);
        const std::string path = s.make(dir);
        // OPEN_ALWAYS would create a missing file, but here the path exists, so both dispositions
        // must refuse. No process has the FIFO open for writing, so a plain blocking open for
        // reading would hang the test.
        for (DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{OPEN_ALWAYS}}) {
            // Cleared first, so that the nonzero code checked below must have been set after this
            // point.
            SetLastError(0);
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            EXPECT_NE(GetLastError(), 0u);
        }
        // Asking about it never blocks either.
        EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(SpecialFiles, LoadingAsAModuleIsABadFormat)
{
    for (const Special& s : specials()) {
        SCOPED_TRACE(s.name);
        const std::string path = s.make(dir);
        SetLastError(0);
        // Reading /dev/zero has no end, so a loader that took in the whole file before checking
        // its format would not return.
        EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    }
}

// Regular files still open and read as before, and a device can be written.
TEST_F(SpecialFiles, RegularFilesAndWrittenDevicesStillOpen)
{
    const std::string path = (dir / "plain.bin").string();
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is opened below.
        std::ofstream(path, std::ios::binary) << "abc";
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD got = 0;
    // Eight bytes are asked for and the file has three, so a short read is a success with got at
    // 3. The zeroed rest of the buffer ends the string for the comparison.
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(CloseHandle(h));

    h = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(CloseHandle(h));
    // A FIFO nobody reads is not waited for when written either.
    const std::string fifo = (dir / "out.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A blocking open for writing would wait for a reader; the call has to return with a failure
    // instead.
    EXPECT_EQ(CreateFileA(fifo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

}  // namespace
