#include "tools/dig/DigArchive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace dig {
namespace {

void PutU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Fold(const std::string& s)
{
    std::string r = s;
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

bool CopyBytes(std::ifstream& in, std::ofstream& out, std::uint64_t count)
{
    char buf[1 << 16];
    while (count > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buf));
        in.read(buf, static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(in.gcount()) != chunk) return false;
        out.write(buf, static_cast<std::streamsize>(chunk));
        if (!out) return false;
        count -= chunk;
    }
    return true;
}

// Our archives say in their (otherwise unread) header that the spare entry
// bytes hold each file's size.
constexpr unsigned char kMagic[kHeaderSize] = {'T', 'V', 'L', 'D', 'I', 'G', 1, 0};

}  // namespace

std::string SniffFormat(const unsigned char* b, std::size_t n)
{
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    // TGA has no signature: accept a plausible header (no colour map or type 1, a known image type).
    if (n >= 18 && b[1] <= 1 && (b[2] == 1 || b[2] == 2 || b[2] == 3 || b[2] == 9 || b[2] == 10 || b[2] == 11) &&
        (b[16] == 8 || b[16] == 15 || b[16] == 16 || b[16] == 24 || b[16] == 32))
        return "tga";
    return "?";
}

bool IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    if (name.find(':') != std::string::npos) return false;  // drive letters on the platform
    for (unsigned char c : name) {
        if (c < 0x20) return false;
    }
    return true;
}

bool PlanOffsets(const std::vector<PackItem>& items, std::vector<std::uint32_t>& offsets, std::string& error)
{
    offsets.clear();
    std::uint64_t offset = kHeaderSize + 4 + kEntrySize * static_cast<std::uint64_t>(items.size());
    if (items.size() > 0xFFFFFFFFu) {
        error = "too many files for one archive";
        return false;
    }
    for (const PackItem& item : items) {
        if (item.name.size() > kMaxName) {
            error = "file name longer than 255 bytes: '" + item.name + "'";
            return false;
        }
        if (item.name.empty() || item.name.find('\0') != std::string::npos) {
            error = "file name cannot be stored: '" + item.name + "'";
            return false;
        }
        if (offset > kMaxOffset) {
            error = "entry '" + item.name + "' would start at offset " + std::to_string(offset) + ", beyond 2147483647";
            return false;
        }
        if (item.size > 0xFFFFFFFFu) {
            error = "file '" + item.name + "' is larger than 4 GiB";
            return false;
        }
        offsets.push_back(static_cast<std::uint32_t>(offset));
        offset += item.size;
    }
    return true;
}

bool Pack(const std::string& dir, const std::string& out, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "'" + dir + "' is not a folder";
        return false;
    }
    struct Item {
        std::string name;
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Item> items;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        std::uint64_t size = it->file_size(ec);
        if (ec) break;
        items.push_back({name, it->path(), size});
    }
    if (ec) {
        error = "cannot read folder '" + dir + "': " + ec.message();
        return false;
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

    std::vector<PackItem> plan;
    for (const Item& item : items) plan.push_back({item.name, item.size});
    std::vector<std::uint32_t> offsets;
    if (!PlanOffsets(plan, offsets, error)) return false;

    std::vector<unsigned char> head(kHeaderSize + 4 + kEntrySize * items.size(), 0);
    std::memcpy(head.data(), kMagic, kHeaderSize);
    PutU32(&head[kHeaderSize], static_cast<std::uint32_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        unsigned char* e = &head[kHeaderSize + 4 + kEntrySize * i];
        std::memcpy(e, items[i].name.data(), items[i].name.size());
        PutU32(e + kNameField, offsets[i]);
        PutU32(e + kNameField + 4, static_cast<std::uint32_t>(items[i].size));
    }

    std::string tmp = out + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) {
            error = "cannot write '" + tmp + "'";
            return false;
        }
        o.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        for (const Item& item : items) {
            std::ifstream in(item.path, std::ios::binary);
            if (!in || !CopyBytes(in, o, item.size)) {
                o.close();
                fs::remove(tmp, ec);
                error = "cannot read '" + item.path.string() + "' (changed while packing?)";
                return false;
            }
        }
        o.flush();
        if (!o) {
            o.close();
            fs::remove(tmp, ec);
            error = "write to '" + tmp + "' failed";
            return false;
        }
    }
    fs::rename(tmp, out, ec);
    if (ec) {
        fs::remove(tmp, ec);
        error = "cannot move '" + tmp + "' to '" + out + "'";
        return false;
    }
    return true;
}

