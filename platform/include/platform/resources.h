// Module resources: string tables, dialogs, registry scripts, type library
// and version information embedded in a module. A module registers its
// table at process attach and withdraws it at detach.
#pragma once

#include "platform/base.h"

#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_STRINGW MAKEINTRESOURCEW(6)
#define RT_DIALOGW MAKEINTRESOURCEW(5)
#define RT_VERSIONW MAKEINTRESOURCEW(16)

#define LANG_ENGLISH 0x09
#define SUBLANG_ENGLISH_US 0x01
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3FF)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// One resource of a module. type and name are MAKEINTRESOURCEA integers or
// NUL-terminated texts (compared case-insensitively, "#123" meaning 123).
// data stays valid while the table is registered.
struct PLATFORM_RESOURCE {
    LPCSTR type;
    LPCSTR name;
    WORD language;
    const void* data;
    DWORD size;
};

extern "C" {
// The user's UI language (the resource lookup's choice, see
// HostSetUILanguage) and the language of the user's locale (LC_ALL,
// LC_CTYPE or LANG).
PLATFORM_API LANGID WINAPI GetUserDefaultUILanguage(void);
PLATFORM_API LANGID WINAPI GetUserDefaultLangID(void);

// Makes the table the resources of module (replacing an earlier one). The
// entries are copied; type and name texts and data must stay valid until
// PlatformUnregisterResources. FALSE for a null module or table with count.
PLATFORM_API BOOL WINAPI PlatformRegisterResources(HMODULE module, const PLATFORM_RESOURCE* table, UINT count);
PLATFORM_API BOOL WINAPI PlatformUnregisterResources(HMODULE module);

// The resource of that type and name (module null: the main program); the
// language is the UI language if present, else neutral, else the first.
// Null with ERROR_RESOURCE_TYPE/NAME_NOT_FOUND (ERROR_RESOURCE_DATA_NOT_FOUND
// for a module without resources).
PLATFORM_API HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
PLATFORM_API HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// As FindResourceA with an explicit language: exact, then the same primary
// language; a neutral language means the choice of FindResourceA.
PLATFORM_API HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
// The data of a found resource (read-only, lives as long as the table).
PLATFORM_API HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
PLATFORM_API LPVOID WINAPI LockResource(HGLOBAL hResData);
PLATFORM_API DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Nothing to free; FALSE as on the platform.
PLATFORM_API BOOL WINAPI FreeResource(HGLOBAL hResData);

// String uID of the RT_STRING block uID / 16 + 1 (16 length-prefixed UTF-16
// strings per block). Copies at most cchBufferMax - 1 units plus a NUL and
// returns the units copied; cchBufferMax 0 stores a read-only pointer to the
// (not NUL-terminated) text in *(LPWSTR*)lpBuffer and returns its length.
// 0 when missing or empty.
PLATFORM_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
// As LoadStringW, converted to the narrow code page (UTF-8), never cutting a
// character; returns bytes copied.
PLATFORM_API int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
}
