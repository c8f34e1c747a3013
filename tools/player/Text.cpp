/*
 * Converts text between UTF-16 and UTF-8 and GUIDs to and from their braced text form. The two
 * Unicode converters do not fail: a unit or byte sequence they cannot decode becomes U+FFFD and
 * reading goes on. ParseGuid is strict instead and returns false for text that does not have the
 * exact layout GuidText writes, apart from letter case.
 */
#include "tools/player/Text.h"

#include <cstdio>

namespace tvlplayer {

std::string Utf16ToUtf8(const char16_t* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // falls through to the replacement below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, which leaves below as F0 9F 98
            // 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // lone surrogate
        }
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

std::string BstrToUtf8(BSTR text)
{
    if (!text)
        return {};
    // Uses the length stored with the BSTR, so embedded zero characters are kept.
    return Utf16ToUtf8(text, SysStringLen(text));
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c;
        int extra;
        // The lead byte's high bits tell how many continuation bytes follow; the mask keeps its
        // payload bits.
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            // A continuation byte with no lead, or a byte from F8 up, is replaced on its own.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            // Skips only the lead byte, so a valid character after a broken sequence survives: E2
            // 82 41 gives two U+FFFD and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Above U+FFFF a pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

bool ParseGuid(const std::string& text, GUID& out)
{
    // 32 digits, four dashes and two braces make 38 characters; this check also keeps the fixed
    // positions below in range.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    auto hex = [&](std::size_t pos, int digits, unsigned long long& v) {
        v = 0;
        for (int i = 0; i < digits; ++i) {
            char c = text[pos + i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    unsigned long long v;
    if (!hex(1, 8, v))
        return false;
    // Fields are stored as they are parsed, so on a false return the GUID may be partly
    // overwritten.
    out.Data1 = static_cast<decltype(out.Data1)>(v);
    if (!hex(10, 4, v))
        return false;
    out.Data2 = static_cast<decltype(out.Data2)>(v);
    if (!hex(15, 4, v))
        return false;
    out.Data3 = static_cast<decltype(out.Data3)>(v);
    // The last eight bytes are read as text pairs in order; the step from 22 to 25 passes the dash
    // at 24.
    const std::size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(pos[i], 2, v))
            return false;
        out.Data4[i] = static_cast<unsigned char>(v);
    }
    return true;
}

std::string GuidText(const GUID& g)
{
    // The text takes 38 characters and its terminator, 39 bytes in all.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                  static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

} // namespace tvlplayer
