// Files: existence tests, handles, directory search, full path names, path
// splitting and local time. Narrow paths are UTF-8 here; the wide (W) forms
// take UTF-16 and name the same files. '\' and '/' both separate.
#pragma once

#include "platform/base.h"

#include <cstdio>

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_HANDLE_EOF
#define ERROR_HANDLE_EOF 38L
#endif
#ifndef ERROR_TOO_MANY_OPEN_FILES
#define ERROR_TOO_MANY_OPEN_FILES 4L
#endif

// Path-splitting buffer sizes of the C runtime.
#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPOVERLAPPED = OVERLAPPED*;

extern "C" {
// Full path of a name (relative names against the current directory, '.' and '..' resolved, '/' separators).
// Length without the NUL, or the size needed including it when the buffer is too small; 0 on failure.
PLATFORM_API DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// GetFullPathNameA in UTF-16 units.
PLATFORM_API DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// FILE_ATTRIBUTE_* of a file or directory, INVALID_FILE_ATTRIBUTES when it does not exist; a pipe, socket or
// device node is FILE_ATTRIBUTE_DEVICE.
PLATFORM_API DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
PLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
// Upper-cases a text in place (ASCII letters) and returns it; a value below 0x10000 is one character, returned
// converted.
PLATFORM_API LPSTR WINAPI CharUpperA(LPSTR text);
// The current local date and time.
PLATFORM_API void WINAPI GetLocalTime(LPSYSTEMTIME time);

// Opens a file; handle values stay below 0x10000 so they fit the low word of a 32-bit value. INVALID_HANDLE_VALUE on
// failure.
PLATFORM_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE templateFile);
PLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE templateFile);
// Moves the file pointer (FILE_BEGIN/CURRENT/END); new low 32 bits of the position or INVALID_SET_FILE_POINTER.
PLATFORM_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
// Reads up to count bytes at the file pointer; TRUE with *read = 0 at the end of the file.
PLATFORM_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
// Writes count bytes at the file pointer.
PLATFORM_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// Low 32 bits of the file's size (high part into *sizeHigh), INVALID_FILE_SIZE on failure.
PLATFORM_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
// Closes a handle of CreateFileA; FALSE for a handle that is not open.
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE object);

// Starts a directory search: "folder\pattern" with '*' and '?' in the last part, matched without regard to case;
// entries in name order. INVALID_HANDLE_VALUE (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND) when nothing matches.
PLATFORM_API HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// Next match of a search; FALSE with ERROR_NO_MORE_FILES at the end.
PLATFORM_API BOOL WINAPI FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
// The same searches with UTF-16 patterns and names (a name too long for cFileName is skipped).
PLATFORM_API HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
PLATFORM_API BOOL WINAPI FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
// Ends a search.
PLATFORM_API BOOL WINAPI FindClose(HANDLE search);

// C runtime fopen of a UTF-16 name and mode.
PLATFORM_API FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode);
// C runtime status of a UTF-16 name: the file type and permission bits and
// the size (the fields the system reads); 0, or -1 with errno.
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
struct _stat {
    unsigned st_mode;
    long long st_size;
};
PLATFORM_API int _wstat(const WCHAR* fileName, struct _stat* status);
// C runtime chmod of a UTF-16 name; the permission bits are kept as given.
PLATFORM_API int _wchmod(const WCHAR* fileName, int mode);
// C runtime rename (replacing an existing file) and remove of UTF-16 names.
PLATFORM_API int _wrename(const WCHAR* oldName, const WCHAR* newName);
PLATFORM_API int _wremove(const WCHAR* fileName);
// C runtime path splitting: drive (always empty here), directory with its trailing separator, name, extension from
// the last dot of the last part. Any output may be null.
PLATFORM_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
// C runtime path joining: the inverse of _splitpath; adds the separator after dir and the dot before ext when missing.
PLATFORM_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
}
