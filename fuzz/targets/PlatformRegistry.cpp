// The platform registry's file, as found on disk: the input becomes the
// registry file (wrapped with the file's signature and checksum unless it
// already starts with the signature), then every key and value is read, and
// one key is added and removed again. A damaged file must refuse the change
// and stay as it was; a sound one must keep everything else intact.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "fuzz/FuzzSupport.h"

namespace {

// Exactly eight bytes with no terminating NUL, so sizeof serves as the length for both the
// comparison and the copy in FuzzOne.
constexpr char fileMagic[8] = {'T', 'V', 'L', 'R', 'E', 'G', '1', '\n'};
constexpr const char* probeKey = "FuzzProbe-7f3a";
// Tested only on entry to Dump, so the text can pass 1048576 bytes by what the key being read
// still adds.
constexpr size_t dumpLimit = 1 << 20;

// 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32 because
// the type is unsigned.
uint32_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Folded(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Room for the longest names in UTF-8: 16383 and 255 UTF-16 units.
constexpr size_t valueNameBytes = 16383 * 3 + 1;
// A UTF-16 unit takes at most three bytes in UTF-8, and one more holds the terminator: 255 * 3 + 1
// = 766.
constexpr size_t keyNameBytes = 255 * 3 + 1;

// A name listed twice in one key (case-insensitively) could never be reached
// the second time: a file holding one must have been refused.
void CheckUnique(std::set<std::string>& seen, const std::string& name, const char* what)
{
    if (!seen.insert(Folded(name)).second) fuzz::Fail(what);
}

// Every key and value below key, as text; false when a read fails.
bool Dump(HKEY key, int depth, std::string& out)
{
    // Reaching a limit counts as success, so a deep or large registry is compared on the part
    // dumped instead of being taken for unreadable. A key at depth 17 still appears by name, with
    // nothing between its braces.
    if (depth > 16 || out.size() > dumpLimit) return true;
    std::set<std::string> seen;  // folded value names of this key
    std::vector<char> name(valueNameBytes);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        BYTE small[64];
        DWORD dataSize = sizeof small;
        LSTATUS rc = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, small, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
        if (rc == ERROR_SUCCESS && dataSize > sizeof small) fuzz::Fail("value size beyond the buffer reported as read");
        // ERROR_MORE_DATA does not tell whether the name or the data was too long. Asking again
        // without a data buffer leaves only the name to fail; nameLength is reset first because
        // the call before may have overwritten it.
        if (rc == ERROR_MORE_DATA) {  // the data did not fit; the name alone must
            nameLength = static_cast<DWORD>(name.size());
            if (RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
                fuzz::Fail("a listed value name is longer than a value name can be");
        }
        const std::string valueName(name.data(), nameLength);
        if (valueName.find('\0') != std::string::npos) fuzz::Fail("a value name with a NUL was read from the file");
        CheckUnique(seen, valueName, "a key lists one value name twice");
        DWORD queryType = 0, needed = 0;
        if (RegQueryValueExA(key, name.data(), nullptr, &queryType, nullptr, &needed) != ERROR_SUCCESS)
            fuzz::Fail("an enumerated value cannot be queried");
        // One guard byte follows the space the value asked for. It shows a write past the end, and
        // it keeps data.data() a real buffer when needed is 0.
        std::vector<BYTE> data(needed + 1, 0xEE);
        DWORD got = needed;
        if (RegQueryValueExA(key, name.data(), nullptr, &queryType, data.data(), &got) != ERROR_SUCCESS || got > needed)
            fuzz::Fail("a value does not read into the size it asked for");
        if (data[needed] != 0xEE) fuzz::Fail("a value read wrote past its buffer");
        if (queryType != type) fuzz::Fail("enumeration and query disagree about a value's type");
        out += "v:" + valueName + ":" + std::to_string(type) + ":";
        out.append(reinterpret_cast<const char*>(data.data()), got);
        out += '\n';
    }
    // Values and subkeys have separate namespaces, so a value and a subkey of one key may share a
    // name.
    seen.clear();  // folded subkey names
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(keyNameBytes);
        LSTATUS rc = RegEnumKeyExA(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) fuzz::Fail("a listed key name is longer than a key name can be");
        if (rc != ERROR_SUCCESS) return false;
        const std::string keyName(name.data(), nameLength);
        if (keyName.find('\0') != std::string::npos || keyName.find('\\') != std::string::npos)
            fuzz::Fail("a key name no path can spell was read from the file");
        CheckUnique(seen, keyName, "a key lists one subkey name twice");
        HKEY sub = nullptr;
        if (LSTATUS open = RegOpenKeyExA(key, keyName.c_str(), 0, KEY_READ, &sub); open != ERROR_SUCCESS) {
            std::fprintf(stderr, "key \"%s\" (%u bytes): error %ld\n", keyName.c_str(), unsigned(nameLength),
                         long(open));
            fuzz::Fail("an enumerated key cannot be opened");
        }
        out += "k:" + keyName + "{\n";
        bool ok = Dump(sub, depth + 1, out);
        // Closed before the result is looked at, so a failed read further down leaks no handle at
        // any level.
        RegCloseKey(sub);
        if (!ok) return false;
        out += "}\n";
    }
    return true;
}

bool DumpAll(std::string& out)
{
    out.clear();
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        out += "root\n";
        if (!Dump(root, 0, out)) return false;
    }
    return true;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    // Runs once, on the first input, and sets the variable before this function makes its first
    // registry call.
    static const std::string path = [] {
        std::string p = fuzz::ScratchDir() + "registry.dat";
        setenv("TOVALUNE_REGISTRY", p.c_str(), 1);
        return p;
    }();
    std::vector<uint8_t> file(data, data + size);
    // The size test comes first so that memcmp never reads past a short input. Input that already
    // has the signature is written as it is, checksum included, which lets damaged files through
    // to the refusal check below.
    if (size < sizeof fileMagic || std::memcmp(data, fileMagic, sizeof fileMagic) != 0) {
        file.assign(fileMagic, fileMagic + sizeof fileMagic);
        file.insert(file.end(), data, data + size);
        uint32_t sum = Fnv1a(file);
        // Lowest byte first, after the signature and input it covers: a sum of 0x11223344 is
        // stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(sum >> (8 * i)));
    }
    if (!fuzz::WriteFile(path, file.data(), file.size())) fuzz::Fail("cannot write the registry file");

