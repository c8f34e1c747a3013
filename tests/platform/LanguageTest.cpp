// The user's UI language from the locale variables, and the resource lookup
// that prefers it.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears the three variables for one case and puts them back after.
class LocaleVariables {
  public:
    // Copies the values into strings, because the pointers getenv returns may not survive a later
    // setenv.
    LocaleVariables()
    {
        for (int i = 0; i < 4; ++i)
            if (const char* v = std::getenv(names[i])) saved[i] = v;
    }
    // A variable that was absent is removed again rather than set to an empty string. The host's
    // language choice is withdrawn too, so a test that ends early leaves nothing behind for the
    // next one.
    ~LocaleVariables()
    {
        for (int i = 0; i < 4; ++i)
            if (saved[i])
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        HostSetUILanguage(0);
    }
    // Null removes a variable, while an empty string sets it to empty. Every call writes all four,
    // so nothing carries over from the previous case; leaving out lcCtype clears LC_CTYPE.
    void set(const char* lcAll, const char* lcMessages, const char* lang, const char* lcCtype = nullptr)
    {
        // The order must match the names array, since the two are paired by index.
        const char* values[4] = {lcAll, lcMessages, lang, lcCtype};
        for (int i = 0; i < 4; ++i)
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
    }

  private:
    static constexpr const char* names[4] = {"LC_ALL", "LC_MESSAGES", "LANG", "LC_CTYPE"};
    // An empty optional means the variable was not set, which differs from one set to an empty
    // string.
    std::optional<std::string> saved[4];
};

TEST(Language, UiLanguageFollowsLcAllThenLcMessagesThenLang)
{
    LocaleVariables variables;
    // A host's choice would hide the variables, so it has to be withdrawn before they are tested.
    HostSetUILanguage(0);
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        // The low ten bits hold the primary language and the bits above them the sublanguage:
        // 0x0409 is language 9 with sublanguage 1, and 0x0809 the same language with sublanguage
        // 2.
        LANGID expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 0x0409},              // nothing set
        {nullptr, nullptr, "ja_JP.UTF-8", 0x0411},        //
        {nullptr, nullptr, "en_US.UTF-8", 0x0409},        //
        {nullptr, nullptr, "en_GB", 0x0809},              //
        {nullptr, nullptr, "C", 0x0409},                  //
        {nullptr, nullptr, "POSIX", 0x0409},              //
        {nullptr, nullptr, "C.UTF-8", 0x0409},            //
        {nullptr, nullptr, "de_DE.UTF-8@euro", 0x0407},   //
        {nullptr, nullptr, "de_BE", 0x0407},              // territory not listed: the language
        {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},        //
        {nullptr, nullptr, "zh_TW.Big5", 0x0404},         //
        {nullptr, nullptr, "ja", 0x0411},                 //
        {nullptr, nullptr, "xx_YY.UTF-8", 0x0409},        // unknown
        {nullptr, nullptr, "", 0x0409},                   //
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", 0x0411},  // LC_MESSAGES before LANG
        {"fr_FR.UTF-8", "ja_JP.UTF-8", "en_US", 0x040C},  // LC_ALL before both
        {"", "ja_JP.UTF-8", "en_US", 0x0411},             // an empty LC_ALL counts as unset
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", 0x0409},      // LC_ALL=C wins
        {nullptr, "", "ko_KR.UTF-8", 0x0412},             //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-")
                                        << " " << (c.lang ? c.lang : "-"));
        variables.set(c.lcAll, c.lcMessages, c.lang);
        // The variables change between cases within one process, so this also requires the answer
        // to follow the environment instead of being remembered from the first call.
        EXPECT_EQ(GetUserDefaultUILanguage(), c.expected);
        EXPECT_EQ(HostUILanguage(), c.expected);
    }
    // The locale's language comes from LC_CTYPE, not LC_MESSAGES.
    variables.set(nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "de_DE.UTF-8");
    // The three variables name three different languages, so each answer reveals which variable it
    // came from.
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
    variables.set("it_IT.UTF-8", nullptr, nullptr, "de_DE.UTF-8");
    // LC_ALL overrides LC_CTYPE as well, so Italian wins over German.
    EXPECT_EQ(GetUserDefaultLangID(), 0x0410);
    // A host's choice stands in for the user's until it is withdrawn.
    variables.set(nullptr, nullptr, "en_US.UTF-8");
    HostSetUILanguage(0x0411);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
    HostSetUILanguage(0);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
}

