// Modules: loading shared objects, their file names, entry points.
// An HMODULE is the load base of the object (its first mapped byte), as the
// image base is on the platform.
#pragma once

#include "platform/base.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// An export's address. The platform's declares an INT_PTR result; void ()
// is the type compilers let code cast to any function type without a
// warning, as callers of GetProcAddress do.
using FARPROC = void(WINAPI*)();

extern "C" {
// Loads the shared object (accepting '\' and '/' separators) and returns its
// base; every successful call counts one reference. Null and
// ERROR_MOD_NOT_FOUND when it cannot be loaded.
PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// Drops one reference taken by LoadLibraryA; the object is unloaded with the
// last. FALSE (ERROR_INVALID_HANDLE) for a handle LoadLibraryA did not give.
PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The exported symbol of a loaded object; null and ERROR_PROC_NOT_FOUND when
// missing, ERROR_MOD_NOT_FOUND for an unknown handle.
PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Full path of the object with that base (null: the main program). Returns
// the length copied without the NUL; when the buffer is too small the name is
// cut to nSize - 1 characters plus a NUL, nSize is returned and the last
// error is ERROR_INSUFFICIENT_BUFFER. 0 for an unknown handle.
PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// GetModuleFileNameA in UTF-16 units: the same name, the same cut and
// result, counted in units.
PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// LoadLibraryA of a UTF-16 name (a path the ANSI code page cannot spell).
PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Null name: the main program. Otherwise a loaded object whose file name
// (with or without its directory, compared case-insensitively) matches.
PLATFORM_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// Thread notifications are never sent; kept for the module's entry point.
PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// The HMODULE of the loaded object containing that address (null if none).
PLATFORM_API HMODULE WINAPI PlatformModuleFromAddress(const void* address);
}
