#include "host/Registrar.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A script that cannot be read.
constexpr HRESULT scriptSyntaxError = DISP_E_EXCEPTION;

struct ScriptValue {
    std::string name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

struct ScriptKey;

struct ScriptItem {
    bool isValue = false;
    ScriptValue value;
    std::vector<ScriptKey> key;  // exactly one entry when !isValue
};

enum KeyFlag { plainKey, noRemoveKey, forceRemoveKey, deleteKey };

struct ScriptKey {
    std::string name;
    KeyFlag flag = plainKey;
    bool hasDefault = false;
    ScriptValue defaultValue;
    std::vector<ScriptItem> items;
};

struct ScriptRoot {
    HKEY root;
    std::vector<ScriptItem> items;
};

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct Token {
    std::string text;
    bool quoted = false;
};

class Parser {
  public:
    explicit Parser(std::string_view text) : text(text) {}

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
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])))
            token->text.push_back(text[pos++]);
        return true;
    }

    HRESULT ParseItems(std::vector<ScriptItem>* items, int depth)
    {
        if (depth > 64) return scriptSyntaxError;
        Token token;
        for (;;) {
            if (!Next(&token)) return scriptSyntaxError;  // missing closing brace
            if (IsBrace(token, '}')) return S_OK;
            if (IsBrace(token, '{')) return scriptSyntaxError;
            ScriptItem item;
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
                if (key.flag != plainKey && !Next(&token)) return scriptSyntaxError;
            }
            if (IsBrace(token, '{') || IsBrace(token, '}') || token.text.empty()) return scriptSyntaxError;
            key.name = token.text;
            // Optional default value, then optional body.
            size_t save = pos;
            if (Next(&token) && !token.quoted && token.text == "=") {
                key.hasDefault = true;
                HRESULT hr = ParseTypedValue(&key.defaultValue);
                if (FAILED(hr)) return hr;
                save = pos;
                if (!Next(&token)) return scriptSyntaxError;
            }
            if (failed) return scriptSyntaxError;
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

    HRESULT ParseTypedValue(ScriptValue* value)
    {
        Token type;
        Token data;
        if (!Next(&type) || type.quoted || !Next(&data) || IsBrace(data, '{') || IsBrace(data, '}'))
            return scriptSyntaxError;
        if (EqualsNoCase(type.text, "s") || EqualsNoCase(type.text, "e")) {
            value->type = EqualsNoCase(type.text, "s") ? REG_SZ : REG_EXPAND_SZ;
            value->data.assign(data.text.begin(), data.text.end());
            value->data.push_back(0);
            return S_OK;
        }
        if (EqualsNoCase(type.text, "d")) {
            if (data.text.empty()) return scriptSyntaxError;
            char* end = nullptr;
            unsigned long number = std::strtoul(data.text.c_str(), &end, 0);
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

HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<ULONG>(error)); }

LONG SetValue(HKEY key, const ScriptValue& value)
{
    return RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

bool IsMissing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

HRESULT RegisterItems(HKEY parent, const std::vector<ScriptItem>& items);

HRESULT RegisterKey(HKEY parent, const ScriptKey& key)
{
    if (key.flag == deleteKey || key.flag == forceRemoveKey) {
        // Stale entries never survive: a key that is missing is fine, one
        // that cannot be deleted fails the root rather than being reused.
        LONG rc = RegDeleteTreeA(parent, key.name.c_str());
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) return FromWin32(rc);
        if (key.flag == deleteKey) return S_OK;
    }
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExA(parent, key.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    HRESULT hr = S_OK;
    if (key.hasDefault) {
        rc = SetValue(handle, key.defaultValue);
        if (rc != ERROR_SUCCESS) hr = FromWin32(rc);
    }
    if (SUCCEEDED(hr)) hr = RegisterItems(handle, key.items);
    RegCloseKey(handle);
    return hr;
}

HRESULT RegisterItems(HKEY parent, const std::vector<ScriptItem>& items)
{
    for (const ScriptItem& item : items) {
        if (item.isValue) {
            LONG rc = SetValue(parent, item.value);
            if (rc != ERROR_SUCCESS) return FromWin32(rc);
        } else {
            HRESULT hr = RegisterKey(parent, item.key.front());
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// Removes what the items wrote. bestEffort goes on past failures (rollback)
// and reports the first one only when not.
HRESULT UnregisterItems(HKEY parent, const std::vector<ScriptItem>& items, bool bestEffort);

HRESULT UnregisterKey(HKEY parent, const ScriptKey& key, bool bestEffort)
{
    if (key.flag == deleteKey) return S_OK;
    HKEY handle = nullptr;
    LONG rc = RegOpenKeyExA(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, &handle);
    if (IsMissing(rc)) return S_OK;  // skipped with everything below it
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
    HRESULT hr = UnregisterItems(handle, key.items, bestEffort);
    if (SUCCEEDED(hr) && key.flag == noRemoveKey && key.hasDefault) {
        rc = RegDeleteValueA(handle, "");
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) hr = FromWin32(rc);
    }
    RegCloseKey(handle);
    if (FAILED(hr) && !bestEffort) return hr;
    if (key.flag != noRemoveKey) {
        // Plain delete: a subkey the script does not name stops us here.
        rc = RegDeleteKeyA(parent, key.name.c_str());
        if (rc != ERROR_SUCCESS && !IsMissing(rc)) return FromWin32(rc);
    }
    return hr;
}

HRESULT UnregisterItems(HKEY parent, const std::vector<ScriptItem>& items, bool bestEffort)
{
    HRESULT first = S_OK;
    for (const ScriptItem& item : items) {
        HRESULT hr = S_OK;
        if (item.isValue) {
            LONG rc = RegDeleteValueA(parent, item.value.name.c_str());
            if (rc != ERROR_SUCCESS && !IsMissing(rc)) hr = FromWin32(rc);
        } else {
            hr = UnregisterKey(parent, item.key.front(), bestEffort);
        }
        if (FAILED(hr)) {
            if (!bestEffort) return hr;
            if (SUCCEEDED(first)) first = hr;
        }
    }
    return first;
}

HRESULT RunParsed(const std::vector<ScriptRoot>& roots, BOOL registering)
{
    for (const ScriptRoot& root : roots) {
        if (registering) {
            HRESULT hr = RegisterItems(root.root, root.items);
            if (FAILED(hr)) {
                UnregisterItems(root.root, root.items, true);
                return hr;
            }
        } else {
            HRESULT hr = UnregisterItems(root.root, root.items, false);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

}  // namespace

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
                    if (*p == '\'') out->push_back('\'');
                }
            } else {
                return E_INVALIDARG;
            }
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
void AppendUtf8(std::string* out, char32_t c)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
}  // namespace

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
            size_t start = (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ? 3 : 0;
            for (size_t i = start; i < size && data[i] != 0; ++i) text->push_back(static_cast<char>(data[i]));
            return S_OK;
        }
        size_t i = (data[0] == 0xFF && data[1] == 0xFE) ? 2 : 0;
        for (; i + 1 < size; i += 2) {
            char32_t c = static_cast<char32_t>(data[i] | (data[i + 1] << 8));
            if (c == 0) break;
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
                char32_t low = static_cast<char32_t>(data[i + 2] | (data[i + 3] << 8));
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            AppendUtf8(text, c);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
