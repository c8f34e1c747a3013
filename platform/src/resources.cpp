/*
 * Answers the Win32 resource and string calls from tables that callers register per module.
 * Registration turns each entry's type and name into keys; the Find functions build keys the same
 * way, and one shared search picks the entry by type, name and language. The resulting HRSRC leads
 * LoadResource and SizeofResource back to the entry, while the LoadString pair finds a string
 * block itself and reads inside it. One mutex guards the live and retired tables, and the chosen
 * UI language is a separate atomic. A module must be registered before a look-up can find anything
 * in it.
 */
#include "services.h"

#include <PlatformHost.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A registered entry; its address is the HRSRC.
struct Entry {
    std::uint32_t magic = 0x43525352;  // "RSRC"
    // A shallow copy: data still points at the registrant's bytes, so these must outlive every use
    // of the entry, even after the module is unregistered.
    PLATFORM_RESOURCE resource{};
    // Each flag says which form of its key counts: the id when true, the folded text when false.
    bool typeIsId = false, nameIsId = false;
    WORD typeId = 0, nameId = 0;
    std::string typeText, nameText;  // folded
};

struct Table {
    // Held by pointer so that an entry's address, which is its HRSRC, stays put when the vector
    // grows.
    std::vector<std::unique_ptr<Entry>> entries;
};

std::mutex& tableMutex()
{
    // Allocated and never destroyed, like the two containers below, so calls made during static
    // destruction still find it alive.
    static std::mutex& m = *new std::mutex;
    return m;
}

// Hold tableMutex for as long as the returned map is used; the same goes for retired().
std::map<HMODULE, std::unique_ptr<Table>>& tables()
{
    static std::map<HMODULE, std::unique_ptr<Table>>& t = *new std::map<HMODULE, std::unique_ptr<Table>>;
    return t;
}

// Retired tables stay allocated: an HRSRC found earlier must never dangle.
std::vector<std::unique_ptr<Table>>& retired()
{
    static std::vector<std::unique_ptr<Table>>& r = *new std::vector<std::unique_ptr<Table>>;
    return r;
}

std::atomic<LANGID> currentUiLanguage{0};  // 0: the user's, from the environment

// An id or a text key; "#123" is the id 123.
struct Key {
    bool isId = false;
    WORD id = 0;
    std::string text;  // folded
};

Key keyOf(LPCSTR name)
{
    Key k;
    if (IS_INTRESOURCE(name)) {
        k.isId = true;
        k.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return k;
    }
    // Anything but a pure decimal number up to 65535 stays a text key: "#", "#12a" and "#65536"
    // are all matched as names.
    if (name[0] == '#') {
        unsigned value = 0;
        bool digits = name[1] != '\0';
        for (const char* p = name + 1; *p && digits; ++p) {
            if (*p < '0' || *p > '9')
                digits = false;
            else
                value = value * 10 + static_cast<unsigned>(*p - '0');
            // Checked after each digit, so value stops at 655359 at most and cannot wrap round to
            // a valid id.
            if (value > 0xFFFF) digits = false;
        }
        if (digits) {
            k.isId = true;
            k.id = static_cast<WORD>(value);
            return k;
        }
    }
    k.text = platform::foldCase(name);
    return k;
}

Key keyOfWide(LPCWSTR name)
{
    // An id travels in the pointer value itself and must not be read as text. Real text goes
    // through UTF-8, so the A and W calls arrive at the same key.
    if (IS_INTRESOURCE(name)) return keyOf(reinterpret_cast<LPCSTR>(name));
    const std::string narrow = platform::toUtf8(name);
    return keyOf(narrow.c_str());
}

bool matches(bool isId, WORD id, const std::string& text, const Key& k)
{
    return isId == k.isId && (isId ? id == k.id : text == k.text);
}

HMODULE resolveModule(HMODULE h) { return h ? h : GetModuleHandleA(nullptr); }

