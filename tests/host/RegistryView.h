// Reading the registry back in tests.
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

namespace hosttest {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry holds it.
inline std::string GuidText(const GUID& g)
{
    // The text takes 38 characters and its NUL, so 40 are enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Any failure to open the key for reading counts as missing.
inline bool KeyExists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value, or nothing when the key or value is missing or not text.
inline std::optional<std::string> TextValue(HKEY root, const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // A longer value makes the query fail and so comes back as nothing, not as a shortened text.
    char data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // Drops one stored terminator: "one" is held as four bytes and returned as three characters. A
    // value stored without a NUL is returned whole, and one of size 0 as "".
    return std::string(data, size > 0 && data[size - 1] == 0 ? size - 1 : size);
}

struct KeyCounts {
    DWORD subkeys = 0;
    DWORD values = 0;
};

// A missing key gives zeros, just as an empty one does; use KeyExists to tell them apart. Only
// direct subkeys are counted, not deeper ones.
inline KeyCounts CountsOf(HKEY root, const std::string& path)
{
    KeyCounts counts;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return counts;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &counts.subkeys, nullptr, nullptr, &counts.values, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return counts;
}

// Creates any missing keys along the path. An empty name sets the default value.
inline bool SetText(HKEY root, const std::string& path, const char* name, const std::string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size includes the terminating NUL, as REG_SZ data should.
    LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Every key, value, type and datum below path, one line each, in the
// registry's order: two dumps are equal when the trees are.
inline std::string DumpTree(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "(missing " + path + ")\n";
    std::string out = "[" + path + "]\n";
    // Values come before subkeys. The enumeration ends at the first call that does not succeed, so
    // names and data in the tests must fit the buffers below.
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[2048];
        // Both sizes are overwritten by each call and must be set again every time round.
        DWORD nameLength = sizeof name;
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // A text value top holding "one" gives "  top type 1 = 6F 6E 65 00". Showing type and raw
        // bytes makes a changed type or a lost terminator count as a difference.
        out += "  " + std::string(name, nameLength) + " type " + std::to_string(type) + " =";
        for (DWORD b = 0; b < size; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", data[b]);
            out += hex;
        }
        out += "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Descends by full path from the root, so every key's heading line shows where it belongs.
        out += DumpTree(root, path + "\\" + std::string(name, nameLength));
    }
    RegCloseKey(key);
    return out;
}

inline const char* const effectsKey = "SOFTWARE\\Microsoft\\MediaPlayer\\Objects\\Effects";
inline const char* const pluginKey = "SOFTWARE\\Microsoft\\MediaPlayer\\Objects\\Effects\\Tovalune_Download";

}  // namespace hosttest
