// The platform's local memory and file services the image library and the
// plug-ins rely on.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "tests/support/ScratchFiles.h"

using namespace testutil;

TEST(LocalMemory, MovableBlocksCountLocks)
{
    HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LocalSize(h), 64u);
    auto* p = static_cast<BYTE*>(LocalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(LocalLock(h), p);
    // The low bits of the flags hold the lock count, here 2 after two locks.
    EXPECT_EQ(LocalFlags(h) & LMEM_LOCKCOUNT, 2u);
    EXPECT_TRUE(LocalUnlock(h));   // still locked once
    // FALSE is also the answer to a successful last unlock, so only the last error tells it from a
    // failure: NO_ERROR here, ERROR_NOT_LOCKED on the next call.
    EXPECT_FALSE(LocalUnlock(h));  // now unlocked
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(LocalUnlock(h));  // not locked at all
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    HLOCAL bigger = LocalReAlloc(h, 128, LMEM_MOVEABLE | LMEM_ZEROINIT);
    EXPECT_EQ(bigger, h);  // a movable handle stays
    EXPECT_EQ(LocalSize(h), 128u);
    // Locked anew because the data may have moved even though the handle did not. Byte 100 lies in
    // the added part, 64 to 127, which LMEM_ZEROINIT must clear as well.
    p = static_cast<BYTE*>(LocalLock(h));
    EXPECT_EQ(p[100], 0);
    LocalUnlock(h);
    EXPECT_EQ(LocalFree(h), nullptr);
    // A freed or foreign handle is refused, not used.
    int local = 0;
    // LocalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(LocalFree(h), h);
    EXPECT_EQ(LocalLock(h), nullptr);
    EXPECT_EQ(LocalSize(&local), 0u);
    EXPECT_EQ(LocalFlags(&local), LMEM_INVALID_HANDLE);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LocalMemory, FixedBlocksAreTheirAddress)
{
    HLOCAL h = LocalAlloc(LPTR, 16);
    ASSERT_NE(h, nullptr);
    // For a fixed block the handle is the data pointer, so locking returns the same value.
    EXPECT_EQ(LocalLock(h), h);
    EXPECT_EQ(LocalHandle(h), h);
    EXPECT_EQ(static_cast<BYTE*>(h)[15], 0);
    // A failed reallocation leaves the old block valid, and the next call goes on using it.
    EXPECT_EQ(LocalReAlloc(h, 64, 0), nullptr);  // a fixed block may not move without leave
    EXPECT_EQ(LocalReAlloc(h, 8, 0), h);         // shrinking stays in place
    // LMEM_MOVEABLE permits the block to move here; from now on only the returned handle may be
    // used or freed.
    HLOCAL moved = LocalReAlloc(h, 4096, LMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(LocalSize(moved), 4096u);
    EXPECT_EQ(LocalFree(moved), nullptr);
    // An empty movable block exists but cannot be locked.
    HLOCAL empty = LocalAlloc(LMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LocalLock(empty), nullptr);
    EXPECT_EQ(LocalFree(empty), nullptr);
}

TEST(Files, HandlesReadSeekAndFitTheLowWord)
{
    ScratchDir dir;
    // The short forms of WriteFile and ReadFile are the test support's helpers; the platform calls
    // of the same names take five arguments.
    WriteFile(dir.File("f.bin"), Bytes{10, 11, 12, 13, 14, 15});
    const std::string windowsStyle = dir.path + "\\f.bin";
    HANDLE h = CreateFileA(windowsStyle.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle's value must fit into 16 bits.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(h) >> 16, 0u);
    // The file has six bytes: from offset 2, three bytes are read and the position becomes 5. The
    // next read asks for 8 and gets the one byte left, and the one after that succeeds with 0.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    BYTE buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, buffer, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[0], 12);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);
    EXPECT_TRUE(ReadFile(h, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 1u);
    EXPECT_TRUE(ReadFile(h, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);  // end of file
    // Starts at 7 so that the zero written for the high half can be seen.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 6u);
    EXPECT_EQ(high, 0u);
    // The position is 6, so going back 100 would end before the start of the file and is refused.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_FALSE(ReadFile(h, buffer, 1, &read, nullptr));
    EXPECT_EQ(CreateFileA(dir.File("none").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA(dir.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // Writing through a handle.
    HANDLE w = CreateFileA(dir.File("w.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(w, "abc", 3, &written, nullptr));
    // Closed first, so that the helper reads the finished file.
    EXPECT_TRUE(CloseHandle(w));
    EXPECT_EQ(ReadFile(dir.File("w.bin")), (Bytes{'a', 'b', 'c'}));
}

TEST(Files, SearchMatchesWithoutCaseInNameOrder)
{
    ScratchDir dir;
    // Only the first three match: d.spix goes on after the extension and the last name has no dot.
    // b.spi is written before A.SPI, so the expected order is not that of creation.
    for (const char* name : {"b.spi", "A.SPI", "c.Spi", "d.spix", "e.txt", "spi"}) WriteFile(dir.File(name), Bytes{1});
    std::filesystem::create_directory(dir.File("sub.spi"));
    WIN32_FIND_DATAA data;
    const std::string pattern = dir.path + "\\*.spi";
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstFileA already delivers the first match, so the list starts with it and the loop
    // adds the rest.
    std::vector<std::string> names{data.cFileName};
    while (FindNextFileA(search, &data)) names.emplace_back(data.cFileName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(names, (std::vector<std::string>{"A.SPI", "b.spi", "c.Spi", "sub.spi"}));
    EXPECT_EQ(FindFirstFileA((dir.path + "/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder is reported differently from a folder without matches.
    EXPECT_EQ(FindFirstFileA((dir.path + "/missing/*.spi").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE one = FindFirstFileA((dir.path + "/?.txt").c_str(), &data);
    ASSERT_NE(one, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "e.txt");
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_TRUE(FindClose(one));
    EXPECT_FALSE(FindClose(one));
}

TEST(Files, PathsAttributesAndCase)
{
    ScratchDir dir;
    WriteFile(dir.File("x.bin"), Bytes{1});
    char full[MAX_PATH];
    LPSTR part = nullptr;
    // The folder sub is never created here, so the dots have to be resolved from the text alone.
    const std::string messy = dir.path + "\\.\\sub\\..\\x.bin";
    const DWORD n = GetFullPathNameA(messy.c_str(), MAX_PATH, full, &part);
    EXPECT_EQ(std::string(full), dir.File("x.bin"));
    EXPECT_EQ(n, std::strlen(full));
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "x.bin");
    char tiny[4];
    // With too small a buffer the result is the size needed, terminator included, hence one more
    // than the length returned on success.
    EXPECT_EQ(GetFullPathNameA(messy.c_str(), sizeof tiny, tiny, nullptr), n + 1);

    EXPECT_EQ(GetFileAttributesA(dir.File("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GetFileAttributesA(dir.path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(GetFileAttributesA((dir.path + "\\x.bin").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    char text[] = "ab.Jpeg";
    EXPECT_EQ(CharUpperA(text), text);
    EXPECT_STREQ(text, "AB.JPEG");

    char drive[_MAX_DRIVE], folder[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    // Either slash separates folders and stays with the folder part; only the last dot starts the
    // extension.
    _splitpath("c:\\data\\pics/name.tar.gz", drive, folder, fname, ext);
    EXPECT_STREQ(drive, "c:");
    EXPECT_STREQ(folder, "\\data\\pics/");
    EXPECT_STREQ(fname, "name.tar");
    EXPECT_STREQ(ext, ".gz");
    // Parts passed as null are skipped.
    _splitpath("/x/noext", nullptr, nullptr, fname, ext);
    EXPECT_STREQ(fname, "noext");
    EXPECT_STREQ(ext, "");
    char joined[_MAX_PATH];
    // The missing backslash after the folder and the dot before the extension are added.
    _makepath(joined, nullptr, "dir", "f", "bmp");
    EXPECT_STREQ(joined, "dir\\f.bmp");

    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_GE(t.wYear, 2020);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
}
