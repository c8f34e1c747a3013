// Loading modules, their names and exports; the resources they register;
// the module's own resource table as the platform sees it.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string probePath = std::string(TVL_TEST_DIR) + "/tvlprobe.dll";

// Returns the path unchanged if it cannot be resolved. The buffer has PATH_MAX bytes because
// realpath requires that much from its caller.
std::string realPath(const std::string& p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string backslashed(std::string p)
{
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// The caller must name a function pointer type that matches the export, as the cast checks
// nothing. A missing export comes back as null.
template <typename F> F proc(HMODULE h, const char* name) { return reinterpret_cast<F>(GetProcAddress(h, name)); }

TEST(Module, LoadsWithEitherSeparatorAndCountsReferences)
{
    // The reference counts below are exact only if no earlier test left the probe loaded.
    ASSERT_EQ(GetModuleHandleA("tvlprobe.dll"), nullptr) << "probe already loaded";
    HMODULE a = LoadLibraryA(probePath.c_str());
    ASSERT_NE(a, nullptr);
    // Loading the same file again, this time with backslashes, must yield the same handle and add
    // a second reference.
    HMODULE b = LoadLibraryA(backslashed(probePath).c_str());
    EXPECT_EQ(a, b);

    auto answer = proc<int (*)()>(a, "ProbeAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // The handle is the object's base, as the object itself sees it.
    EXPECT_EQ(proc<HMODULE (*)()>(a, "ProbeModule")(), a);
    EXPECT_EQ(PlatformModuleFromAddress(reinterpret_cast<const void*>(answer)), a);
    // Two loads, but one attach: the second load only raised the count.
    EXPECT_EQ(proc<int (*)()>(a, "ProbeAttachCount")(), 1);
    // The lookup accepts the bare file name in any case and also the full path. It takes no
    // reference, since two FreeLibrary calls are enough to unload the module below.
    EXPECT_EQ(GetModuleHandleA("TVLPROBE.DLL"), a);
    EXPECT_EQ(GetModuleHandleA(probePath.c_str()), a);

    // Cleared first so that the code read afterwards must come from this lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandleA("tvlprobe.dll"), a) << "one reference is left";
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(GetModuleHandleA("tvlprobe.dll"), nullptr);
    // The handle is stale by now, and it has to be refused rather than followed.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Module, ReportsWhatCannotBeLoaded)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("/nonexistent/Missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    // A file that exists but is no loadable object, as opposed to the missing path above.
    const std::string notAnObject = std::string(TVL_SOURCE_DIR) + "/CMakeLists.txt";
    EXPECT_EQ(LoadLibraryA(notAnObject.c_str()), nullptr);
    char name[16];
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x10), name, sizeof name), 0u);
}

TEST(Module, FileNamesFollowTheTruncationRules)
{
    HMODULE h = LoadLibraryA(probePath.c_str());
    ASSERT_NE(h, nullptr);
    const std::string full = probePath;  // as loaded, already absolute
    char buf[PATH_MAX];
    // The returned length leaves out the terminating NUL.
    EXPECT_EQ(GetModuleFileNameA(h, buf, sizeof buf), full.size());
    EXPECT_EQ(std::string(buf), full);

    // Exactly enough room for the NUL.
    const auto size = static_cast<DWORD>(full.size());
    EXPECT_EQ(GetModuleFileNameA(h, buf, size + 1), size);
    EXPECT_EQ(std::string(buf), full);
    // One short: cut, terminated, the buffer size returned.
    SetLastError(0);
    // A full-length result needs size + 1 bytes. With size bytes, size - 1 characters and the NUL
    // fit, and the return value equals the buffer size. For a path of 20 characters and a buffer
    // of 20, 19 characters are kept and 20 is returned.
    EXPECT_EQ(GetModuleFileNameA(h, buf, size), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buf), full.substr(0, size - 1));

    // The main program.
    char exe[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the NUL written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), static_cast<DWORD>(n));
    EXPECT_STREQ(buf, exe);
    // A null name means the main program. The function whose address is taken is compiled into
    // that program, so both ways must lead to the same handle.
    EXPECT_EQ(GetModuleHandleA(nullptr), PlatformModuleFromAddress(reinterpret_cast<const void*>(&realPath)));
    EXPECT_TRUE(DisableThreadLibraryCalls(h));
    FreeLibrary(h);
}