// A module's table as the module has it: Japanese first, then English.
TEST(Language, ResourcesPreferTheUsersLanguageAndFallBackToEnglish)
{
    LocaleVariables variables;
    HostSetUILanguage(0);
    static int anchor;
    auto* module = reinterpret_cast<HMODULE>(&anchor);
    static const char16_t japanese[] = {0, 2, u'j', u'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t english[] = {0, 2, u'e', u'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char dialogJa[] = "dialog-ja";
    static const char dialogEn[] = "dialog-en";
    const PLATFORM_RESOURCE table[] = {
        {RT_STRING, MAKEINTRESOURCEA(1), 0x0411, japanese, sizeof japanese},
        {RT_DIALOG, MAKEINTRESOURCEA(106), 0x0411, dialogJa, sizeof dialogJa},
        {RT_STRING, MAKEINTRESOURCEA(1), 0x0409, english, sizeof english},
        {RT_DIALOG, MAKEINTRESOURCEA(106), 0x0409, dialogEn, sizeof dialogEn},
    };
    ASSERT_TRUE(PlatformRegisterResources(module, table, 4));
    auto string1 = [&] {
        WCHAR buf[8];
        const int n = LoadStringW(module, 1, buf, 8);
        return std::u16string(buf, static_cast<size_t>(n));
    };
    auto dialog = [&]() -> std::string {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(106), RT_DIALOG);
        if (!found) return "<none>";
        return static_cast<const char*>(LockResource(LoadResource(module, found)));
    };
    struct Case {
        const char* lang;
        LANGID host;  // 0: none set
        const char16_t* text;
        const char* dialogText;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", 0, u"ja", "dialog-ja"},
        {"en_US.UTF-8", 0, u"en", "dialog-en"},
        {"en_GB.UTF-8", 0, u"en", "dialog-en"},  // same primary language
        {"C", 0, u"en", "dialog-en"},
        {nullptr, 0, u"en", "dialog-en"},
        {"de_DE.UTF-8", 0, u"en", "dialog-en"},       // no table of its own: English (US), not the first
        {"fr_FR.UTF-8", 0, u"en", "dialog-en"},       //
        {"es_ES.UTF-8", 0, u"en", "dialog-en"},       //
        {"zh_CN.UTF-8", 0, u"en", "dialog-en"},       //
        {"ru_RU.UTF-8", 0, u"en", "dialog-en"},       //
        {"en_US.UTF-8", 0x0411, u"ja", "dialog-ja"},  // the host's choice wins
        {"ja_JP.UTF-8", 0x0409, u"en", "dialog-en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lang ? c.lang : "-") << " host " << c.host);
        variables.set(nullptr, nullptr, c.lang);
        HostSetUILanguage(c.host);
        EXPECT_EQ(string1(), c.text);
        EXPECT_EQ(dialog(), c.dialogText);
        // An explicit language is still honoured as asked.
        HRSRC ja = FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(106), 0x0411);
        ASSERT_NE(ja, nullptr);
        EXPECT_STREQ(static_cast<const char*>(LockResource(LoadResource(module, ja))), "dialog-ja");
    }
    EXPECT_TRUE(PlatformUnregisterResources(module));
}

// Without an English (US) table the order goes on: neutral, then another
// English, then the first of the module's tables.
TEST(Language, ResourcesWithoutEnglishUsFallBackToNeutralThenTheFirst)
{
    LocaleVariables variables;
    HostSetUILanguage(0);
    static int anchors[3];
    static const char16_t japanese[] = {0, 2, u'j', u'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t french[] = {0, 2, u'f', u'r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t neutral[] = {0, 2, u'n', u'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const char16_t english[] = {0, 2, u'e', u'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* lang;
        LANGID second;  // the table after the Japanese one
        const char16_t* secondText;
        const char16_t* text;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", 0x040C, french, u"ja"},   // neither English nor neutral: the first
        {"de_DE.UTF-8", 0x0000, neutral, u"ne"},  // neutral before English and the first
        {"ja_JP.UTF-8", 0x0000, neutral, u"ja"},  // the user's own before neutral
        {"ru_RU.UTF-8", 0x0809, english, u"ja"},  // only English (US) is the fallback
        {"en_US.UTF-8", 0x0809, english, u"en"},  // the same primary language
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lang << " second table " << c.second);
        auto* module = reinterpret_cast<HMODULE>(&anchors[n++ % 3]);
        const PLATFORM_RESOURCE table[] = {
            {RT_STRING, MAKEINTRESOURCEA(1), 0x0411, japanese, sizeof japanese},
            {RT_STRING, MAKEINTRESOURCEA(1), c.second, c.secondText, sizeof japanese},
        };
        ASSERT_TRUE(PlatformRegisterResources(module, table, 2));
        variables.set(nullptr, nullptr, c.lang);
        WCHAR buf[8];
        const int length = LoadStringW(module, 1, buf, 8);
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(std::max(length, 0))), c.text);
        EXPECT_TRUE(PlatformUnregisterResources(module));
    }
}

}  // namespace
