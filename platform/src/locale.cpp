// The user's languages, from the POSIX locale variables.
#include "services.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One row of the table. The name is compared exactly, case included, and holds no codeset or
// modifier.
struct LocaleLanguage {
    const char* name;  // "ll" or "ll_CC"
    LANGID language;
};

// The platform's language identifiers of the locales most often met; a
// territory not listed falls back to the language's first entry.
constexpr LocaleLanguage localeLanguages[] = {
    {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"ja", 0x0411},    {"ja_JP", 0x0411}, {"de", 0x0407},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_LU", 0x1007}, {"fr", 0x040C},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"es", 0x0C0A},    {"es_MX", 0x080A}, {"es_AR", 0x2C0A}, {"es_US", 0x540A}, {"it", 0x0410},
    {"it_CH", 0x0810}, {"pt", 0x0816},    {"pt_BR", 0x0416}, {"nl", 0x0413},    {"nl_BE", 0x0813}, {"sv", 0x041D},
    {"da", 0x0406},    {"nb", 0x0414},    {"no", 0x0414},    {"nn", 0x0814},    {"fi", 0x040B},    {"is", 0x040F},
    {"pl", 0x0415},    {"cs", 0x0405},    {"sk", 0x041B},    {"hu", 0x040E},    {"ro", 0x0418},    {"bg", 0x0402},
    {"hr", 0x041A},    {"sl", 0x0424},    {"sr", 0x241A},    {"ru", 0x0419},    {"uk", 0x0422},    {"be", 0x0423},
    {"et", 0x0425},    {"lv", 0x0426},    {"lt", 0x0427},    {"el", 0x0408},    {"tr", 0x041F},    {"he", 0x040D},
    {"ar", 0x0401},    {"fa", 0x0429},    {"hi", 0x0439},    {"th", 0x041E},    {"vi", 0x042A},    {"id", 0x0421},
    {"ms", 0x043E},    {"ko", 0x0412},    {"ko_KR", 0x0412}, {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"ca", 0x0403},    {"eu", 0x042D},    {"gl", 0x0456},
};

constexpr LANGID englishUS = 0x0409;

// The first of the variables that is set and not empty, as POSIX orders them.
const char* firstSet(std::initializer_list<const char*> names)
{
    // An empty value counts as unset, and the search goes on to the next name. The pointer
    // returned belongs to the environment, so it must be used before the variable is changed.
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value) return value;
    return nullptr;
}

}  // namespace

namespace platform {

// Cuts the locale down to language and territory, then scans the table once for both a full match
// and a fallback: "de_AT.UTF-8" becomes "de_AT" and gives 0x0C07, while "de_DE" has no row and
// gives 0x0407 from "de".
LANGID languageOfLocale(const char* locale)
{
    // Null arrives here when firstSet found nothing.
    if (!locale || !*locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) return englishUS;
    // language[_territory][.codeset][@modifier]
    std::string name(locale, std::strcspn(locale, ".@"));
    const size_t underscore = name.find('_');
    // Without an underscore the position is npos, and substr keeps the whole name.
    const std::string language = name.substr(0, underscore);
    LANGID byLanguage = 0;
    for (const LocaleLanguage& l : localeLanguages) {
        if (name == l.name) return l.language;
        // Only remembered, since a row with the exact territory may still follow: "en" stands
        // before "en_GB".
        if (!byLanguage && language == l.name) byLanguage = l.language;
    }
    return byLanguage ? byLanguage : englishUS;
}

LANGID environmentUiLanguage() { return languageOfLocale(firstSet({"LC_ALL", "LC_MESSAGES", "LANG"})); }

}  // namespace platform

extern "C" {

PLATFORM_API LANGID WINAPI GetUserDefaultUILanguage(void) { return platform::uiLanguage(); }

// Differs from environmentUiLanguage in asking LC_CTYPE, not LC_MESSAGES, second. With LC_ALL
// unset, LC_CTYPE=fr_FR and LC_MESSAGES=de_DE, this returns 0x040C and the other 0x0407.
PLATFORM_API LANGID WINAPI GetUserDefaultLangID(void)
{
    return platform::languageOfLocale(firstSet({"LC_ALL", "LC_CTYPE", "LANG"}));
}

}  // extern "C"