bool List(const std::string& archive, Listing& listing, std::string& error)
{
    listing = Listing{};
    std::ifstream in(archive, std::ios::binary);
    if (!in) {
        error = "cannot open '" + archive + "'";
        return false;
    }
    in.seekg(0, std::ios::end);
    listing.fileSize = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char head[kHeaderSize + 4];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (in.gcount() != static_cast<std::streamsize>(sizeof head)) {
        error = "archive too short for its header and entry count";
        return false;
    }
    listing.declaredCount = GetU32(head + kHeaderSize);
    const bool sizesStored = std::memcmp(head, kMagic, kHeaderSize) == 0;
    bool ok = true;
    for (std::uint32_t i = 0; i < listing.declaredCount; ++i) {
        unsigned char e[kEntrySize];
        in.read(reinterpret_cast<char*>(e), sizeof e);
        if (in.gcount() != static_cast<std::streamsize>(sizeof e)) {
            error = "archive truncated: the count promises " + std::to_string(listing.declaredCount) +
                    " entries, the file holds " + std::to_string(i);
            ok = false;
            break;
        }
        Entry entry;
        const void* nul = std::memchr(e, 0, kNameField);
        entry.nameTerminated = nul != nullptr;
        std::size_t len = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - e) : kNameField;
        entry.name.assign(reinterpret_cast<const char*>(e), len);
        entry.offset = GetU32(e + kNameField);
        entry.size = GetU32(e + kNameField + 4);  // trusted only in our own archives
        entry.inRange = entry.offset < listing.fileSize;
        listing.entries.push_back(entry);
        if (!entry.nameTerminated && ok) {
            error = "entry " + std::to_string(i) + " has a name field without NUL";
            ok = false;
        }
    }

    // Size: the stored one when it fits, otherwise up to the next entry's start or the end.
    std::vector<std::uint32_t> starts;
    for (const Entry& e : listing.entries) starts.push_back(e.offset);
    std::sort(starts.begin(), starts.end());
    for (Entry& e : listing.entries) {
        if (!e.inRange) {
            e.size = 0;
            e.format = "?";
            continue;
        }
        if (!sizesStored || e.offset + e.size > listing.fileSize) {
            auto next = std::upper_bound(starts.begin(), starts.end(), e.offset);
            std::uint64_t end = next == starts.end() ? listing.fileSize : *next;
            e.size = end - e.offset;
        }
        unsigned char magic[18] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(e.offset));
        in.read(reinterpret_cast<char*>(magic),
                static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof magic, e.size)));
        e.format = SniffFormat(magic, static_cast<std::size_t>(in.gcount()));
    }
    return ok;
}

bool Extract(const std::string& archive, const std::string& dir, std::string& error)
{
    Listing listing;
    if (!List(archive, listing, error)) return false;
    for (const Entry& e : listing.entries) {
        if (!IsSafeEntryName(e.name)) {
            error = "refusing entry name '" + e.name + "': it would not stay inside '" + dir + "'";
            return false;
        }
        if (!e.inRange) {
            error = "entry '" + e.name + "' starts at " + std::to_string(e.offset) + ", beyond the end of the archive";
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        error = "cannot create folder '" + dir + "'";
        return false;
    }
    std::ifstream in(archive, std::ios::binary);
    std::set<std::string> seen;
    for (const Entry& e : listing.entries) {
        // The stage uses the first entry of a name; later ones can never be loaded.
        if (!seen.insert(Fold(e.name)).second) {
            std::fprintf(stderr, "tovalune-dig: skipping duplicate entry '%s'\n", e.name.c_str());
            continue;
        }
        fs::path target = fs::path(dir) / e.name;
        std::ofstream o(target, std::ios::binary | std::ios::trunc);
        in.clear();
        in.seekg(static_cast<std::streamoff>(e.offset));
        if (!o || !CopyBytes(in, o, e.size)) {
            error = "cannot extract '" + e.name + "' to '" + target.string() + "'";
            return false;
        }
    }
    return true;
}

}  // namespace dig
