/*
 * Allocates, measures and frees length-prefixed strings, and clears and copies the VARIANTs that
 * may own one. String allocation ends in one helper and SysFreeString undoes it; a shared atomic
 * count rises and falls with them, so a leak shows as a count that does not return to its earlier
 * value.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>

// A BSTR points just past a 32-bit byte count; the text is followed by a
// 16-bit NUL (two when the byte length is odd, as SysAllocStringByteLen allows).
namespace {
std::atomic<LONG> liveBstrs{0};

BSTR allocBytes(const void* data, UINT bytes)
{
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + bytes + 2 * sizeof(OLECHAR)));
    if (!block) return nullptr;
    DWORD len = bytes;
    std::memcpy(block, &len, sizeof len);
    unsigned char* text = block + sizeof(DWORD);
    if (data)
        std::memcpy(text, data, bytes);
    else
        std::memset(text, 0, bytes);
    // Four zero bytes cover an odd length too: after 3 bytes of text, the aligned 16-bit NUL lies
    // at offsets 4 and 5.
    std::memset(text + bytes, 0, 2 * sizeof(OLECHAR));
    ++liveBstrs;
    return reinterpret_cast<BSTR>(text);
}

unsigned char* blockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - sizeof(DWORD); }
}  // namespace

extern "C" {
PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Keeps the doubling below from wrapping: 0x80000001 characters would otherwise turn into a
    // request for 2 bytes.
    if (ui > 0x3FFFFFF0u) return nullptr;
    return allocBytes(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

PLATFORM_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return allocBytes(psz, len); }

PLATFORM_API void WINAPI SysFreeString(BSTR bstrString)
{
    if (!bstrString) return;
    --liveBstrs;
    std::free(blockOf(bstrString));
}

PLATFORM_API UINT WINAPI SysStringByteLen(BSTR bstr)
{
    if (!bstr) return 0;
    DWORD len;
    std::memcpy(&len, blockOf(bstr), sizeof len);
    return len;
}

PLATFORM_API UINT WINAPI SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

// Overwrites without releasing anything, so it is meant for fresh storage; a variant that already
// owns a string or an interface goes through VariantClear.
PLATFORM_API void WINAPI VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    // A VT_BYREF variant only points at a value held elsewhere, so there is nothing to free or
    // release.
    if (!(pvarg->vt & VT_BYREF)) {
        switch (pvarg->vt) {
        case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal) pvarg->punkVal->Release();
            break;
        default: break;
        }
    }
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    VariantClear(pvargDest);
    *pvargDest = *pvargSrc;
    // After the plain copy both variants hold the same pointer. The string is duplicated or the
    // reference counted here, or clearing both would release it twice.
    if (!(pvargSrc->vt & VT_BYREF)) {
        if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
            pvargDest->bstrVal =
                SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
            if (!pvargDest->bstrVal) {
                // Resets the tag as well, so a failed copy leaves an empty variant and not a
                // VT_BSTR without its text.
                VariantInit(pvargDest);
                return E_OUTOFMEMORY;
            }
        } else if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
            pvargSrc->punkVal->AddRef();
        }
    }
    return S_OK;
}

PLATFORM_API LONG WINAPI PlatformLiveBstrCount(void) { return liveBstrs.load(); }
}