TEST(Module, NameIsThePathItWasLoadedUnder)
{
    // Through a link with a Windows-style name: the link's path, tidied.
    const std::string dir = std::string(TVL_BINARY_DIR) + "/scratch/module";
    // Clears what an interrupted run may have left, because creating the link fails if it already
    // exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string link = dir + "/Linked_Module.dll";
    std::filesystem::create_symlink(probePath, link);
    HMODULE h = LoadLibraryA((dir + "/./Linked_Module.dll").c_str());
    ASSERT_NE(h, nullptr);
    char buf[PATH_MAX];
    ASSERT_GT(GetModuleFileNameA(h, buf, sizeof buf), 0u);
    // The "/./" is gone but the link was not followed; otherwise the name would end in
    // tvlprobe.dll.
    EXPECT_EQ(std::string(buf), link);
    // Lookup by name goes by the link's file name too, again ignoring case.
    EXPECT_EQ(GetModuleHandleA("linked_module.dll"), h);
    FreeLibrary(h);
    std::filesystem::remove_all(dir);
}

// ---- resources ----

struct ProbeModule : ::testing::Test {
    // Loads the probe afresh for each test of this fixture. If the assertion fails, the test body
    // does not run.
    void SetUp() override
    {
        module = LoadLibraryA(probePath.c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }
    // A missing string has length 0 and so becomes an empty string; a caller cannot tell the two
    // apart.
    std::u16string string(UINT id)
    {
        WCHAR buf[128];
        const int n = LoadStringW(module, id, buf, 128);
        return std::u16string(buf, static_cast<size_t>(n));
    }
    // Uses the resource's recorded size instead of looking for a NUL, since resource data need not
    // be terminated. A missing resource yields a marker text, so comparisons fail visibly.
    std::string resourceText(LPCSTR type, int id)
    {
        HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (!r) return "<missing>";
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module, r)));
        return std::string(data, SizeofResource(module, r));
    }
    HMODULE module = nullptr;
};

TEST_F(ProbeModule, StringTableHoldsTheTitles)
{
    const LANGID saved = HostUILanguage();
    HostSetUILanguage(0x0411);  // the Japanese table
    EXPECT_EQ(string(101), u"Tovaluneビジュアライザ");
    EXPECT_EQ(string(102), u"エフェクト[中]");
    EXPECT_EQ(string(103), u"エフェクト[小](低負荷)");
    EXPECT_EQ(string(104), u"エフェクト[大](高負荷)");
    EXPECT_EQ(string(109), u"エフェクト[最小](低負荷/写り込み無し)");
    EXPECT_EQ(string(110), u"エフェクト[大]/解像度[高](超高負荷)");
    // Ids 96 to 111 share block 101 / 16 + 1 = 7, so 106 is an empty slot in a block that exists,
    // whereas 5000 would need block 313.
    EXPECT_FALSE(string(105).empty());
    EXPECT_EQ(string(106), u"");   // no such string in the block
    EXPECT_EQ(string(5000), u"");  // no such block

    // Truncation, the read-only pointer form, the narrow form.
    WCHAR small[5];
    // Five units hold four characters and the NUL, and the count returned is that of the
    // characters copied.
    EXPECT_EQ(LoadStringW(module, 102, small, 5), 4);
    EXPECT_EQ(std::u16string(small), u"エフェク");
    const WCHAR* direct = nullptr;
    // With a size of 0 the buffer argument is taken as the address of a pointer, which receives
    // the string's place inside the resource. Nothing terminates the text there, so the returned
    // length of 8 is needed to read it.
    EXPECT_EQ(LoadStringW(module, 102, reinterpret_cast<LPWSTR>(&direct), 0), 8);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, 8), u"エフェクト[中]");
    char narrow[64];
    // The narrow form is UTF-8: eight ASCII letters of one byte and seven kana of three bytes give
    // 29.
    EXPECT_EQ(LoadStringA(module, 101, narrow, sizeof narrow), 8 + 7 * 3);
    EXPECT_STREQ(narrow,
                 "Tovalune\xE3\x83\x93\xE3\x82\xB8\xE3\x83\xA5\xE3\x82\xA2\xE3\x83\xA9\xE3\x82\xA4\xE3\x82\xB6");
    // A buffer that ends inside a character keeps the whole ones only.
    EXPECT_EQ(LoadStringA(module, 101, narrow, 11), 8);
    // Of the 11 bytes one goes to the NUL. The remaining ten hold eight letters and two bytes of a
    // three-byte kana, and that partial character is dropped.
    EXPECT_STREQ(narrow, "Tovalune");
    HostSetUILanguage(saved);
}

