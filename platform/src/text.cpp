/*
 * Converts between UTF-16 and UTF-8, folds ASCII case, and reads and writes braced GUID text. The
 * platform helpers do the work on whole strings; the exported calls below them check arguments,
 * run one helper and copy its result into the caller's buffer. Bad input text does not stop a
 * conversion: it becomes replacement characters.
 */
#include "services.h"

#include <cstdio>

namespace platform {

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of a pair carries ten bits, offset by 0x10000: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The extra increment consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only this unit is replaced; the next one is examined by itself, so D83D followed by
            // 'a' gives U+FFFD and then 'a'.
            c = 0xFFFD;
        }
        // The ranges choose one to four bytes. The lead byte holds the top bits and each later
        // byte six more: U+00E9 becomes C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte tells how many continuation bytes follow; they are checked and merged before
// anything is output.
std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        }
        // A byte at or above 0x80 that announced no continuation bytes cannot start a character.
        bool ok = b < 0x80 || extra > 0;
        // The last byte needed is at i + extra and must exist, so a sequence cut off by the end of
        // the text is rejected before it is read.
        if (ok && i + extra >= text.size()) ok = false;
        for (size_t k = 1; ok && k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (t & 0x3F);
        }
        // Only one byte is skipped, so decoding resumes at the very next one and valid text after
        // an error survives: E2 82 41 gives U+FFFD, U+FFFD, 'A'.
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += 1 + extra;
        // Values above U+FFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D
        // and DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // A well-formed sequence whose value is not a character is replaced as a whole: ED A0
            // 80, which encodes D800, gives one U+FFFD.
            out += u'\uFFFD';
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string wideOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Folds to upper case. Bytes outside a-z stay as they are, so UTF-8 sequences and the length are
// preserved.
std::string foldCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::u16string foldCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

bool parseGuid(std::string_view text, GUID& out)
{
    // The length is tested first, which keeps the fixed positions used here and below in range.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    auto hex = [&](size_t pos, int digits, unsigned long& v) {
        v = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = text[pos + static_cast<size_t>(i)];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + static_cast<unsigned long>(d);
        }
        return true;
    };
    GUID g{};
    unsigned long v = 0;
    if (!hex(1, 8, v)) return false;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!hex(10, 4, v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!hex(15, 4, v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Starts of the last eight bytes, two digits each; the jump from 22 to 25 steps over the dash
    // at 24.
    static constexpr size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(bytePos[i], 2, v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // Assigned only after every digit was accepted, so a failed parse leaves the caller's value
    // unchanged.
    out = g;
    return true;
}

std::u16string guidText(REFGUID g)
{
    // The text is 38 characters plus a terminator, so it fits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return toUtf16(buf);
}

}  // namespace platform

using namespace platform;

namespace {
// Copies a converted text out with the platform's counting rules: size 0
// asks for the length; a short buffer fails with ERROR_INSUFFICIENT_BUFFER.
template <typename Char> int deliver(const std::basic_string<Char>& text, Char* out, int size)
{
    const int needed = static_cast<int>(text.size());
    // Comes before the check of out, so a caller asking for the length may pass a null buffer.
    if (size == 0) return needed;
    if (!out || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    return needed;
}
}  // namespace

extern "C" {
PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int bytes, LPWSTR out, int size)
{
    if (codePage != CP_UTF8 || !text || bytes == 0 || bytes < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: NUL-terminated, and the terminator is converted too.
    const size_t length = bytes == -1 ? std::char_traits<char>::length(text) + 1 : static_cast<size_t>(bytes);
    return deliver(toUtf16(std::string_view(text, length)), out, size);
}

PLATFORM_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int units, LPSTR out, int size,
                                            LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    // As on Windows, UTF-8 conversion takes neither a default character nor a flag for its use, so
    // both must be null.
    if (codePage != CP_UTF8 || !text || units == 0 || units < -1 || size < 0 || defaultChar || usedDefaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The result is terminated only if the terminator was counted in: "abc" yields 4 bytes with
    // -1, but 3 with an explicit 3.
    const size_t length = units == -1 ? std::char_traits<char16_t>::length(text) + 1 : static_cast<size_t>(units);
    return deliver(toUtf8(std::u16string_view(text, length)), out, size);
}

PLATFORM_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR out, int size)
{
    const std::u16string text = guidText(guid);
    // Room for the terminator is required too, so the buffer needs 39 units; a smaller one is left
    // untouched. The returned count includes the terminator.
    if (!out || size < static_cast<int>(text.size()) + 1) return 0;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = u'\0';
    return static_cast<int>(text.size()) + 1;
}

// Accepts only the braced form; other text, such as a program name, gives CO_E_CLASSSTRING and
// leaves clsid unchanged.
PLATFORM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!text || !clsid) return E_INVALIDARG;
    GUID g{};
    if (!parseGuid(toUtf8(text), g)) return CO_E_CLASSSTRING;
    *clsid = g;
    return NOERROR;
}
}
