/*
 * Runs a registry script, either writing its entries or taking them away. RunRegistryScript fills
 * in the percent variables, Parser turns the result into a tree of roots, keys and values, and
 * RunParsed walks that tree. Nothing is written until the whole script has parsed, so a syntax
 * error leaves the registry untouched. While registering, changes are noted in a RootRun, and
 * RollBack works through the notes backwards when a root fails; unregistering keeps no such notes.
 * LoadRegistryScript supplies the text from a module resource, converting UTF-16 to UTF-8 where
 * needed.
 */
#include "host/Registrar.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "graphic/WidePath.h"

namespace {

// A script that cannot be read.
constexpr HRESULT scriptSyntaxError = DISP_E_EXCEPTION;
// Nesting beyond this is refused rather than parsed.
constexpr int deepestScriptKey = 64;

// One value, ready for RegSetValueExW: data holds the exact bytes that go with type, a string's
// NUL included, so only the name is still converted when it is written.
struct ScriptValue {
    std::string name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

// Declared ahead because items hold keys and keys hold items. A vector member may be of a type
// that is not complete yet; a plain member may not.
struct ScriptKey;

struct ScriptItem {
    bool isValue = false;
    ScriptValue value;
    std::vector<ScriptKey> key;  // exactly one entry when !isValue
};

// How a key is treated. When registering, forceRemoveKey deletes the key and its subtree before
// making it again, and deleteKey deletes it and makes nothing. When unregistering, noRemoveKey
// keeps the key itself and deleteKey is skipped.
enum KeyFlag { plainKey, noRemoveKey, forceRemoveKey, deleteKey };

struct ScriptKey {
    std::string name;
    KeyFlag flag = plainKey;
    bool hasDefault = false;
    ScriptValue defaultValue;
    std::vector<ScriptItem> items;
};

// One block such as HKCR { ... }. The root is a predefined handle, so it is not closed.
struct ScriptRoot {
    HKEY root;
    std::vector<ScriptItem> items;
};

// The casts matter: std::tolower is undefined for a negative char, which any UTF-8 byte above 127
// can be.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The quoted flag keeps script words apart from plain data: a brace in quotes opens no body, and
// Delete in quotes is a key's name.
struct Token {
    std::string text;
    bool quoted = false;
};

// Recursive descent over one text with pos as the shared place marker, so each method reads on
// from where the last one stopped. The parser holds only a view, so the text must outlive it; the
// tree gets its own copies of the strings.
class Parser {
  public:
    explicit Parser(std::string_view text) : text(text) {}

    // Reads root blocks until the text ends. An empty script is valid and yields no roots.
    HRESULT ParseScript(std::vector<ScriptRoot>* roots)
    {
        Token token;
        while (Next(&token)) {
            ScriptRoot root{};
            if (!RootFromName(token, &root.root)) return scriptSyntaxError;
            if (!Next(&token) || !IsBrace(token, '{')) return scriptSyntaxError;
            HRESULT hr = ParseItems(&root.items, 0);
            if (FAILED(hr)) return hr;
            roots->push_back(std::move(root));
        }
        // Next returns false both at the end of the text and at an unterminated string; failed
        // tells the two apart.
        return failed ? scriptSyntaxError : S_OK;
    }

  private:
    static bool IsBrace(const Token& t, char brace) { return !t.quoted && t.text.size() == 1 && t.text[0] == brace; }

    static bool RootFromName(const Token& t, HKEY* root)
    {
        if (t.quoted) return false;
        if (EqualsNoCase(t.text, "HKCR") || EqualsNoCase(t.text, "HKEY_CLASSES_ROOT")) {
            *root = HKEY_CLASSES_ROOT;
            return true;
        }
        if (EqualsNoCase(t.text, "HKLM") || EqualsNoCase(t.text, "HKEY_LOCAL_MACHINE")) {
            *root = HKEY_LOCAL_MACHINE;
            return true;
        }
        return false;
    }

