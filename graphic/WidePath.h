// Paths inside the module are UTF-8 text; they reach the system only
// through its wide (UTF-16) calls, so a folder name outside the ANSI code
// page is neither lost nor turned into question marks.
#pragma once

#include <windows.h>

#include <string>

using WidePathText = std::basic_string<WCHAR>;

// The UTF-16 form of a UTF-8 path (an invalid sequence becomes U+FFFD,
// which names no file); empty for an empty one.
inline WidePathText WidePath(const char* utf8)
{
    if (!utf8 || !*utf8) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (units <= 1) return {};
    WidePathText wide(static_cast<size_t>(units), WCHAR(0));
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), units) != units) return {};
    wide.resize(static_cast<size_t>(units - 1));  // without the NUL
    return wide;
}

inline WidePathText WidePath(const std::string& utf8) { return WidePath(utf8.c_str()); }

// The UTF-8 form of count UTF-16 units; empty when they cannot be converted.
inline std::string Utf8Path(const WCHAR* wide, int count)
{
    if (!wide || count <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide, count, text.data(), bytes, nullptr, nullptr) != bytes) return {};
    return text;
}