TEST_F(ProbeModule, ScriptTypeLibraryDialogAndVersionAreFound)
{
    const std::string script = resourceText("REGISTRY", 104);
    EXPECT_NE(script.find("ForceRemove {5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5} = s 'Tovalune_Download Class'"),
              std::string::npos);
    EXPECT_NE(script.find("InprocServer32 = s '%MODULE%'"), std::string::npos);
    EXPECT_NE(script.find("val name = s 'res://Tovalune_Download.dll/RT_STRING/#101'"), std::string::npos);
    EXPECT_EQ(resourceText("registry", 104), script) << "type names ignore case";
    // rfind with position 0 tests whether the text starts with the prefix, without searching
    // further.
    EXPECT_EQ(resourceText("TYPELIB", 1).rfind("TVLTYPELIB", 0), 0u);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(106), RT_DIALOGW), nullptr);
    // A name of the form "#106" means the number 106, so it finds the same entry as the integer
    // form.
    EXPECT_NE(FindResourceA(module, "#106", RT_DIALOG), nullptr);

    // Three lookups fail at three depths: the type exists but not the name, the type does not
    // exist, and the handle has no resources. Each expects a different code, so a code left over
    // from the previous call cannot satisfy the next check.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(107), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), "ICONS"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(0x1000), MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// Reads the 16-bit words of a resource.
WORD word(const BYTE* p, size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }

// Low word first. Values are put together from single bytes, so the offset need not be aligned.
DWORD dword(const BYTE* p, size_t at) { return word(p, at) | (static_cast<DWORD>(word(p, at + 2)) << 16); }

// Reads a NUL-terminated UTF-16 string and leaves the offset just behind the terminator, ready for
// the next field. There is no bound, so the caller must know that a terminator follows.
std::u16string text(const BYTE* p, size_t& at)
{
    std::u16string s;
    while (WORD c = word(p, at)) {
        s += static_cast<char16_t>(c);
        at += 2;
    }
    at += 2;
    return s;
}