    // Words are separated by white space; quoted strings double their quotes.
    bool Next(Token* token)
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos >= text.size()) return false;
        token->text.clear();
        token->quoted = false;
        if (text[pos] == '\'') {
            token->quoted = true;
            ++pos;
            for (;;) {
                if (pos >= text.size()) {
                    failed = true;  // unterminated string
                    return false;
                }
                char c = text[pos++];
                if (c == '\'') {
                    // Two quotes in a row stand for one, and a single one ends the string: 'it''s'
                    // gives it's.
                    if (pos < text.size() && text[pos] == '\'') {
                        token->text.push_back('\'');
                        ++pos;
                        continue;
                    }
                    break;
                }
                token->text.push_back(c);
            }
            return true;
        }
        // Only white space ends a word, so a brace has to stand alone: Name{ is one word and opens
        // no body.
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])))
            token->text.push_back(text[pos++]);
        return true;
    }

    // Reads items up to and including the closing brace; the caller has already taken the opening
    // one. Depth is 0 for a root's body and grows by one for each key body inside it, so 64 still
    // parses and 65 is refused, which bounds the recursion.
    HRESULT ParseItems(std::vector<ScriptItem>* items, int depth)
    {
        if (depth > deepestScriptKey) return scriptSyntaxError;
        Token token;
        for (;;) {
            if (!Next(&token)) return scriptSyntaxError;  // missing closing brace
            if (IsBrace(token, '}')) return S_OK;
            if (IsBrace(token, '{')) return scriptSyntaxError;
            ScriptItem item;
            // Starts a value, as in val Name = s 'text'. A key of that name has to be quoted.
            if (!token.quoted && EqualsNoCase(token.text, "val")) {
                item.isValue = true;
                if (!Next(&token) || IsBrace(token, '{') || IsBrace(token, '}')) return scriptSyntaxError;
                item.value.name = token.text;
                if (!Next(&token) || token.quoted || token.text != "=") return scriptSyntaxError;
                HRESULT hr = ParseTypedValue(&item.value);
                if (FAILED(hr)) return hr;
                items->push_back(std::move(item));
                continue;
            }
            ScriptKey key;
            if (!token.quoted) {
                if (EqualsNoCase(token.text, "NoRemove"))
                    key.flag = noRemoveKey;
                else if (EqualsNoCase(token.text, "ForceRemove"))
                    key.flag = forceRemoveKey;
                else if (EqualsNoCase(token.text, "Delete"))
                    key.flag = deleteKey;
                // A flag word stands before the name, as in ForceRemove Name, so one more token is
                // read. For a plain key the first token is the name itself.
                if (key.flag != plainKey && !Next(&token)) return scriptSyntaxError;
            }
            // An empty quoted name is refused as well, since the registry calls would take it to
            // mean the parent key itself.
            if (IsBrace(token, '{') || IsBrace(token, '}') || token.text.empty()) return scriptSyntaxError;
            key.name = token.text;
            // Optional default value, then optional body.
            size_t save = pos;
            if (Next(&token) && !token.quoted && token.text == "=") {
                key.hasDefault = true;
                HRESULT hr = ParseTypedValue(&key.defaultValue);
                if (FAILED(hr)) return hr;
                // The default value is used up now, so going back after the next look-ahead must
                // lead here and not to the equals sign.
                save = pos;
                if (!Next(&token)) return scriptSyntaxError;
            }
            if (failed) return scriptSyntaxError;
            // If the look-ahead met the end of the text, the token still holds the key's name,
            // which is no bare brace. The other branch is taken, and the loop's next read reports
            // the missing closing brace.
            if (IsBrace(token, '{')) {
                HRESULT hr = ParseItems(&key.items, depth + 1);
                if (FAILED(hr)) return hr;
            } else {
                pos = save;  // not a body: the token belongs to the next item
            }
            item.isValue = false;
            item.key.push_back(std::move(key));
            items->push_back(std::move(item));
        }
    }

    // Reads a type letter and its data: s or e for text, d for a number, b for hex digits. Quotes
    // around the data are optional, but a bare brace is refused because it means that the data is
    // missing.
    HRESULT ParseTypedValue(ScriptValue* value)
    {
        Token type;
        Token data;
        if (!Next(&type) || type.quoted || !Next(&data) || IsBrace(data, '{') || IsBrace(data, '}'))
            return scriptSyntaxError;
        if (EqualsNoCase(type.text, "s") || EqualsNoCase(type.text, "e")) {
            value->type = EqualsNoCase(type.text, "s") ? REG_SZ : REG_EXPAND_SZ;
            // UTF-16 with its NUL, for the wide call: the text may hold the
            // module's path, which the ANSI code page may not spell.
            const WidePathText wide = WidePath(data.text);
            const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.c_str());
            // The extra unit takes the NUL along: the text ab becomes 3 units, which is 6 bytes
            // with two-byte units.
            value->data.assign(bytes, bytes + (wide.size() + 1) * sizeof(WCHAR));
            return S_OK;
        }
        if (EqualsNoCase(type.text, "d")) {
            // For empty text strtoul gives 0 and leaves nothing unread, so the end test below
            // would let it pass as a number.
            if (data.text.empty()) return scriptSyntaxError;
            char* end = nullptr;
            // Base 0 goes by the prefix: 16 and 0x10 both give sixteen, while 010 is octal and
            // gives eight.
            unsigned long number = std::strtoul(data.text.c_str(), &end, 0);
            // The range test counts where unsigned long is wider than 32 bits; there a larger
            // number would lose its upper half in the cast.
            if (*end != 0 || number > 0xFFFFFFFFul) return scriptSyntaxError;
            DWORD dword = static_cast<DWORD>(number);
            value->type = REG_DWORD;
            value->data.resize(sizeof(dword));
            std::memcpy(value->data.data(), &dword, sizeof(dword));
            return S_OK;
        }
        if (EqualsNoCase(type.text, "b")) {
            if (data.text.size() % 2 != 0) return scriptSyntaxError;
            value->type = REG_BINARY;
            // Two digits make one byte: 1fA0 gives 31 and 160. The even length checked above keeps
            // i + 1 inside the text, and empty data gives an empty value.
            for (size_t i = 0; i < data.text.size(); i += 2) {
                int high = HexValue(data.text[i]);
                int low = HexValue(data.text[i + 1]);
                if (high < 0 || low < 0) return scriptSyntaxError;
                value->data.push_back(static_cast<BYTE>(high * 16 + low));
            }
            return S_OK;
        }
        return scriptSyntaxError;
    }

    // The result is 0 to 15, or -1 for a character that is no hex digit, so the caller can tell a
    // bad character from the digit 0.
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view text;
    size_t pos = 0;
    bool failed = false;
};

