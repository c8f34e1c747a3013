// foregroundColor put through the dual interface of one effects object,
// with a BSTR made of the input (UTF-16 units, embedded NULs allowed). The
// result code, the stored colour and the text read back must follow the
// property's rules, checked here by an independent reading.
#include <cstring>
#include <string>

#include <windows.h>

#include "fuzz/FuzzSupport.h"
#include "host/ITovalune_Download.h"
#include "host/Tovalune_Download.h"

namespace {

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Expected result of put and, on success, the text that get gives back.
HRESULT Expect(const char16_t* text, size_t units, std::u16string* readBack)
{
    size_t length = 0;
    while (length < units && text[length] != 0) ++length;
    if (length != 7) return E_INVALIDARG;
    std::u16string out = u"#";
    for (size_t i = 1; i < 7; ++i) {
        int v = HexValue(text[i]);
        if (v < 0) return E_INVALIDARG;
        out += static_cast<char16_t>(u"0123456789ABCDEF"[v]);
    }
    *readBack = out;
    return S_OK;
}

std::u16string Get(ITovalune_Download* object)
{
    BSTR value = nullptr;
    if (object->get_foregroundColor(&value) != S_OK || value == nullptr) fuzz::Fail("get failed");
    std::u16string text(value, SysStringLen(value));
    SysFreeString(value);
    return text;
}

ITovalune_Download* Object()
{
    static ITovalune_Download* object = [] {
        void* out = nullptr;
        if (FAILED(CTovalune_Download::CreateInstance(nullptr, IID_ITovalune_Download, &out)) || out == nullptr)
            fuzz::Fail("cannot create the effects object");
        return static_cast<ITovalune_Download*>(out);
    }();
    return object;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    ITovalune_Download* object = Object();
    const size_t units = size / 2;
    std::u16string text(units, u'\0');
    if (units != 0) std::memcpy(text.data(), data, units * 2);

    // Start each input from a known colour.
    BSTR start = SysAllocString(u"#102030");
    if (object->put_foregroundColor(start) != S_OK) fuzz::Fail("a valid colour was refused");
    SysFreeString(start);

    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(units));
    if (value == nullptr) fuzz::Fail("no BSTR");
    std::u16string expectedText;
    HRESULT expected = Expect(text.data(), units, &expectedText);
    HRESULT got = object->put_foregroundColor(value);
    SysFreeString(value);
    if (got != expected) fuzz::Fail("put answered another result code");
    std::u16string now = Get(object);
    if (got == S_OK && now != expectedText) fuzz::Fail("get does not give back what put stored");
    if (got != S_OK && now != u"#102030") fuzz::Fail("a refused put changed the colour");
    fuzz::NoteOutcome(got == S_OK);
    return 0;
}