// wanted 0: as the system's own lookup goes: the UI language, its primary
// language, neutral, then English (US), then the first; a language with no
// table of its own never lands on whichever table happens to come first.
// wanted other: exact, else same primary language; null when none.
Entry* find(HMODULE module, const Key& type, const Key& name, WORD wanted)
{
    // Covers the search only. The caller uses the returned entry after the lock is released, which
    // works because replaced tables are retired, not freed.
    std::lock_guard lock(tableMutex());
    auto it = tables().find(resolveModule(module));
    if (it == tables().end()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    std::vector<Entry*> candidates;
    for (auto& e : it->second->entries) {
        if (!matches(e->typeIsId, e->typeId, e->typeText, type)) continue;
        typeSeen = true;
        if (matches(e->nameIsId, e->nameId, e->nameText, name)) candidates.push_back(e.get());
    }
    if (candidates.empty()) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Candidates keep their registration order, so of two entries with the same type, name and
    // language the first registered wins.
    auto pick = [&](auto&& accept) -> Entry* {
        for (Entry* e : candidates)
            if (accept(e->resource.language)) return e;
        return nullptr;
    };
    // The low ten bits are the primary language: 0x0C09 and 0x0409 both give 0x009, so a request
    // for the one can be met by the other.
    auto primary = [](WORD lang) { return static_cast<WORD>(lang & 0x3FF); };
    if (wanted != 0) {
        if (Entry* e = pick([&](WORD l) { return l == wanted; })) return e;
        if (Entry* e = pick([&](WORD l) { return primary(l) == primary(wanted); })) return e;
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    const WORD ui = platform::uiLanguage();
    if (Entry* e = pick([&](WORD l) { return l == ui; })) return e;
    if (Entry* e = pick([&](WORD l) { return primary(l) == primary(ui); })) return e;
    if (Entry* e = pick([&](WORD l) { return primary(l) == LANG_NEUTRAL; })) return e;
    if (Entry* e = pick([&](WORD l) { return l == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); })) return e;
    return candidates.front();
}

Entry* entryOf(HRSRC h)
{
    // The magic is read through the handle, so a non-null h must point at readable memory. Entries
    // of retired tables keep their magic and still pass.
    auto* e = reinterpret_cast<Entry*>(h);
    return e && e->magic == 0x43525352 ? e : nullptr;
}

// The text of string uID: pointer and length inside the block; false when
// the block or the string is missing or malformed.
bool findString(HINSTANCE instance, UINT uID, const WCHAR*& text, int& length)
{
    // Strings are stored sixteen to a block, and blocks count from 1. String 1000 is in block 63
    // (1000 >> 4 is 62, plus 1) at index 8 (1000 & 15).
    const WORD block = static_cast<WORD>((uID >> 4) + 1);
    // Tested on the full value, since the WORD above would wrap and name a wrong block. The
    // highest id that passes is 1048559.
    if ((uID >> 4) + 1 > 0xFFFF) return false;
    Entry* e = find(instance, keyOf(RT_STRING), keyOf(MAKEINTRESOURCEA(block)), 0);
    if (!e || !e->resource.data) return false;
    // Units, not bytes; copy-free reading of an unaligned-safe table.
    const auto* units = static_cast<const WCHAR*>(e->resource.data);
    const size_t count = e->resource.size / sizeof(WCHAR);
    size_t pos = 0;
    // Each string is a length unit followed by that many characters, so earlier ones must be
    // stepped over. With lengths 3, 0 and 5, index 2 starts at unit 5 (4 + 1) and its text at unit
    // 6.
    for (UINT i = 0; i < (uID & 15); ++i) {
        if (pos >= count) return false;
        pos += 1 + units[pos];
    }
    // Both the length unit and the whole text must lie inside the block. The text has no
    // terminator, so callers must go by length.
    if (pos >= count || pos + 1 + units[pos] > count) return false;
    length = units[pos];
    text = units + pos + 1;
    // An empty slot counts as no string at all.
    return length > 0;
}

}  // namespace

namespace platform {
LANGID uiLanguage()
{
    // Loaded once, so a concurrent change to 0 cannot slip in between the test and the return.
    const LANGID set = currentUiLanguage.load();
    return set ? set : environmentUiLanguage();
}
}  // namespace platform

