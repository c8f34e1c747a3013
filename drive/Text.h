// UTF-8 and UTF-16 conversion for the strings that cross the module's
// interfaces (BSTRs, registry values).
#pragma once

#include <windows.h>

#include <string>

namespace tvldrive {

std::string Utf16ToUtf8(const char16_t* text, std::size_t length);
inline std::string Utf16ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text.data(), text.size()); }
std::string BstrToUtf8(BSTR text);
std::u16string Utf8ToUtf16(const std::string& text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) to a GUID.
bool ParseGuid(const std::string& text, GUID& out);
std::string GuidText(const GUID& guid);

}  // namespace tvldrive
