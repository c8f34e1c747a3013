// The registry script runner on scripts made here: the text format, the
// replacement, typed values, rollback of a failing root, unregistration rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/Registrar.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/RegistryView.h"

using namespace hosttest;

namespace {

// Runs small registry scripts against a scratch registry and reads the outcome back through the
// RegistryView helpers. The suite shares one scratch registry, and each test starts with the Test
// key removed under both roots. A script has its placeholders replaced, is then parsed, and is
// either written or, with FALSE as the last argument, removed again. Failures are provoked mostly
// by a key name too long to create, placed at the step where the run should break. The last test
// covers the step before all this, turning a script resource into UTF-8 text.
class Registrar : public ::testing::Test {
  protected:
    // The returned string is kept because the same one is needed to remove the scratch registry
    // after the last test.
    static void SetUpTestSuite() { registry = UseScratchRegistry("registrar"); }
    static void TearDownTestSuite() { RemoveScratchRegistry(registry); }
    void SetUp() override
    {
        // The results are ignored: the key is normally missing in the first test.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Test");
    }
    static std::string registry;
};
std::string Registrar::registry;

TEST_F(Registrar, ReplacementDoublesQuotesAndKeepsPercent)
{
    std::string out;
    // A quote in the path is doubled so that the path can stand inside a quoted string. It is
    // doubled outside quotes as well, as the second placeholder shows. Names match in any case,
    // and "%%" gives a single percent sign.
    ASSERT_EQ(ReplaceScriptVariables("a '%MODULE%' 100%% %module%", "/x/it's/m.dll", &out), S_OK);
    EXPECT_EQ(out, "a '/x/it''s/m.dll' 100% /x/it''s/m.dll");
    // An unknown name and a placeholder without its closing percent are both errors; neither is
    // copied through as plain text.
    EXPECT_EQ(ReplaceScriptVariables("'%OTHER%'", "m", &out), E_INVALIDARG);
    EXPECT_EQ(ReplaceScriptVariables("'%MODULE'", "m", &out), E_INVALIDARG);
}

TEST_F(Registrar, WritesKeysDefaultsAndTypedValues)
{
    // The module path "/m'q.dll" becomes "/m''q.dll" on replacement, and the parser turns the pair
    // back into one quote. Likewise '%%PATH%%' reaches the parser as '%PATH%'. The decimal
    // 305419896 is 0x12345678.
    const char* script = "HKCR\n{\n  NoRemove Test\n  {\n"
                         "    'Quoted Key' = s 'it''s %MODULE%'\n"
                         "    {\n      val Number = d '305419896'\n      val Hex = d 0x10\n      val Blob = b 00FF7f\n"
                         "      val Expand = e '%%PATH%%'\n      Empty\n    }\n"
                         "    Plain { val Name = s '' }\n"
                         "  }\n}\n";
    ASSERT_EQ(RunRegistryScript(script, "/m'q.dll", TRUE), S_OK);
    // An empty value name stands for the key's default value.
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, "Test\\Quoted Key", ""), "it's /m'q.dll");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test\\Quoted Key\\Empty"));
    // An empty text is still a value: TextValue would return nothing, not "", if it had not been
    // written.
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, "Test\\Plain", "Name"), "");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Test\\Quoted Key", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 0x12345678u);
    // Each query overwrites size with the length it returned, so it is set again before the next
    // one.
    size = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "Hex", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
    EXPECT_EQ(number, 16u);
    BYTE blob[8] = {};
    size = sizeof blob;
    EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // Six hex digits in mixed case make three bytes. Asserted first, since the byte checks below
    // mean nothing for another length.
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[0], 0x00);
    EXPECT_EQ(blob[1], 0xFF);
    EXPECT_EQ(blob[2], 0x7F);
    char text[32] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Expand", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_STREQ(text, "%PATH%");
    RegCloseKey(key);

    // Unregistration removes what was written, keeps the NoRemove key.
    ASSERT_EQ(RunRegistryScript(script, "/m'q.dll", FALSE), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test"));
    // Quoted Key and Plain are both gone, with everything below them.
    EXPECT_EQ(CountsOf(HKEY_CLASSES_ROOT, "Test").subkeys, 0u);
}

TEST_F(Registrar, RefusesScriptsItCannotRead)
{
    const char* broken[] = {
        "HKCR { Test",                      // no closing brace
        "HKXX { }",                         // unknown root
        "HKCR { Test = s 'open }",          // unterminated string
        "HKCR { Test = q 'x' }",            // unknown type
        "HKCR { val = s 'x' }",             // val without a name
        "HKCR { Test { val N = d 12x } }",  // not a number
        "HKCR { Test { val N = b 123 } }",  // odd hex digits
        "Test { }",                         // no root
    };
    for (const char* script : broken) {
        SCOPED_TRACE(script);
        // Only failure is required, not a particular code. Together with the next check it shows
        // that a script with an error in it leaves no key behind.
        EXPECT_TRUE(FAILED(RunRegistryScript(script, "m", TRUE)));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test"));
    }
    // The script itself would be fine; the null module path alone is refused.
    EXPECT_EQ(RunRegistryScript("HKCR { }", nullptr, TRUE), E_POINTER);
}

