// The registry against a real scratch file: persistence, error codes, a
// writer killed mid-change, and two writer processes at once.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test works on a registry file of its own: the environment variable names a path inside a
// scratch directory that is emptied before the test and removed after it. Processes forked by a
// test inherit the variable and so reach the same file. The directory starts without a file, so
// the first successful change has to make one.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Naming the directory after the running test keeps tests that run at the same time in
        // separate processes off each other's files.
        dir = fs::path(TVL_BINARY_DIR) / "scratch" / "registry" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "registry.dat").string();
        const char* old = std::getenv("TOVALUNE_REGISTRY");
        // Copied at once, because the pointer from getenv need not survive the setenv below.
        saved = old ? old : "";
        setenv("TOVALUNE_REGISTRY", file.c_str(), 1);
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave an injected failure armed; this keeps it
        // from reaching the next test.
        HostRegistryFailChanges(-1, 0);
        setenv("TOVALUNE_REGISTRY", saved.c_str(), 1);
        fs::remove_all(dir);
    }

    // The caller owns the returned handle and closes it. A failure is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value, so the test goes on with whatever
    // k then holds.
    HKEY create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr), ERROR_SUCCESS) << path;
        return k;
    }
    // The stored length counts the terminating NUL: "a longer text" has 13 letters and is stored
    // as 14 bytes, a number the size checks below rely on.
    static LSTATUS setText(HKEY k, const char* name, const char* text)
    {
        return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1));
    }
    // Gives "<missing>" for every failure alike: no such value, a type other than REG_SZ, no read
    // access, or a text that does not fit 512 bytes. Use the call itself where the error code
    // matters.
    static std::string text(HKEY k, const char* name)
    {
        char buf[512];
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return "<missing>";
        // Drops one trailing NUL if there is one. Testing size first keeps an empty value from
        // reading the byte before the buffer.
        return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
    }
    // Any failure to open counts as absent, a missing read right or an unreadable file included.
    static bool exists(HKEY root, const char* path)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }

    fs::path dir;
    std::string file;
    std::string saved;
};

