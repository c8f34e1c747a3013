// The wide (UTF-16) file calls name the same files as the narrow ones,
// which are UTF-8 here: folders and files outside ASCII, and what each call
// says for a folder, a pipe and a missing name.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// With -1 as the length the conversion counts the terminator too, so "abc" gives 4 units and a
// string of 3. A failed conversion, or one longer than the buffer, gives an empty string.
std::u16string Wide(const std::string& utf8)
{
    WCHAR buffer[2048];
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer, 2048);
    return units > 0 ? std::u16string(buffer, static_cast<size_t>(units - 1)) : std::u16string();
}

// Runs once for each folder name of the list below, in a scratch folder of its own holding a
// 3-byte file, a subfolder and a named pipe.
class WidePath : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override
    {
        dir = fs::path(TVL_BINARY_DIR) / "scratch" / "wide" / GetParam();
        // Clears what an interrupted run may have left; mkfifo would fail on a pipe that already
        // exists.
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        // The stream is a temporary, closed at the end of the statement, so the bytes are written
        // before a test reads them.
        std::ofstream(dir / "data.dig") << "abc";
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        folder = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string folder;
};

TEST_P(WidePath, FileCallsNameTheSameFiles)
{
    const std::u16string file = Wide(folder + "\\data.dig");  // either separator
    struct Case {
        std::string name;
        DWORD attributes;  // INVALID_FILE_ATTRIBUTES: missing
    };
    const Case cases[] = {
        {"/data.dig", FILE_ATTRIBUTE_NORMAL},
        {"/sub", FILE_ATTRIBUTE_DIRECTORY},
        {"/pipe", FILE_ATTRIBUTE_DEVICE},
        {"/missing", INVALID_FILE_ATTRIBUTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wide call is held against the fixed value and then against the narrow call, so both
        // being wrong in the same way would still show.
        EXPECT_EQ(GetFileAttributesW(Wide(folder + c.name).c_str()), c.attributes);
        EXPECT_EQ(GetFileAttributesW(Wide(folder + c.name).c_str()), GetFileAttributesA((folder + c.name).c_str()));
    }
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);

    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Four zeroed chars for a read of three: the last one stays as the terminator EXPECT_STREQ
    // needs.
    char text[4] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, text, 3, &got, nullptr));
    EXPECT_STREQ(text, "abc");
    CloseHandle(h);
    // A pipe is never opened for reading (nothing would ever answer).
    EXPECT_EQ(CreateFileW(Wide(folder + "/pipe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    FILE* f = _wfopen(file.c_str(), u"rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'a');
    std::fclose(f);
    EXPECT_EQ(_wfopen(Wide(folder + "/missing").c_str(), u"rb"), nullptr);

    WCHAR full[1024];
    WCHAR* part = nullptr;
    const DWORD n = GetFullPathNameW(file.c_str(), 1024, full, &part);
    // The length returned leaves out the terminator, and the backslash in the name comes back as a
    // forward slash.
    EXPECT_EQ(std::u16string(full, n), Wide(folder + "/data.dig"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(part), u"data.dig");
    // When the buffer is too small the result counts the terminator as well, hence n + 1 against
    // the n of the call that fitted.
    EXPECT_EQ(GetFullPathNameW(file.c_str(), 4, full, nullptr), n + 1);  // the size needed

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::set<std::u16string> names;
    // FindFirstFileW has already filled in the first match, so it is stored before the next one is
    // asked for.
    do names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    // Looks for the three names rather than comparing the whole set, so further entries such as
    // "." and ".." do no harm.
    EXPECT_TRUE(names.count(u"data.dig") && names.count(u"sub") && names.count(u"pipe"));
    EXPECT_EQ(FindFirstFileW(Wide(folder + "\\*.spi").c_str(), &found), INVALID_HANDLE_VALUE);

    // The runtime's status, permissions, rename over a file and remove.
    struct _stat st {};
    ASSERT_EQ(_wstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, static_cast<unsigned>(_S_IFREG));
    EXPECT_EQ(st.st_size, 3);
    ASSERT_EQ(_wstat(Wide(folder + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, static_cast<unsigned>(_S_IFDIR));
    EXPECT_EQ(_wstat(Wide(folder + "/missing").c_str(), &st), -1);
    ASSERT_EQ(_wchmod(file.c_str(), 0600), 0);
    ASSERT_EQ(_wstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ofstream(dir / "other") << "xy";
    // The target exists with 3 bytes and the source has 2, so the size read afterwards tells
    // whether the file was really replaced.
    ASSERT_EQ(_wrename(Wide(folder + "/other").c_str(), file.c_str()), 0);
    ASSERT_EQ(_wstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(_wremove(file.c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The last name is split before "ber" because a hex escape takes in every hex digit that follows,
// and b and e are such digits. The lambda names the cases by index, as test names may not hold
// spaces or other such characters.
INSTANTIATE_TEST_SUITE_P(Folders, WidePath,
                         ::testing::Values("plain", "\xE9\x9F\xB3\xE6\xA5\xBD w32",
                                           "\xC3\x9C"
                                           "ber \xF0\x9F\x8E\xB5"),
                         [](const auto& info) { return "folder" + std::to_string(info.index); });

// The module's own name in UTF-16: whole, or cut as the narrow call cuts it.
TEST(WideModuleName, GetModuleFileNameWMatchesTheNarrowName)
{
    char narrow[4096];
    const DWORD bytes = GetModuleFileNameA(nullptr, narrow, sizeof narrow);
    ASSERT_GT(bytes, 0u);
    const std::u16string expected = Wide(std::string(narrow, bytes));
    WCHAR wide[4096];
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 4096), expected.size());
    EXPECT_EQ(std::u16string(wide), expected);
    // Room for 5 units holds 4 of the name and the terminator. A cut name returns the buffer size,
    // not the length stored, so the result alone does not say how long the text is.
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(wide), expected.substr(0, 4));
    // With no room at all nothing is written and the result is 0, even though the buffer is null.
    EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(LoadLibraryW(u"/nowhere/\u97F3.so"), nullptr);
}

}  // namespace
