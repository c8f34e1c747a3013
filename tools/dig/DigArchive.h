// Writing, listing and unpacking the flat "data.dig" artwork archive.
//
// Layout (little-endian): 8 header bytes, a uint32 entry count, then 268-byte
// entries (256-byte NUL-ended name, uint32 offset, 8 spare bytes), then the
// files stored whole. The stage's reader only uses name and offset; we keep
// the stored size in the first four spare bytes (and say so in the header)
// so list and extract are exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dig {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 268;
constexpr std::size_t kNameField = 256;
constexpr std::size_t kMaxName = kNameField - 1;
constexpr std::uint64_t kMaxOffset = 2147483647u;  // the image library seeks with a signed 32-bit position

struct Entry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint64_t size = 0;  // bytes belonging to the entry (stored or inferred)
    std::string format;      // "bmp", "png", "jpeg", "tga" or "?"
    bool nameTerminated = true;
    bool inRange = true;  // offset lies inside the file
};

struct Listing {
    std::vector<Entry> entries;
    std::uint32_t declaredCount = 0;
    std::uint64_t fileSize = 0;
};

struct PackItem {
    std::string name;
    std::uint64_t size = 0;
};

// Each returns true on success; on failure `error` holds a one-line message.

// Offsets of files stored in this order after the directory. Refuses names
// longer than 255 bytes and any start beyond 2147483647.
bool PlanOffsets(const std::vector<PackItem>& items, std::vector<std::uint32_t>& offsets, std::string& error);

// Packs every regular file of `dir`, sorted by name, into `out` (written to a
// temporary file and renamed into place, so a failure leaves no partial archive).
bool Pack(const std::string& dir, const std::string& out, std::string& error);

// Reads the directory. A truncated directory or a name field without NUL is
// an error; the entries read before it are still in `listing`.
bool List(const std::string& archive, Listing& listing, std::string& error);

// Writes each entry's bytes into `dir` (created if missing). Refuses names
// that would leave `dir` (separators, "..", empty names).
bool Extract(const std::string& archive, const std::string& dir, std::string& error);

// True when `name` may be written as a plain file inside a folder.
bool IsSafeEntryName(const std::string& name);

// Format recognised from the first bytes of a file.
std::string SniffFormat(const unsigned char* bytes, std::size_t count);

}  // namespace dig
