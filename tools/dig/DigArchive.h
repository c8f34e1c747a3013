// Writing, listing and unpacking the flat "data.dig" artwork archive (layout
// in stage/DigFormat.h). The stage's reader only uses name and offset; we keep
// the stored size in the first four spare bytes (and say so in the header) so
// list and extract are exact.
//
// Nothing here follows a link it did not get from the caller: pack refuses
// links and special files inside DIR, extract refuses to write where a link
// or special file already stands, and every file is written under a
// temporary name of its own (created exclusively) and renamed into place
// only when all writes and the close succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stage/DigFormat.h"

namespace dig {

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
// temporary file and renamed into place, so a failure leaves no partial archive
// and an existing `out` as it was). Sub-folders are skipped; a link, a special
// file or a name extract would refuse fails the run, naming the file.
bool Pack(const std::string& dir, const std::string& out, std::string& error);

// Reads the directory. A truncated directory or a name field without NUL is
// an error; the entries read before it are still in `listing`.
bool List(const std::string& archive, Listing& listing, std::string& error);

// Writes each entry's bytes into `dir` (created if missing). Refuses names
// that would leave `dir` (separators, "..", empty names) and targets that are
// links or not regular files, before anything is written. All entries are
// written to temporaries first; a failed write removes them all, so a failed
// run leaves the files of `dir` as they were.
bool Extract(const std::string& archive, const std::string& dir, std::string& error);

// True when `name` may be written as a plain file inside a folder; pack
// stores only such names.
bool IsSafeEntryName(const std::string& name);

// The name with control characters and backslashes escaped (\n, \t, \xHH,
// \\), so one line of output stays one entry.
std::string EscapeName(const std::string& name);

// Format recognised from the first bytes of a file.
std::string SniffFormat(const unsigned char* bytes, std::size_t count);

}  // namespace dig