TEST_F(Registrar, AFailingRootIsRolledBackAndLaterRootsAreNotWritten)
{
    // A key name over 255 characters cannot be created.
    const std::string tooLong(300, 'k');
    // Three roots in order: the first succeeds, the second fails at the long key after it has
    // written Kept and Mine, and the third must never start.
    const std::string script = "HKCR { NoRemove Test { First = s 'one' } }\n"
                               "HKLM { NoRemove Test { Kept { val a = s 'x' } ForceRemove Mine = s 'two' "
                               "{ Sub { val b = s 'y' } } " +
                               tooLong +
                               " = s 'never' } }\n"
                               "HKCR { NoRemove Test { Later = s 'three' } }\n";
    // Planted before the run, so Kept already exists when the script gets to it and holds a subkey
    // that the script does not know.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, "Test\\Kept\\Foreign", "", "stays"));
    HRESULT hr = RunRegistryScript(script, "m", TRUE);
    EXPECT_TRUE(FAILED(hr));
    // The first root stays; the failing one is rolled back as at unregistration.
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, "Test\\First", ""), "one");
    // Mine did not exist before the run, so it goes together with its Sub key.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Test\\Mine"));
    EXPECT_FALSE(TextValue(HKEY_LOCAL_MACHINE, "Test\\Kept", "a"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Test"));  // NoRemove
    // A key with a subkey the script does not name stays, and the rollback goes on past it.
    EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, "Test\\Kept\\Foreign", ""), "stays");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test\\Later"));
}

TEST_F(Registrar, AForceRemoveKeyThatCannotBeDeletedFailsTheRoot)
{
    // Nothing but the delete would change the registry, so only the delete fails.
    const char* script = "HKCR { NoRemove Test { ForceRemove Mine } }";
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Test\\Mine\\Stale", "", "old"));
    // Switched on just before the run and off right after it, so that the setup above and the
    // checks below work normally.
    HostRegistryFailChanges(0, ERROR_CANTWRITE);
    const HRESULT hr = RunRegistryScript(script, "m", TRUE);
    HostRegistryFailChanges(-1, 0);
    // The registry's own error has to come through, not a general failure code.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(static_cast<ULONG>(ERROR_CANTWRITE)));

    // A missing key is no failure, and a key that can go is rebuilt empty.
    ASSERT_EQ(RunRegistryScript(script, "m", TRUE), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test\\Mine"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test\\Mine\\Stale"));
    // Removes the key so that the next run meets the case where ForceRemove has nothing to delete.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test\\Mine");
    EXPECT_EQ(RunRegistryScript(script, "m", TRUE), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test\\Mine"));
}