TEST_F(ProbeModule, DialogIsAnExtendedTemplate)
{
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(106), RT_DIALOG);
    ASSERT_NE(r, nullptr);
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    const DWORD size = SizeofResource(module, r);
    // The fixed part of an extended template is 26 bytes long, and the variable-length fields
    // start right behind it.
    ASSERT_GT(size, 26u);
    // Version 1 followed by the signature 0xFFFF is what sets the extended form apart from the
    // older template.
    EXPECT_EQ(word(p, 0), 1);
    EXPECT_EQ(word(p, 2), 0xFFFF);
    EXPECT_EQ(dword(p, 8), 0u);  // exStyle
    EXPECT_EQ(dword(p, 12), 0x80C800C8u);
    // The number of controls, which must match the list checked below.
    EXPECT_EQ(word(p, 16), 5);
    EXPECT_EQ(word(p, 22), 170);
    EXPECT_EQ(word(p, 24), 75);
    // From here on positions depend on the strings before them, so the offset is carried along
    // instead of being fixed.
    size_t at = 26;
    EXPECT_EQ(word(p, at), 0);      // no menu
    EXPECT_EQ(word(p, at + 2), 0);  // default class
    at += 4;
    EXPECT_EQ(text(p, at), u"Brenvik Properties");
    EXPECT_EQ(word(p, at), 8);
    at += 6;  // point size, weight, italic, charset
    EXPECT_EQ(text(p, at), u"MS Shell Dlg");

    // An empty caption in this list does not mean that none is expected: the loop then only
    // requires the control to have some text. An id of 0xFFFFFFFF belongs to a control without an
    // id of its own.
    struct Expected {
        DWORD id, style;
        short x, y, cx, cy;
        WORD atom;
        std::u16string caption;
    };
    const Expected items[] = {
        {1, 0x50010001, 109, 51, 50, 14, 0x80, u"OK"},
        {2, 0x50010000, 49, 51, 50, 14, 0x80, u"Cancel"},
        {0xFFFFFFFF, 0x50020000, 8, 8, 137, 8, 0x82, u"Brenvik Tovalune Visualizer"},
        {0xFFFFFFFF, 0x50020000, 31, 17, 137, 8, 0x82, u"Version 1.2"},
        {0xFFFFFFFF, 0x50020000, 11, 30, 146, 8, 0x82, u""},
    };
    for (const Expected& e : items) {
        // Each control starts on a four-byte boundary counted from the start of the template. An
        // offset of 41 becomes 44, and 44 stays as it is.
        at = (at + 3) & ~static_cast<size_t>(3);
        ASSERT_LT(at + 24, size);
        EXPECT_EQ(dword(p, at + 8), e.style);
        // Coordinates are signed 16-bit values, so they are cast before they are compared.
        EXPECT_EQ(static_cast<short>(word(p, at + 12)), e.x);
        EXPECT_EQ(static_cast<short>(word(p, at + 14)), e.y);
        EXPECT_EQ(static_cast<short>(word(p, at + 16)), e.cx);
        EXPECT_EQ(static_cast<short>(word(p, at + 18)), e.cy);
        EXPECT_EQ(dword(p, at + 20), e.id);
        // 0xFFFF announces that the class is given as a predefined number rather than a name; 0x80
        // is a button and 0x82 a static text.
        EXPECT_EQ(word(p, at + 24), 0xFFFF);
        EXPECT_EQ(word(p, at + 26), e.atom);
        // 24 bytes of fixed fields plus the two class words.
        at += 28;
        const std::u16string caption = text(p, at);
        if (!e.caption.empty())
            EXPECT_EQ(caption, e.caption);
        else
            EXPECT_FALSE(caption.empty());
        // Skips the word that holds the byte count and the bytes it counts, so the next control is
        // found even if creation data is present.
        at += 2 + word(p, at);  // creation data
    }
    EXPECT_LE(at, size);
}