// UTF-16 text in the platform's own unit type (wchar_t on Windows).
using WideText = std::basic_string<WCHAR>;

// Turns a registry call's error code into an HRESULT: 5, access denied, becomes 0x80070005.
HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<ULONG>(error)); }

// The codes for a key or value that is not there, which callers treat as nothing to save or
// nothing to delete rather than as a failure.
bool IsMissing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

// The first call measures and the second fills. The length passed leaves out the NUL, so none is
// counted in the result; the string keeps its own behind the text, which the c_str() callers need.
WideText Widen(const std::string& text)
{
    if (text.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return {};
    WideText wide(static_cast<size_t>(units), WCHAR(0));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

// Paths in the change notes start below the root, so the first level gets no leading backslash: A,
// then A\B.
std::string SubPath(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "\\" + name;
}

// A key's contents as they were, for putting back what a ForceRemove took.
struct SavedKey {
    WideText name;  // of a subkey
    struct Value {
        WideText name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
    std::vector<SavedKey> subkeys;
};

// As deep as the system's registry lets keys nest.
constexpr int deepestSavedKey = 512;

// Copies the values first, then each subkey by recursion. Any failure is returned at once, and
// RegisterKey then gives up before its delete, so a key is not deleted with only a part of it
// saved.
LONG SaveContents(HKEY key, SavedKey* saved, int depth)
{
    if (depth > deepestSavedKey) return ERROR_CANTREAD;
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, largestData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                               &largestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The lengths reported by the query leave out the NUL, hence the one more. The same buffer
    // serves value names and subkey names.
    std::vector<WCHAR> name(std::max(longestName, longestSubkey) + 1);
    std::vector<BYTE> data(largestData);
    for (DWORD i = 0; i < values; ++i) {
        // Both sizes are overwritten by the call with the lengths it found, so they must be set
        // back to the full buffer for each value; otherwise a short name would leave too little
        // room for a longer one after it.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        SavedKey::Value value;
        rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &value.type, data.data(), &size);
        if (rc != ERROR_SUCCESS) return rc;
        value.name.assign(name.data(), nameLength);
        value.data.assign(data.begin(), data.begin() + size);
        saved->values.push_back(std::move(value));
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        rc = RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) return rc;
        SavedKey child;
        child.name.assign(name.data(), nameLength);
        HKEY sub = nullptr;
        rc = RegOpenKeyExW(key, child.name.c_str(), 0, KEY_READ, &sub);
        if (rc != ERROR_SUCCESS) return rc;
        rc = SaveContents(sub, &child, depth + 1);
        RegCloseKey(sub);
        if (rc != ERROR_SUCCESS) return rc;
        saved->subkeys.push_back(std::move(child));
    }
    return ERROR_SUCCESS;
}

// Goes on past a value or subkey that cannot be written, so one failure does not cost the rest. It
// only adds to the key and deletes nothing.
void RestoreContents(HKEY key, const SavedKey& saved)
{
    for (const SavedKey::Value& v : saved.values)
        RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    for (const SavedKey& child : saved.subkeys) {
        HKEY sub = nullptr;
        if (RegCreateKeyExW(key, child.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                            &sub, nullptr) != ERROR_SUCCESS)
            continue;
        RestoreContents(sub, child);
        RegCloseKey(sub);
    }
}

// What one root's registration changed, in order. A root that fails undoes
// exactly this, newest first, so a failing run never takes away entries it
// did not make: a registration already in place stays as it was.
struct Change {
    enum Kind { createdKey, setValue, removedKey } kind;
    std::string path;  // the key, below the root
    // setValue: the value, and what it held before when it existed.
    WideText valueName{};
    bool existed = false;
    DWORD oldType = REG_NONE;
    std::vector<BYTE> oldData{};
    SavedKey removed{};  // removedKey: what the ForceRemove deleted
};

// The notes for one root, in the order the changes were made. RollBack depends on that order.
struct RootRun {
    HKEY root;
    std::vector<Change> changes;
};

// The earlier state of a value about to be written in a key that was there
// before this run.
LONG RecordValue(RootRun* run, HKEY key, const std::string& path, const ScriptValue& value)
{
    Change change{Change::setValue, path, Widen(value.name)};
    DWORD size = 0;
    // Without a buffer this call reports only the type and size; the second call fetches the
    // bytes.
    LONG rc = RegQueryValueExW(key, change.valueName.c_str(), nullptr, &change.oldType, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        change.existed = true;
        change.oldData.resize(size);
        rc = RegQueryValueExW(key, change.valueName.c_str(), nullptr, &change.oldType, change.oldData.data(), &size);
        if (rc != ERROR_SUCCESS) return rc;
        // The value may have become smaller between the two calls, so the data is cut to what was
        // really read.
        change.oldData.resize(size);
    } else if (!IsMissing(rc)) {
        // Other errors end the run. If such a value were noted as not existing, RollBack would
        // delete it instead of restoring it.
        return rc;
    }
    run->changes.push_back(std::move(change));
    return ERROR_SUCCESS;
}

// keyIsNew: this run created the key, so nothing in it needs recording.
LONG SetValue(RootRun* run, HKEY key, const std::string& path, bool keyIsNew, const ScriptValue& value)
{
    if (!keyIsNew) {
        // Noted before the write. Should the write then fail, RollBack puts the same old data back
        // or deletes a value that is not there, and neither changes anything.
        LONG rc = RecordValue(run, key, path, value);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return RegSetValueExW(key, Widen(value.name).c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

HRESULT RegisterItems(RootRun* run, HKEY parent, const std::string& path, bool keyIsNew,
                      const std::vector<ScriptItem>& items);

// Takes one key through its steps: remove the old one if flagged, create or open it, write its
// default value, then its items. After a removal the create makes a new key, so its values need no
// notes: RollBack deletes the key and then restores the saved tree.
HRESULT RegisterKey(RootRun* run, HKEY parent, const std::string& parentPath, bool parentIsNew, const ScriptKey& key)
{
    const std::string path = SubPath(parentPath, key.name);
    if (key.flag == deleteKey || key.flag == forceRemoveKey) {
        // Stale entries never survive: a key that is missing is fine, one
        // that cannot be deleted fails the root rather than being reused.
        // What was there is kept aside in case the root fails.
        Change removal{Change::removedKey, path};
        bool saved = false;
        // A parent made by this run held nothing before it, so there is no earlier state to save.
        if (!parentIsNew) {
            HKEY old = nullptr;
            LONG rc = RegOpenKeyExW(parent, Widen(key.name).c_str(), 0, KEY_READ, &old);
            if (rc == ERROR_SUCCESS) {
                rc = SaveContents(old, &removal.removed, 0);
                RegCloseKey(old);
                if (rc != ERROR_SUCCESS) return FromWin32(rc);
                saved = true;
            } else if (!IsMissing(rc)) {
                return FromWin32(rc);
            }
        }
        LONG rc = RegDeleteTreeW(parent, Widen(key.name).c_str());
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) return FromWin32(rc);
        // Noted only once the delete has succeeded and only if something was saved; a key that was
        // missing has nothing to be put back.
        if (saved && rc == ERROR_SUCCESS) run->changes.push_back(std::move(removal));
        if (key.flag == deleteKey) return S_OK;
    }
    HKEY handle = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(parent, Widen(key.name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &handle, &disposition);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    // For a key that was already there this is false, and each value written in it is noted first.
    // The flag is handed down to the items inside.
    const bool keyIsNew = disposition == REG_CREATED_NEW_KEY;
    if (keyIsNew) run->changes.push_back(Change{Change::createdKey, path});
    HRESULT hr = S_OK;
    if (key.hasDefault) {
        rc = SetValue(run, handle, path, keyIsNew, key.defaultValue);
        if (rc != ERROR_SUCCESS) hr = FromWin32(rc);
    }
    if (SUCCEEDED(hr)) hr = RegisterItems(run, handle, path, keyIsNew, key.items);
    RegCloseKey(handle);
    return hr;
}

// Works in script order and stops at the first failure, leaving the undoing to RunParsed. It and
// RegisterKey call each other, one level deeper for each key.
HRESULT RegisterItems(RootRun* run, HKEY parent, const std::string& path, bool keyIsNew,
                      const std::vector<ScriptItem>& items)
{
    for (const ScriptItem& item : items) {
        if (item.isValue) {
            LONG rc = SetValue(run, parent, path, keyIsNew, item.value);
            if (rc != ERROR_SUCCESS) return FromWin32(rc);
        } else {
            HRESULT hr = RegisterKey(run, parent, path, keyIsNew, item.key.front());
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Puts the root back as it was before the run; failures here are not
// reported (the run's own failure is).
void RollBack(const RootRun& run)
{
    // Newest first, so that inner keys go before outer ones. With the notes removedKey A,
    // createdKey A, createdKey A\B, it deletes A\B, then A, and only then makes A again with its
    // old contents. In the other order the old contents would be deleted again or block the
    // delete.
    for (auto change = run.changes.rbegin(); change != run.changes.rend(); ++change) {
        switch (change->kind) {
        case Change::createdKey:
            // Plain delete: the keys made inside it went first, and a key
            // someone else has put below it stays with it.
            RegDeleteKeyW(run.root, Widen(change->path).c_str());
            break;
        case Change::setValue: {
            HKEY key = nullptr;
            if (RegOpenKeyExW(run.root, Widen(change->path).c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
                break;
            // A value that was there gets its old type and bytes back; one that this run added is
            // deleted.
            if (change->existed)
                RegSetValueExW(key, change->valueName.c_str(), 0, change->oldType, change->oldData.data(),
                               static_cast<DWORD>(change->oldData.size()));
            else
                RegDeleteValueW(key, change->valueName.c_str());
            RegCloseKey(key);
            break;
        }
        case Change::removedKey: {
            HKEY key = nullptr;
            if (RegCreateKeyExW(run.root, Widen(change->path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
                break;
            RestoreContents(key, change->removed);
            RegCloseKey(key);
            break;
        }
        }
    }
}

// Removes what the items wrote; the first failure ends it.
HRESULT UnregisterItems(HKEY parent, const std::vector<ScriptItem>& items);

// Clears the inside first and deletes the key last, since RegDeleteKeyW refuses a key that still
// has subkeys. A forceRemoveKey is handled like a plain one here.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& key)
{
    if (key.flag == deleteKey) return S_OK;
    HKEY handle = nullptr;
    LONG rc = RegOpenKeyExW(parent, Widen(key.name).c_str(), 0, KEY_READ | KEY_WRITE, &handle);
    if (IsMissing(rc)) return S_OK;  // skipped with everything below it
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    HRESULT hr = UnregisterItems(handle, key.items);
    // Other keys lose their default value together with the key. This one stays, so its default
    // value has to be deleted separately.
    if (SUCCEEDED(hr) && key.flag == noRemoveKey && key.hasDefault) {
        rc = RegDeleteValueW(handle, Widen(std::string()).c_str());
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) hr = FromWin32(rc);
    }
    // Closed before the delete below, because Windows keeps a deleted key until its last handle is
    // closed.
    RegCloseKey(handle);
    if (FAILED(hr)) return hr;
    if (key.flag != noRemoveKey) {
        // Plain delete: a subkey the script does not name stops us here.
        rc = RegDeleteKeyW(parent, Widen(key.name).c_str());
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) return FromWin32(rc);
    }
    return S_OK;
}

HRESULT UnregisterItems(HKEY parent, const std::vector<ScriptItem>& items)
{
    for (const ScriptItem& item : items) {
        HRESULT hr = S_OK;
        if (item.isValue) {
            LONG rc = RegDeleteValueW(parent, Widen(item.value.name).c_str());
            // A value that is already gone counts as removed.
            if (rc != ERROR_SUCCESS && !IsMissing(rc)) hr = FromWin32(rc);
        } else {
            hr = UnregisterKey(parent, item.key.front());
        }
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Each root has its own notes. A failure while registering rolls back that root alone and ends the
// loop: roots done before it stay registered, and later ones are not started.
HRESULT RunParsed(const std::vector<ScriptRoot>& roots, BOOL registering)
{
    for (const ScriptRoot& root : roots) {
        if (registering) {
            RootRun run{root.root, {}};
            HRESULT hr = RegisterItems(&run, root.root, "", false, root.items);
            if (FAILED(hr)) {
                RollBack(run);
                return hr;
            }
        } else {
            HRESULT hr = UnregisterItems(root.root, root.items);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

}  // namespace

// Copies the script into out with %MODULE%, in upper or lower case, replaced by modulePath and %%
// by one percent sign. Another name, or a percent sign without a partner, gives E_INVALIDARG and
// leaves the part done so far in out.
HRESULT ReplaceScriptVariables(std::string_view script, const char* modulePath, std::string* out)
{
    try {
        out->clear();
        out->reserve(script.size() + 2 * MAX_PATH);
        for (size_t i = 0; i < script.size(); ++i) {
            char c = script[i];
            if (c != '%') {
                out->push_back(c);
                continue;
            }
            size_t end = script.find('%', i + 1);
            if (end == std::string_view::npos) return E_INVALIDARG;
            std::string_view name = script.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out->push_back('%');
            } else if (EqualsNoCase(name, "MODULE")) {
                for (const char* p = modulePath; *p; ++p) {
                    out->push_back(*p);
                    // In a quoted string of the script a lone quote would end the text, so it is
                    // doubled: C:\it's\a.dll goes in as C:\it''s\a.dll, and Parser turns it back.
                    if (*p == '\'') out->push_back('\'');
                }
            } else {
                return E_INVALIDARG;
            }
            // Goes to the closing percent sign, which the loop's own step then passes: for
            // %MODULE% at index 0, end is 7 and reading goes on at 8.
            i = end;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RunRegistryScript(std::string_view script, const char* modulePath, BOOL registering)
{
    if (!modulePath) return E_POINTER;
    try {
        std::string text;
        // Variables are filled in before parsing, so a percent sign is special inside quoted
        // strings too and must be doubled there.
        HRESULT hr = ReplaceScriptVariables(script, modulePath, &text);
        if (FAILED(hr)) return hr;
        std::vector<ScriptRoot> roots;
        Parser parser(text);
        hr = parser.ParseScript(&roots);
        if (FAILED(hr)) return hr;
        return RunParsed(roots, registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace {
// A last error of 0 would become S_OK, so the fallback keeps the failure a failure.
HRESULT LastErrorOr(HRESULT fallback)
{
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : fallback;
}
}  // namespace

// Fills text up to the first NUL or the end of the resource, whichever comes first. The resource's
// memory belongs to the loaded module, so nothing is freed here.
HRESULT LoadRegistryScript(HMODULE module, UINT id, std::string* text)
{
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "REGISTRY");
    if (!resource) {
        // The system's reason: no resources, no such type or no such name.
        const DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error ? error : ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    HGLOBAL loaded = LoadResource(module, resource);
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    DWORD size = SizeofResource(module, resource);
    if (!data) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    try {
        text->clear();
        // UTF-16 when it says so (BOM) or when it looks like it (zero high bytes).
        bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] != 0 && data[1] == 0));
        if (!utf16) {
            // The UTF-8 mark is skipped; left in, it would become part of the first word, and no
            // root name would match.
            size_t start = (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ? 3 : 0;
            for (size_t i = start; i < size && data[i] != 0; ++i) text->push_back(static_cast<char>(data[i]));
            return S_OK;
        }
        // Copied out first: the resource's bytes need not be aligned for WCHAR.
        std::vector<WCHAR> units;
        units.reserve(size / 2);
        // The low byte comes first, so 48 00 gives 0x0048. An odd byte at the end is dropped by
        // the i + 1 test.
        for (size_t i = (data[0] == 0xFF && data[1] == 0xFE) ? 2 : 0; i + 1 < size; i += 2) {
            const WCHAR unit = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
            if (unit == 0) break;
            units.push_back(unit);
        }
        if (units.empty()) return S_OK;
        // A unit gives at most 3 bytes of UTF-8, and a surrogate pair gives 4 for its two units,
        // so within this bound the byte count fits in an int.
        if (units.size() > static_cast<size_t>(INT_MAX / 3)) return E_OUTOFMEMORY;
        const int count = static_cast<int>(units.size());
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, units.data(), count, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return LastErrorOr(E_FAIL);
        text->resize(static_cast<size_t>(bytes));
        if (WideCharToMultiByte(CP_UTF8, 0, units.data(), count, text->data(), bytes, nullptr, nullptr) != bytes)
            return LastErrorOr(E_FAIL);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