TEST_F(Registrar, UnregistrationSkipsMissingKeysAndStopsAtAForeignSubkey)
{
    // The order matters: A holds B and C, and D follows A. With B missing and a foreign key in A,
    // unregistration skips B, deletes C, fails on A and so never comes to D.
    const char* script = "HKCR { NoRemove Test { ForceRemove A { B { val v = s 'x' } C } D } }";
    ASSERT_EQ(RunRegistryScript(script, "m", TRUE), S_OK);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test\\A\\B");  // already gone: skipped
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Test\\A\\Foreign", "", "x"));
    HRESULT hr = RunRegistryScript(script, "m", FALSE);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test\\A\\Foreign"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test\\A\\C"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test\\D"));  // after the failure: untouched
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test\\A\\Foreign");
    // With the foreign key gone the same call completes. B and C are missing by now and are
    // skipped, so a failed unregistration can simply be repeated.
    EXPECT_EQ(RunRegistryScript(script, "m", FALSE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test\\A"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Test\\D"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Test"));
}

// A failing root leaves the registry as the run found it: what an earlier
// registration or someone else wrote stays, in whichever step it fails.
TEST_F(Registrar, AFailingRootPutsBackWhatWasThereBefore)
{
    const std::string tooLong(300, 'k');
    // The state to be restored. It has a value on Test itself, an ordinary key and a ForceRemove
    // key with a subkey, so each kind of change has something to lose.
    const std::string earlier = "HKCR { NoRemove Test { val top = s 'one' Kept = s 'k' { val a = s 'x' } "
                                "ForceRemove Mine = s 'm' { Sub { val b = s 'y' } } } }";
    struct Row {
        const char* name;
        std::string script;
    };
    // The long name sits at a different place in each script and decides how much was done before
    // the failure: nothing, overwritten values and a rebuilt key, new nested keys, or a deleted
    // tree.
    const Row rows[] = {
        {"before anything is written", "HKCR { NoRemove Test { " + tooLong + " Kept { val a = s 'q' } } }"},
        {"after the ForceRemove key is rebuilt",
         "HKCR { NoRemove Test { val top = s 'two' Kept = s 'k2' { val a = s 'x2' val c = s 'new' } "
         "ForceRemove Mine = s 'm2' { Other { val d = s 'z' } } " +
             tooLong + " } }"},
        {"inside keys of its own", "HKCR { NoRemove Test { Fresh { Deeper { val v = s 'x' } " + tooLong + " } } }"},
        {"at a Delete key", "HKCR { NoRemove Test { Delete Mine Fresh " + tooLong + " } }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same state and not from what the last one left.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test");
        ASSERT_EQ(RunRegistryScript(earlier, "m", TRUE), S_OK);
        // Someone else's entries beside and below the script's.
        ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Test\\Kept", "theirs", "z"));
        // Below a key that two of the scripts delete, so putting back only what the earlier script
        // wrote would lose it.
        ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Test\\Mine\\Sub\\Theirs", "", "w"));
        ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Test\\Elsewhere", "", "v"));
        const std::string before = DumpTree(HKEY_CLASSES_ROOT, "Test");
        // Makes sure the dump reaches the deepest foreign key; otherwise the comparison below
        // could pass without looking at it.
        ASSERT_NE(before.find("Theirs"), std::string::npos);

        // The exact code shows that the run broke at the long name and not at some earlier step.
        EXPECT_EQ(RunRegistryScript(row.script, "m", TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "Test"), before);
    }
}

// The script resource in each encoding a resource compiler writes.
TEST_F(Registrar, ScriptResourcesReadAsUtf8InEveryEncoding)
{
    // Writes the low byte of each unit first, which is the order the mark FF FE announces.
    auto utf16 = [](std::u16string_view text, bool bom) {
        std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
        for (char16_t unit : text) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        return bytes;
    };
    // 'ビ' is three bytes in UTF-8, U+1F600 a surrogate pair and four.
    const std::string wanted = "HKCR { 'Tovalune\xE3\x83\x93\xF0\x9F\x98\x80' }";
    const std::u16string wide = u"HKCR { 'Tovaluneビ\U0001F600' }";
    struct Row {
        const char* name;
        std::string data;
        size_t offset;  // placed this far into the buffer, to be unaligned
        std::string expected;
    };
    // Text ends at the first NUL unit, so the X behind it must not appear. A last byte without a
    // partner is dropped. A lone surrogate becomes U+FFFD, in UTF-8 EF BF BD, and the "!" after it
    // survives.
    const Row rows[] = {
        {"UTF-16 with a byte-order mark", utf16(wide, true), 0, wanted},
        {"UTF-16 without one", utf16(wide, false), 0, wanted},
        {"UTF-16 at an odd address", utf16(wide, true), 1, wanted},
        {"UTF-16 up to its NUL", utf16(wide, true) + std::string("\0\0X\0", 4), 0, wanted},
        {"UTF-16 with an odd last byte", utf16(wide, false) + "!", 0, wanted},
        {"UTF-16 with an unpaired surrogate", utf16(u"HKCR \xD800!", true), 0, "HKCR \xEF\xBF\xBD!"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + wanted, 0, wanted},
        {"UTF-8", wanted, 0, wanted},
        {"only a byte-order mark", "\xFF\xFE", 0, ""},
    };
    // Only the address is used, as a module handle that is not null and that no other object
    // shares.
    static const char moduleTag = 0;
    HMODULE module = reinterpret_cast<HMODULE>(const_cast<char*>(&moduleTag));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The padding moves the data to an odd address. It is not counted in the size given below,
        // which covers the row's data alone.
        std::string buffer(row.offset, '\0');
        buffer += row.data;
        // The name and the id 104 must match what LoadRegistryScript is asked for below.
        const PLATFORM_RESOURCE script = {"REGISTRY", MAKEINTRESOURCEA(104), 0x0411, buffer.data() + row.offset,
                                          static_cast<DWORD>(row.data.size())};
        ASSERT_TRUE(PlatformRegisterResources(module, &script, 1));
        // Filled beforehand so that the row expecting an empty text proves the output was really
        // replaced.
        std::string text = "stale";
        EXPECT_EQ(LoadRegistryScript(module, 104, &text), S_OK);
        EXPECT_EQ(text, row.expected);
        // The registered entry points into buffer, which ends with this turn of the loop, so it is
        // withdrawn first.
        PlatformUnregisterResources(module);
    }
}

}  // namespace