// Writes through both the A and the W calls, then reads each value back from a second process and
// from this one, partly through the other form and in other letter case.
TEST_F(Registry, ValuesPersistInTheFileAndReadBackInBothForms)
{
    DWORD disposition = 0;
    HKEY k = nullptr;
    // One call makes all three levels; the disposition speaks of the last. That CLSID itself was
    // made on the way is shown at the end of the test, where it is found as an existing key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ABC}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const char16_t path[] = u"/opt/x/Tovalune_Download.dll";
    // A null name means the key's default value. The size is in bytes and includes the two-byte
    // terminator.
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), ERROR_SUCCESS);
    EXPECT_EQ(setText(k, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    const DWORD number = 0x12345678;
    EXPECT_EQ(RegSetValueExA(k, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 2, 0xFF};
    EXPECT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // The literal has two written NULs and the implicit one, so sizeof is 3 + 1 + 3 + 1 + 1 = 9:
    // two strings and the empty one that ends a REG_MULTI_SZ list.
    const char multi[] = "one\0two\0";
    EXPECT_EQ(RegSetValueExA(k, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
              ERROR_SUCCESS);
    // "テスト" in UTF-8, stored as UTF-16.
    EXPECT_EQ(setText(k, "Japanese", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(file));

    // Another process sees every value.
    const pid_t child = fork();
    // A failed EXPECT in the child would be recorded only in the child's memory, so the result
    // travels back as the exit code. _exit also skips the exit handlers and stream buffers copied
    // from the parent.
    if (child == 0) {
        HKEY r = nullptr;
        // Both path and value names are looked up in a different case from the one they were
        // created with.
        bool ok = RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid\\{abc}\\INPROCSERVER32", 0, KEY_READ, &r) == 0;
        // The empty name reaches the same default value that was set through a null name.
        ok = ok && text(r, "") == "/opt/x/Tovalune_Download.dll" && text(r, "threadingmodel") == "Apartment";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}\\InprocServer32", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(text(k, nullptr), "/opt/x/Tovalune_Download.dll");
    char16_t wide[64];
    DWORD size = sizeof wide, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    // The W form counts bytes of UTF-16: nine letters and the NUL are 10 units, 20 bytes, although
    // the value was set as 10 bytes through the A form.
    EXPECT_EQ(size, sizeof(u"Apartment"));
    EXPECT_EQ(std::u16string(wide), u"Apartment");
    DWORD got = 0;
    // The size goes in as the buffer's capacity and comes out as the length of the data, so it has
    // to be set again before every query.
    size = sizeof got;
    ASSERT_EQ(RegQueryValueExA(k, "NUMBER", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(got, number);
    BYTE blobOut[8];
    size = sizeof blobOut;
    ASSERT_EQ(RegQueryValueExA(k, "Blob", nullptr, &type, blobOut, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(blob, blobOut, sizeof blob), 0);
    char multiOut[16];
    size = sizeof multiOut;
    ASSERT_EQ(RegQueryValueExA(k, "Multi", nullptr, &type, reinterpret_cast<BYTE*>(multiOut), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Compared with explicit lengths, since a plain C string comparison would stop after "one".
    EXPECT_EQ(std::string(multiOut, size), std::string(multi, sizeof multi));
    size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(k, u"Japanese", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"テスト");
    RegCloseKey(k);

    // Opening an existing key reports so.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);
}

TEST_F(Registry, EveryCallReportsItsErrors)
{
    // k stays open to the end of the test. Its one subkey, Child, is what later makes the plain
    // delete refuse and gives the enumeration its single entry.
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
    HKEY sub = create(k, "Child");
    RegCloseKey(sub);
    HKEY out = nullptr;

    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\Leading", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_BAD_PATHNAME);
    // One more than the longest key name accepted, which is 255.
    const std::string longName(256, 'n');
    EXPECT_EQ(RegCreateKeyExA(k, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);

    // Values.
    EXPECT_EQ(setText(k, "Name", "a longer text"), ERROR_SUCCESS);
    char small[4];
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    // A buffer that is too small still learns the size needed: 13 letters and the NUL.
    EXPECT_EQ(size, 14u);
    size = 0;
    // A null buffer with a size pointer is a question about the size alone and succeeds even
    // though size is 0.
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    // The reverse, a buffer without a size pointer, is refused because nothing says how large the
    // buffer is.
    EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(k, "Nope", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(k, "Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    // Access masks.
    HKEY readOnly = nullptr;
    // A null subkey name opens the same key again. The access mask belongs to the handle, so k
    // keeps its full rights while readOnly has only those of KEY_READ.
    ASSERT_EQ(RegOpenKeyExA(k, nullptr, 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(setText(readOnly, "Name", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly, "Name"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_ACCESS_DENIED);
    HKEY writeOnly = nullptr;
    // An empty name reopens the key just as a null one does, here with the right to set values but
    // not to query them.
    ASSERT_EQ(RegOpenKeyExA(k, "", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(writeOnly, "Name", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);

    // Keys.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyA(k, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // a root
    EXPECT_EQ(RegDeleteKeyA(k, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteTreeA(k, "Missing"), ERROR_FILE_NOT_FOUND);
    char name[8];
    DWORD length = sizeof name;
    // Child is index 0, so index 1 is already past the end.
    EXPECT_EQ(RegEnumKeyExA(k, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // "Child" needs five characters and a NUL; three are too few, and that is reported differently
    // from the end of the list.
    length = 3;
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(k, 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A handle whose key was deleted.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
    EXPECT_EQ(setText(k, "Name", "x"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(readOnly, "Name", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    RegCloseKey(readOnly);
    RegCloseKey(k);
}

TEST_F(Registry, DeletesAndEnumerations)
{
    HKEY k = create(HKEY_CLASSES_ROOT, "Tree");
    // The last path makes three keys, but only c is a direct child of Tree, so the enumeration and
    // the count below expect three subkeys and not five.
    for (const char* p : {"b", "A", "c\\deep\\deeper"}) RegCloseKey(create(k, p));
    EXPECT_EQ(setText(k, "zeta", "1"), ERROR_SUCCESS);
    EXPECT_EQ(setText(k, "Alpha", "2"), ERROR_SUCCESS);
    EXPECT_EQ(setText(k, "ZETA", "3"), ERROR_SUCCESS);  // same value, case-insensitive

    // Subkeys in name order, values in the order first set, names as created.
    std::vector<std::string> keys, values;
    char name[32];
    for (DWORD i = 0;; ++i) {
        // In: room in characters. Out: length of the name without its NUL. It must be reset each
        // round, or a short name would shrink the room for the next one.
        DWORD length = sizeof name;
        // Any error ends the loop, not just the end of the list; a list cut short this way shows
        // up in the comparison below.
        if (RegEnumKeyExA(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        keys.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumValueA(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        values.emplace_back(name, length);
    }
    // They were created as b, A, c, so this order can only come from sorting.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "c"}));
    // Setting ZETA replaced the data of zeta but kept its place in the list and its first
    // spelling.
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha"}));
    EXPECT_EQ(text(k, "Zeta"), "3");
    DWORD subKeys = 0, valueCount = 0, maxSub = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(valueCount, 2u);
    // Name lengths leave out the NUL, so "A" counts 1 and "Alpha" 5. Data lengths include it, so
    // one digit counts 2 bytes in the A form.
    EXPECT_EQ(maxSub, 1u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 2u);

    // Plain delete of a leaf, then of a key whose only subkey is gone.
    EXPECT_EQ(RegDeleteKeyA(k, "c\\deep\\deeper"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(k, "c\\deep"), ERROR_SUCCESS);
    EXPECT_TRUE(exists(k, "c"));
    // The recursive deletes.
    RegCloseKey(create(k, "c\\x\\y"));
    // Unlike the null-name call to RegDeleteTreeA below, this removes the named key together with
    // everything under it.
    EXPECT_EQ(SHDeleteKeyA(k, "c"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(k, "c"));
    EXPECT_EQ(RegDeleteTreeA(k, nullptr), ERROR_SUCCESS);  // empties, keeps the key
    EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, "Tree"));
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys + valueCount, 0u);
    // Deleting the handle's own key through an empty name.
    EXPECT_EQ(RegDeleteKeyA(k, ""), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, "Tree"));
    RegCloseKey(k);
}

TEST_F(Registry, CorruptFileIsReportedAndLeftAlone)
{
    {
        // The inner block closes the stream, so the text has reached the file before the first
        // registry call reads it.
        std::ofstream out(file, std::ios::binary);
        out << "not a registry";
    }
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    // Creating a key must fail as well: starting over with an empty registry would destroy
    // whatever the file held.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_REGISTRY_CORRUPT);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a registry");
}

// A registry file written by hand in the stored layout, so that a test can
// hold names the calls themselves would never store.
struct FileKey {
    // UTF-8 bytes. The length written to the file counts bytes, while the limits on names count
    // UTF-16 units.
    std::string name;
    std::vector<std::string> values;  // REG_SZ "x" each
    // A vector of the type still being defined is permitted since C++17, which lets a test spell
    // out a whole tree as nested braces.
    std::vector<FileKey> subkeys;
};

void put32(std::string& out, std::uint32_t v)
{
    // Lowest byte first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

void putKey(std::string& out, const FileKey& k)
{
    // A key is its name, its values and then its subkeys, each led by a 32-bit length or count. A
    // value is name, type and data in the same manner. The empty key is thus three zero numbers,
    // 12 bytes.
    put32(out, static_cast<std::uint32_t>(k.name.size()));
    out += k.name;
    put32(out, static_cast<std::uint32_t>(k.values.size()));
    for (const std::string& v : k.values) {
        put32(out, static_cast<std::uint32_t>(v.size()));
        out += v;
        put32(out, REG_SZ);
        put32(out, 4);
        // The explicit length keeps the three NULs, which a plain C string would lose. The four
        // bytes are the letter and the terminator in UTF-16, matching the length 4 written just
        // before.
        out += std::string("x\0\0\0", 4);  // u"x"
    }
    put32(out, static_cast<std::uint32_t>(k.subkeys.size()));
    // Subkeys follow depth first, each complete with its own subtree before the next begins, so no
    // offsets are needed.
    for (const FileKey& sub : k.subkeys) putKey(out, sub);
}

// Classes and local machine empty, current user holding the given keys.
std::string registryFile(const std::vector<FileKey>& userKeys)
{
    std::string out = "TVLREG1\n";
    // The three roots stand one after the other with empty names; their position alone tells which
    // is which, and the current user is the second.
    putKey(out, FileKey{});
    putKey(out, FileKey{"", {}, userKeys});
    putKey(out, FileKey{});
    // A 32-bit FNV-1a hash over all bytes so far, the leading mark included. It has to be right
    // even in files meant to be corrupt, or they would be refused for the checksum and the names
    // would go untested.
    std::uint32_t h = 2166136261u;
    // The loop variable is unsigned so that bytes of 0x80 and above, as in UTF-8 names, are not
    // sign-extended before the XOR.
    for (unsigned char c : out) h = (h ^ c) * 16777619u;
    put32(out, h);
    return out;
}

// Opens every key below k by its listed name and queries every value by
// its listed name; counts what was reached.
void reachAll(HKEY k, int& keys, int& values)
{
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        // Room for the longest value name, 16383 units, and its NUL.
        DWORD length = 16384;
        const LSTATUS s = RegEnumValueW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // Only this code ends the walk normally; anything else fails the test. ASSERT leaves just
        // the current level of the recursion, so the levels above still close their handles.
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        WCHAR data[8] = {};
        DWORD type = 0, size = sizeof data;
        // Looked up by name and not by index: of two values with the same name one could not be
        // reached this way.
        ASSERT_EQ(RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::u16string(data), u"x");
        ++values;
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        const LSTATUS s = RegEnumKeyExW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        HKEY sub = nullptr;
        // A listed name is used as a path here, so a separator inside it would lead to some other
        // key, and a NUL would cut it short.
        ASSERT_EQ(RegOpenKeyExW(k, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
        ++keys;
        reachAll(sub, keys, values);
        RegCloseKey(sub);
    }
}

std::string repeat(const char* unit, size_t n)
{
    std::string out;
    // Appends whole strings, because the units repeated here are two and four bytes long and
    // std::string's own fill takes a single char.
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A name the calls could not store, or one named twice in a key, makes the
// file corrupt: nothing reads, nothing changes it. Names at the limits are
// sound, and everything in a sound file can be reached by its listed name.
TEST_F(Registry, FileNamesMustBeOnesTheCallsCouldStore)
{
    // Without the length the name would end at the NUL and be a plain "A".
    const std::string nul("A\0B", 3);
    const std::string e = "\xc3\xa9";             // one unit in two bytes
    const std::string clef = "\xf0\x9d\x84\x9e";  // two units in four bytes
    struct Case {
        const char* what;
        std::vector<FileKey> keys;
        bool sound;
        // What reachAll must count below the root, which is not counted itself; used only where
        // sound is true. "plain" has the keys Soft, Sub and Sub2 and the values Name, Other, the
        // default one and Sub's Name: 3 and 4.
        int keyCount, valueCount;
    };
    // Limits are in UTF-16 units: 255 two-byte letters take 510 bytes and are sound, while 128
    // clefs make 256 units and are not. 252 letters and one clef make 254. A key and a value may
    // share a name, and so may a key and its parent; two keys or two values side by side may not,
    // whatever their case.
    const Case cases[] = {
        {"plain", {{"Soft", {"Name", "Other", ""}, {{"Sub", {"Name"}, {}}, {"Sub2", {}, {}}}}}, true, 3, 4},
        {"key and value may share a name", {{"Same", {"Same"}, {{"Same", {"Same"}, {}}}}}, true, 2, 2},
        {"key name with NUL", {{"Soft", {}, {{nul, {}, {}}}}}, false, 0, 0},
        {"key name with NUL at the top", {{nul, {}, {}}}, false, 0, 0},
        {"key name with separator", {{"Soft", {}, {{"A\\B", {}, {}}}}}, false, 0, 0},
        {"empty key name", {{"Soft", {}, {{"", {}, {}}}}}, false, 0, 0},
        {"key name of 255", {{std::string(255, 'k'), {}, {}}}, true, 1, 0},
        {"key name of 256", {{std::string(256, 'k'), {}, {}}}, false, 0, 0},
        {"key name of 255 two-byte units", {{repeat(e.c_str(), 255), {}, {}}}, true, 1, 0},
        {"key name of 256 units in pairs", {{repeat(clef.c_str(), 128), {}, {}}}, false, 0, 0},
        {"key name of 254 units, last a pair", {{std::string(252, 'k') + clef, {}, {}}}, true, 1, 0},
        {"key twice", {{"Soft", {}, {{"Sub", {}, {}}, {"Sub", {}, {}}}}}, false, 0, 0},
        {"key twice in other case", {{"Soft", {}, {}}, {"SOFT", {}, {}}}, false, 0, 0},
        {"value name with NUL", {{"Soft", {"Name", nul}, {}}}, false, 0, 0},
        {"value name of 16383", {{"Soft", {std::string(16383, 'v')}, {}}}, true, 1, 1},
        {"value name of 16384", {{"Soft", {std::string(16384, 'v')}, {}}}, false, 0, 0},
        {"value name of 16384 units in pairs", {{"Soft", {repeat(clef.c_str(), 8192)}, {}}}, false, 0, 0},
        {"value twice", {{"Soft", {"Name", "Other", "Name"}, {}}}, false, 0, 0},
        {"value twice in other case", {{"Soft", {}, {{"Sub", {"name", "NAME"}, {}}}}}, false, 0, 0},
        {"default value twice", {{"Soft", {"", ""}, {}}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = registryFile(c.keys);
        {
            // Replaces the file of the previous case. This process has already used that one, so
            // the calls have to notice that the content changed.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        HKEY k = nullptr;
        if (c.sound) {
            int keys = 0, values = 0;
            reachAll(HKEY_CURRENT_USER, keys, values);
            EXPECT_EQ(keys, c.keyCount);
            EXPECT_EQ(values, c.valueCount);
            // A change keeps every entry.
            k = create(HKEY_CURRENT_USER, "Added");
            RegCloseKey(k);
            // Removing the added key brings the expected counts back to those of the table, so the
            // second walk can use the same numbers.
            EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Added"), ERROR_SUCCESS);
            keys = values = 0;
            reachAll(HKEY_CURRENT_USER, keys, values);
            EXPECT_EQ(keys, c.keyCount);
            EXPECT_EQ(values, c.valueCount);
            continue;
        }
        DWORD count = 0;
        EXPECT_EQ(RegQueryInfoKeyA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        // Some of these files have no key named Soft, yet the answer is not ERROR_FILE_NOT_FOUND:
        // the whole file is judged before a name is looked up.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Soft", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(setText(HKEY_CURRENT_USER, "v", "1"), ERROR_REGISTRY_CORRUPT);
        std::ifstream in(file, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A plain comparison, because EXPECT_EQ would print both contents, which can be many
        // thousands of bytes.
        EXPECT_TRUE(after == bytes) << "the file was rewritten";
    }
}

TEST_F(Registry, InjectedFailureWritesNothing)
{
    HKEY k = create(HKEY_CLASSES_ROOT, "Inject");
    // One more change may succeed, and those after it fail with the given code. Inject is created
    // beforehand so that it does not use up the one success.
    HostRegistryFailChanges(1, ERROR_CANTWRITE);
    EXPECT_EQ(setText(k, "first", "1"), ERROR_SUCCESS);
    EXPECT_EQ(setText(k, "second", "2"), ERROR_CANTWRITE);
    HKEY sub = nullptr;
    // Opening what exists is no change and still works.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Inject", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    // Switched off before reading back, so what is seen next is the stored state alone.
    HostRegistryFailChanges(-1, 0);
    EXPECT_EQ(text(k, "first"), "1");
    EXPECT_EQ(text(k, "second"), "<missing>");
    RegCloseKey(k);
}

// A child rewrites one large value over and over; it is killed while a new
// file is being written. The registry must still hold one complete value.
TEST_F(Registry, WriterKilledMidChangeLeavesThePreviousFile)
{
    // 8 MiB, large enough that writing it takes a while and the parent has a real chance to see an
    // unfinished file.
    constexpr size_t valueSize = 8u << 20;
    HKEY k = create(HKEY_LOCAL_MACHINE, "Crash");
    // All zero is also a valid generation 0, so the check at the end holds even if the child is
    // killed before it completes a single change.
    std::vector<BYTE> data(valueSize, 0);
    ASSERT_EQ(RegSetValueExA(k, "Big", 0, REG_BINARY, data.data(), valueSize), ERROR_SUCCESS);
    // Temporaries have unique names beside the file.
    auto temporarySize = [&]() -> std::intmax_t {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 tests for a prefix without searching the rest of the name.
            if (name.rfind("registry.dat.tmp-", 0) != 0) continue;
            struct stat st {};
            // The writer may rename or remove the file between the listing and this call; a failed
            // lstat just moves on to the next entry.
            if (lstat(entry.path().c_str(), &st) == 0) return st.st_size;
        }
        return -1;
    };

    const pid_t child = fork();
    // The child uses the handle it inherited and loops without end, so the signal is the only way
    // it stops.
    if (child == 0) {
        std::vector<BYTE> mine(valueSize);
        for (std::uint32_t generation = 1;; ++generation) {
            std::fill(mine.begin(), mine.end(), static_cast<BYTE>(generation));
            // The first four bytes hold the generation, the rest its low byte. Generation 257
            // therefore fills with 1, and a mix of two neighbouring generations is visible in the
            // fill.
            std::memcpy(mine.data(), &generation, 4);
            RegSetValueExA(k, "Big", 0, REG_BINARY, mine.data(), valueSize);
        }
    }
    // Wait until a new file is half written, then kill the writer.
    bool caught = false;
    // The polling gives up after 20 seconds, so a change that is never seen fails the test and
    // does not hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        const std::intmax_t size = temporarySize();
        // A finished file holds the value plus names and counts, so anything smaller than the
        // value alone is still being written.
        if (size > 0 && static_cast<size_t>(size) < valueSize) {
            // SIGKILL cannot be caught, so the writer gets no chance to release its lock or remove
            // its temporary file.
            kill(child, SIGKILL);
            caught = true;
        }
    }
    // The child must die on this path too, or waitpid would block for good; that is also why the
    // ASSERT on caught comes only after the wait.
    if (!caught) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "never saw a change in progress";

    DWORD size = valueSize;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(k, "Big", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, valueSize);
    std::uint32_t generation = 0;
    std::memcpy(&generation, data.data(), 4);
    const BYTE fill = static_cast<BYTE>(generation);
    // Every byte after the first four must match; a single one from another generation makes the
    // count too small.
    EXPECT_EQ(std::count(data.begin() + 4, data.end(), fill), static_cast<std::ptrdiff_t>(valueSize - 4));
    // The next change takes over the lock and the stale temporary file.
    EXPECT_EQ(setText(k, "after", "yes"), ERROR_SUCCESS);
    EXPECT_EQ(text(k, "after"), "yes");
    EXPECT_EQ(temporarySize(), -1) << "the killed writer's temporary file is still there";
    RegCloseKey(k);
}

// Each change adds to one shared file. If two writers could both start from the same old content,
// the later one would drop the other's value and the total would fall short of 80.
TEST_F(Registry, TwoWriterProcessesLoseNoChange)
{
    constexpr int perWriter = 40;
    // Made before the fork, so both children open one existing key and compete only over values.
    RegCloseKey(create(HKEY_CURRENT_USER, "Shared"));
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = fork();
        // The child leaves through _exit inside this block in every case; otherwise it would
        // continue the loop and fork a child of its own. Code 2 means the key did not open, 1 that
        // a value was not set.
        if (children[w] == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) _exit(2);
            for (int i = 0; i < perWriter; ++i) {
                // The writer's number in the name keeps the two sets apart, w0_0 to w0_39 and w1_0
                // to w1_39, so no value overwrites another.
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                if (setText(key, name.c_str(), name.c_str()) != ERROR_SUCCESS) _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t c : children) {
        int status = 0;
        waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * perWriter);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < perWriter; ++i) {
            const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            // The count alone would miss a value that holds another's text; each one carries its
            // own name as data.
            EXPECT_EQ(text(key, name.c_str()), name);
        }
    RegCloseKey(key);
}

// The three sources are tried from strongest to weakest, and each step removes the variable that
// won before so that the next can show. The environment belongs to the whole process, hence the
// saving and restoring.
TEST(RegistryLocation, FollowsTheEnvironmentThenTheDataFolder)
{
    const char* old = std::getenv("TOVALUNE_REGISTRY");
    const std::string saved = old ? old : "";
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    char buffer[512];
    setenv("TOVALUNE_REGISTRY", "/tmp/somewhere/reg.dat", 1);
    HostRegistryPath(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/tmp/somewhere/reg.dat");
    unsetenv("TOVALUNE_REGISTRY");
    setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
    HostRegistryPath(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/tmp/xdg/tovalune/registry.dat");
    unsetenv("XDG_DATA_HOME");
    // Without HOME the path is expected to start at the current directory.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    HostRegistryPath(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), home + "/.local/share/tovalune/registry.dat");
    // Set again only if it was set before, since the test has already removed it.
    if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    setenv("TOVALUNE_REGISTRY", saved.c_str(), 1);
}

}  // namespace
