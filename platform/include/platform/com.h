// COM and OLE Automation: IUnknown, IClassFactory, IDispatch, connection
// points, BSTR and VARIANT.
#pragma once

#include "platform/base.h"

// Struct members and bases are public by default, which the interfaces below rely on for their
// methods and inheritance.
#define interface struct
#define PURE = 0

using BSTR = OLECHAR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
using HREFTYPE = DWORD;
// All 16 bits set, not 1: storing a C++ true gives 1, which does not equal VARIANT_TRUE, so
// convert with b ? VARIANT_TRUE : VARIANT_FALSE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Labels the new value in a property put, which passes it as a named argument.
#define DISPID_PROPERTYPUT (-3)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LANG_NEUTRAL 0x00
#define LANG_JAPANESE 0x11
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_NEUTRAL 0x00

// IIDs of the COM interfaces the system uses (published values).
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The order of declaration is the vtable order that binary clients call through, so methods cannot
// be reordered or inserted, and a virtual destructor would add slots. A pointer returned by
// QueryInterface already carries a reference that the caller must Release.
interface IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

// With a non-null pUnkOuter the new object is aggregated and riid must be IID_IUnknown; a class
// that cannot do this returns CLASS_E_NOAGGREGATION.
interface IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

// VARIANT holds an IDispatch pointer and IDispatch::Invoke takes a VARIANT, so the name has to be
// declared before either.
interface IDispatch;
interface ITypeInfo;
interface ITypeLib;

// Two pointers make this the largest member of the union: with 8-byte pointers a VARIANT takes 8 +
// 16 = 24 bytes.
struct VARIANT_RECORD {
    void* pvRecord;
    void* pRecInfo;
};

// VARIANT with the Windows layout (type tag, three reserved words, value).
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        LONG* plVal;
        // Goes with VT_BYREF | VT_BSTR (0x4008): it points at the caller's BSTR, which the variant
        // does not own.
        BSTR* pbstrVal;
        VARIANT* pvarVal;
        void* byref;
        VARIANT_RECORD brecVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    // This and VT_BYREF are flags ORed onto a base type, so mask them off before comparing types:
    // VT_BYREF | VT_VARIANT is 0x400C.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// Arguments are stored last to first: of three positional arguments the first is rgvarg[2], in
// general rgvarg[cArgs - 1 - i]. Named arguments lead the array, with rgdispidNamedArgs[i]
// labelling rgvarg[i], and are counted in cArgs too.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Meaningful when Invoke returns DISP_E_EXCEPTION; the caller then frees the three BSTRs.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    // When not null, the caller runs it to fill in the strings before reading them.
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

interface IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;
};

// ---- connection points ----
interface IConnectionPointContainer;
interface IEnumConnections;
interface IEnumConnectionPoints;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

// Advise keeps a reference to the sink until Unadvise gets the same cookie back, so a sink that
// also holds the source forms a cycle that Unadvise has to break.
interface IConnectionPoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;
};

interface IConnectionPointContainer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

extern "C" {
// BSTRs: UTF-16 text preceded by its byte length, always NUL-terminated.
PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
// The length is in UTF-16 units and the text may contain NULs; SysAllocStringByteLen counts bytes
// instead.
PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PLATFORM_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
PLATFORM_API void WINAPI SysFreeString(BSTR bstrString);
// Comes from the stored length, so embedded NULs count. For the text ab this returns 2 and
// SysStringByteLen 4.
PLATFORM_API UINT WINAPI SysStringLen(BSTR pbstr);
PLATFORM_API UINT WINAPI SysStringByteLen(BSTR bstr);

// VARIANTs: VariantClear frees what the variant owns (BSTR, interface).
PLATFORM_API void WINAPI VariantInit(VARIANTARG* pvarg);
// The variant must have been initialised: a random type tag could make this free a random pointer.
// Afterwards it is VT_EMPTY.
PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// Clears the destination first, so that must be initialised as well; a BSTR is duplicated and an
// interface gets an AddRef.
PLATFORM_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
}

#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define NOERROR 0

extern "C" {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits; returns
// the characters written including the NUL (39), 0 when size is too small.
PLATFORM_API int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR out, int size);
// Parses that form (digits of either case); CO_E_CLASSSTRING otherwise.
PLATFORM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
}

// Number of live BSTRs in the process; lets tests prove that nothing leaks.
extern "C" PLATFORM_API LONG WINAPI PlatformLiveBstrCount(void);