// Finds a String entry of a VS_VERSIONINFO block by walking its nodes.
bool findVersionString(const BYTE* p, size_t begin, size_t end, const std::u16string& key, std::u16string& value)
{
    size_t at = begin;
    // A node needs at least its three header words: total length, value length and type.
    while (at + 6 <= end) {
        const WORD length = word(p, at);
        const WORD valueLength = word(p, at + 2);
        const WORD type = word(p, at + 4);
        // A length below the header size could keep the loop from advancing, and one beyond the
        // end would lead outside the parent node.
        if (length < 6 || at + length > end) return false;
        size_t cursor = at + 6;
        const std::u16string name = text(p, cursor);
        // Padding is counted from the start of the resource, not from the start of the node.
        cursor = (cursor + 3) & ~static_cast<size_t>(3);
        if (name == key && type == 1) {
            size_t v = cursor;
            value = text(p, v);
            // For a text node the value length counts characters including the NUL, so "1, 2, 0,
            // 1" is stored as 11.
            return value.size() + 1 == valueLength;
        }
        // Text values are measured in 16-bit units and binary ones in bytes, so only the former
        // are doubled to get past the value to the children.
        const size_t children = cursor + (type == 1 ? valueLength * 2u : valueLength);
        if (findVersionString(p, (children + 3) & ~static_cast<size_t>(3), at + length, key, value)) return true;
        // On to the sibling: a node at 152 with length 70 ends at 222, and the next one starts at
        // 224.
        at = (at + length + 3) & ~static_cast<size_t>(3);
    }
    return false;
}

TEST_F(ProbeModule, VersionInformationCarriesTheFileVersion)
{
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(r, nullptr);
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    const DWORD size = SizeofResource(module, r);
    // Six header bytes and the key of 15 characters with its NUL make 38, padded to 40. The 52
    // bytes of fixed information then end at 92.
    ASSERT_GE(size, 92u);
    // The root node's length has to span the whole resource.
    EXPECT_EQ(word(p, 0), size);
    EXPECT_EQ(word(p, 2), 52);  // VS_FIXEDFILEINFO
    size_t at = 6;
    EXPECT_EQ(text(p, at), u"VS_VERSION_INFO");
    at = (at + 3) & ~static_cast<size_t>(3);
    EXPECT_EQ(dword(p, at), 0xFEEF04BDu);
    // Each pair of numbers shares one value, with the first in the high word. The file version
    // comes first and the product version after it.
    EXPECT_EQ(dword(p, at + 8), 0x00010002u);   // 1.2
    EXPECT_EQ(dword(p, at + 12), 0x00000001u);  // .0.1
    EXPECT_EQ(dword(p, at + 16), 0x00010002u);
    EXPECT_EQ(dword(p, at + 20), 0x00000001u);
    const std::pair<std::u16string, std::u16string> entries[] = {
        {u"FileVersion", u"1, 2, 0, 1"},
        {u"ProductVersion", u"1, 2, 0, 1"},
        {u"FileDescription", u"WindowMediaPlayer Visualizer"},
        {u"OriginalFilename", u"Tovalune_Download.dll"},
        {u"InternalName", u"Brenvik"},
    };
    // The search starts behind the fixed information, where the root's children begin, and
    // descends through the nested blocks to the entries.
    for (const auto& [key, expected] : entries) {
        std::u16string value;
        EXPECT_TRUE(findVersionString(p, at + 52, size, key, value)) << std::string(key.begin(), key.end());
        EXPECT_EQ(value, expected);
    }
    std::u16string table;
    // The string table is named by its translation: Japanese, UTF-16.
    EXPECT_FALSE(findVersionString(p, at + 52, size, u"041104b0", table)) << "a block, not a string";
    const std::string raw(reinterpret_cast<const char*>(p), size);
    // UTF-16 text as raw bytes, each digit followed by a zero byte. The literals are split so that
    // "\0" and a following digit are not read as one octal escape, and the length of 16 is given
    // because the text contains NULs.
    const std::string tableName("0\0"
                                "4\0"
                                "1\0"
                                "1\0"
                                "0\0"
                                "4\0"
                                "b\0"
                                "0\0",
                                16);
    EXPECT_NE(raw.find(tableName), std::string::npos);
}

