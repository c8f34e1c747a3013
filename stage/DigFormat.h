// The layout of the "data.dig" artwork archive, read by the stage and written,
// listed and unpacked by tovalune-dig. Standard C++ only, so the tool can use
// it without the platform's headers.
//
// All integers little-endian, offsets from the start of the file:
//   0    8 bytes  header: not read by the stage (tovalune-dig writes `toolHeader`)
//   8    4 bytes  entry count
//   12   entryCount x 268-byte entries, back to back:
//          0    256 bytes  name, ended by a NUL inside the field (at most 255 bytes)
//          256  4 bytes    offset of the entry's image file (at most 0x7FFFFFFF)
//          260  8 bytes    spare: not read by the stage; tovalune-dig keeps the
//                          entry's size in the first four
//   then the image files, stored whole; each describes its own extent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace DigFormat {

constexpr std::size_t headerSize = 8;
constexpr std::size_t countOffset = 8;
constexpr std::size_t directoryOffset = 12;
constexpr std::size_t entrySize = 268;
constexpr std::size_t nameFieldSize = 256;
constexpr std::size_t maxNameLength = nameFieldSize - 1;
constexpr std::size_t entryOffsetField = 256;
constexpr std::size_t entrySizeField = 260;
// The image library takes a signed 32-bit position.
constexpr std::uint32_t maxOffset = 0x7FFFFFFFu;

// Archives written by tovalune-dig say so here, and that the spare entry
// bytes hold each file's size.
constexpr unsigned char toolHeader[headerSize] = {'T', 'V', 'L', 'D', 'I', 'G', 1, 0};

inline std::uint32_t GetU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void PutU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Length of an entry's name (bytes up to the first NUL), or -1 when the
// field holds no NUL: such an entry names nothing.
inline long EntryNameLength(const unsigned char* entry)
{
    const void* nul = std::memchr(entry, 0, nameFieldSize);
    return nul ? static_cast<long>(static_cast<const unsigned char*>(nul) - entry) : -1;
}

inline std::uint32_t EntryOffset(const unsigned char* entry) { return GetU32(entry + entryOffsetField); }

// Names tovalune-dig stores and unpacks: a plain file name that stays inside
// the folder it is unpacked into on every platform (no separators, no "..",
// no drive colon, no control characters) and fits the name field.
inline bool IsPlainEntryName(const char* name, std::size_t length)
{
    if (length == 0 || length > maxNameLength) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
        if (c == '.' && i + 1 < length && name[i + 1] == '.') return false;
    }
    return !(length == 1 && name[0] == '.');
}

}  // namespace DigFormat