extern "C" {

PLATFORM_API BOOL WINAPI PlatformRegisterResources(HMODULE module, const PLATFORM_RESOURCE* table, UINT count)
{
    if (!module || (!table && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Built in full before the lock is taken: a bad entry returns early and leaves the module's
    // previous table in force. A count of 0 registers an empty table, which also replaces the old
    // one.
    auto fresh = std::make_unique<Table>();
    for (UINT i = 0; i < count; ++i) {
        const PLATFORM_RESOURCE& r = table[i];
        if (!r.type || !r.name || (!r.data && r.size)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto e = std::make_unique<Entry>();
        e->resource = r;
        const Key t = keyOf(r.type), n = keyOf(r.name);
        e->typeIsId = t.isId;
        e->typeId = t.id;
        e->typeText = t.text;
        e->nameIsId = n.isId;
        e->nameId = n.id;
        e->nameText = n.text;
        fresh->entries.push_back(std::move(e));
    }
    std::lock_guard lock(tableMutex());
    auto& slot = tables()[module];
    if (slot) retired().push_back(std::move(slot));
    slot = std::move(fresh);
    return TRUE;
}

PLATFORM_API BOOL WINAPI PlatformUnregisterResources(HMODULE module)
{
    std::lock_guard lock(tableMutex());
    auto it = tables().find(module);
    if (it == tables().end()) return FALSE;
    // Handles already given out keep working; only new look-ups stop finding the module.
    retired().push_back(std::move(it->second));
    tables().erase(it);
    return TRUE;
}

PLATFORM_API HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(find(hModule, keyOf(lpType), keyOf(lpName), 0));
}

PLATFORM_API HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(find(hModule, keyOfWide(lpType), keyOfWide(lpName), 0));
}

PLATFORM_API HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage)
{
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A wLanguage of 0 gives the same search order as FindResourceA.
    return reinterpret_cast<HRSRC>(find(hModule, keyOf(lpType), keyOf(lpName), wLanguage));
}

PLATFORM_API HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo)
{
    Entry* e = entryOf(hResInfo);
    if (!e) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The handle is the data pointer itself, which is why LockResource can return its argument
    // unchanged.
    return const_cast<void*>(e->resource.data);
}

PLATFORM_API LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

PLATFORM_API DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo)
{
    Entry* e = entryOf(hResInfo);
    if (!e) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return e->resource.size;
}

// LoadResource allocates nothing, so there is nothing to release; FALSE is this call's success
// value.
PLATFORM_API BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

PLATFORM_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    int length = 0;
    // With size 0, lpBuffer is really the address of a pointer, which receives the text's place
    // inside the resource: not copied and not terminated.
    if (cchBufferMax == 0) {
        if (!findString(hInstance, uID, text, length)) {
            *reinterpret_cast<const WCHAR**>(lpBuffer) = nullptr;
            return 0;
        }
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return length;
    }
    if (cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!findString(hInstance, uID, text, length)) {
        lpBuffer[0] = 0;
        return 0;
    }
    // One unit is kept for the terminator: a 10-unit string in a buffer of 5 copies 4 and returns
    // 4.
    const int copied = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
    std::memcpy(lpBuffer, text, static_cast<size_t>(copied) * sizeof(WCHAR));
    lpBuffer[copied] = 0;
    return copied;
}

PLATFORM_API int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    int length = 0;
    if (!findString(hInstance, uID, text, length)) {
        lpBuffer[0] = '\0';
        return 0;
    }
    const std::string narrow = platform::toUtf8(std::u16string_view(text, static_cast<size_t>(length)));
    size_t n = narrow.size();
    // The limit is in bytes, and a cut must not split a UTF-8 character. For C3 A9 C3 A9 and a
    // buffer of 4, n starts at 3, lands on a continuation byte and backs up to 2, keeping one
    // whole character.
    if (n > static_cast<size_t>(cchBufferMax - 1)) {
        n = static_cast<size_t>(cchBufferMax - 1);
        while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(lpBuffer, narrow.data(), n);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
}

// Applies to the whole process from the next look-up that names no language; 0 goes back to the
// environment's language.
PLATFORM_API void WINAPI HostSetUILanguage(LANGID language) { currentUiLanguage.store(language); }

PLATFORM_API LANGID WINAPI HostUILanguage(void) { return platform::uiLanguage(); }

}  // extern "C"