// A table of this test's own, registered under a made-up module handle.
TEST(Resources, LanguageIsChosenExactThenNeutralThenFirst)
{
    // unused
    static int anchor;
    auto* module = reinterpret_cast<HMODULE>(&anchor);
    // Block 1 (ids 0..15) with string 1 in three languages.
    static const char16_t japanese[] = {0, 2, u'j', u'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t neutral[] = {0, 2, u'n', u'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t english[] = {0, 2, u'e', u'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Japanese stands first and neutral second, so a result shows whether the neutral entry was
    // preferred or the first one was simply taken.
    const PLATFORM_RESOURCE all[] = {
        {RT_STRING, MAKEINTRESOURCEA(1), 0x0411, japanese, sizeof japanese},
        {RT_STRING, MAKEINTRESOURCEA(1), 0x0000, neutral, sizeof neutral},
        {RT_STRING, MAKEINTRESOURCEA(1), 0x0409, english, sizeof english},
        {"Custom", "Named", 0x0411, "data", 4},
    };
    const LANGID saved = HostUILanguage();
    auto load = [&] {
        WCHAR buf[8];
        const int n = LoadStringW(module, 1, buf, 8);
        return std::u16string(buf, static_cast<size_t>(n));
    };
    ASSERT_TRUE(PlatformRegisterResources(module, all, 4));
    HostSetUILanguage(0x0409);
    EXPECT_EQ(load(), u"en");
    HostSetUILanguage(0x0809);  // English (UK): same primary language
    EXPECT_EQ(load(), u"en");
    // German has no entry, so the neutral one is used even though Japanese comes before it in the
    // table.
    HostSetUILanguage(0x0407);
    EXPECT_EQ(load(), u"ne");
    // Names and types given as text are matched without regard to case.
    EXPECT_NE(FindResourceA(module, "NAMED", "custom"), nullptr);
    EXPECT_EQ(SizeofResource(module, FindResourceA(module, "named", "CUSTOM")), 4u);

    // Explicit languages.
    HRSRC ja = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(1), 0x0411);
    ASSERT_NE(ja, nullptr);
    // The pointer is the registered array itself, not a copy of it.
    EXPECT_EQ(LoadResource(module, ja), static_cast<const void*>(japanese));
    // An explicit language has no fallback, unlike the lookup that follows the user's language.
    EXPECT_EQ(FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(1), 0x0407), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));

    // Only Japanese: the first is taken.
    ASSERT_TRUE(PlatformRegisterResources(module, all, 1));
    // Registering again under the same handle replaced the earlier table: English is asked for,
    // yet Japanese is found.
    HostSetUILanguage(0x0409);
    EXPECT_EQ(load(), u"ja");
    EXPECT_TRUE(PlatformUnregisterResources(module));
    EXPECT_EQ(load(), u"");
    // Nothing is registered any more, so a second removal reports failure, and the null handle
    // below is refused outright.
    EXPECT_FALSE(PlatformUnregisterResources(module));
    EXPECT_FALSE(PlatformRegisterResources(nullptr, all, 1));
    HostSetUILanguage(saved);
}

TEST(Resources, MalformedStringBlocksAreNotRead)
{
    static int anchor;
    auto* module = reinterpret_cast<HMODULE>(&anchor);
    // String 0 claims 50 units in a block of 3.
    static const char16_t bad[] = {50, u'a', u'b'};
    // The size given is 6 bytes, or 3 units, and the reader has to hold the claimed length of 50
    // against it.
    const PLATFORM_RESOURCE table[] = {{RT_STRING, MAKEINTRESOURCEA(1), 0, bad, sizeof bad}};
    ASSERT_TRUE(PlatformRegisterResources(module, table, 1));
    // Starts with a character so that the check below proves the failed load still terminates the
    // buffer.
    WCHAR buf[64] = {u'x'};
    EXPECT_EQ(LoadStringW(module, 0, buf, 64), 0);
    EXPECT_EQ(buf[0], 0);
    // Finding string 3 means stepping over string 0, whose claimed length already leaves the
    // block, so the walk has to stop there.
    EXPECT_EQ(LoadStringW(module, 3, buf, 64), 0);
    PlatformUnregisterResources(module);
}

}  // namespace
