// Helpers shared by the registry, module, resource, type-library and dialog
// sources of the layer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// UTF-16 <-> UTF-8 (the layer's narrow code page); unpaired surrogates
// become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);
std::u16string wideOf(LPCWSTR text);  // null gives ""

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case.
bool parseGuid(std::string_view text, GUID& out);
// The same form with upper-case digits.
std::u16string guidText(REFGUID guid);

// ASCII case folding, as names are compared.
std::string foldCase(std::string_view text);
std::u16string foldCase(std::u16string_view text);

// Registry access for the layer's own needs (type library registry).
// Default value of root\path as UTF-16 text; false when missing.
bool readRegistryText(HKEY root, const std::u16string& path, const std::u16string& valueName, std::u16string& out);

// The UI language that string and resource lookup prefer: the one a host
// set, else the user's (environmentUiLanguage).
LANGID uiLanguage();
// The platform's language of a POSIX locale name ("ja_JP.UTF-8" -> 0x0411);
// "C", "POSIX", empty and unknown names are English (US).
LANGID languageOfLocale(const char* locale);
// From LC_ALL, else LC_MESSAGES, else LANG.
LANGID environmentUiLanguage();

// Closes a thread or event handle; false when h is not one.
bool closeWaitable(HANDLE h);

}  // namespace platform
