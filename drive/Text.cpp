/*
 * Each conversion runs twice, first to measure and then to fill a string of exactly that size.
 * Lengths are passed explicitly, so embedded nulls survive and no terminator is counted.
 */
#include "drive/Text.h"

// Thin adaptors over the platform's own conversions, for std::string callers.
namespace tvldrive {

std::string Utf16ToUtf8(const char16_t* text, std::size_t length)
{
    // The platform call treats a zero length as an error, so empty text returns early.
    if (length == 0) return {};
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
    return out;
}

std::string BstrToUtf8(BSTR text)
{
    // A null BSTR is by convention an empty string.
    if (!text) return {};
    return Utf16ToUtf8(text, SysStringLen(text));
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    if (text.empty()) return {};
    const int bytes = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, out.data(), size);
    return out;
}

bool ParseGuid(const std::string& text, GUID& out)
{
    return SUCCEEDED(CLSIDFromString(Utf8ToUtf16(text).c_str(), &out));
}

std::string GuidText(const GUID& guid)
{
    // The text is 38 characters, 36 between two braces, and the terminator makes 39.
    OLECHAR buf[40];
    StringFromGUID2(guid, buf, 40);
    return Utf16ToUtf8(buf, 38);
}

}  // namespace tvldrive