    std::string before;
    // A failed dump does not end the run: the change is still tried, and only the before-and-after
    // comparison is dropped.
    const bool readable = DumpAll(before);

    HKEY key = nullptr;
    LSTATUS created = RegCreateKeyExA(HKEY_CURRENT_USER, probeKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) {
        if (Slurp(path) != file) fuzz::Fail("a refused change altered the registry file");
        fuzz::NoteOutcome(false);
        return 0;
    }
    const char text[] = "probe";
    // The size counts the terminating NUL, so six bytes are stored for "probe". A refused set is
    // tolerated, but the key must still be removable afterwards.
    LSTATUS set = RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    if (set == ERROR_SUCCESS) {
        char back[16] = {};
        DWORD type = 0, length = sizeof back;
        if (RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(back), &length) != ERROR_SUCCESS ||
            type != REG_SZ || std::string(back) != text)
            fuzz::Fail("a value set does not read back");
    }
    RegCloseKey(key);
    if (RegDeleteTreeA(HKEY_CURRENT_USER, probeKey) != ERROR_SUCCESS) fuzz::Fail("the probe key cannot be removed");

    std::string after;
    // If the dump already holds the probe's name, the key may have come from the input; creating
    // it would then only open it, and the delete would take the input's own entries away. The
    // texts could rightly differ, so they are not compared.
    if (readable && before.find(probeKey) == std::string::npos) {
        if (!DumpAll(after)) fuzz::Fail("a registry that read before a change no longer reads after it");
        if (after != before) fuzz::Fail("adding and removing a key changed other entries");
    }
    fuzz::NoteOutcome(readable);
    return 0;
}
