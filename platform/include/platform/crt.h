// The C runtime of the platform where it differs from glibc: the runtime's
// pseudo-random generator, code-page character helpers.
//
// rand and srand are exported by the platform library under their own names,
// so they take the place of glibc's for the whole process, exactly as the
// platform's shared runtime would: every caller of rand() in the host, the
// module and the tests draws from one generator. The library must therefore
// be linked into every program (it always is: the host and the module share
// it), ahead of the C library.
#pragma once

#include <cctype>
#include <cstdlib>

#include "platform/base.h"

// Largest value of rand.
#define TVL_RAND_MAX 0x7FFF

extern "C" {
// The runtime's generator: x = x * 214013 + 2531011 (mod 2^32), result
// (x >> 16) & 0x7FFF, starting from seed 1; one state per process.
PLATFORM_API int rand(void) noexcept;
// Restarts the generator at the given seed (the module never calls it).
PLATFORM_API void srand(unsigned int seed) noexcept;
// The runtime's tolower of the "C" locale: A-Z become a-z, every other value
// (other bytes of the ANSI code page, EOF) is returned unchanged.
PLATFORM_API int tolower(int c) noexcept;
// Lead byte of a double-byte character in the ANSI code page (932):
// 0x81-0x9F and 0xE0-0xFC.
PLATFORM_API BOOL WINAPI IsDBCSLeadByte(BYTE testChar);

#define CP_UTF8 65001
// UTF-8 <-> UTF-16, the only code page converted (others fail with
// ERROR_INVALID_PARAMETER). A length of -1 means NUL-terminated, terminator
// included; an output size of 0 returns the length needed; invalid sequences
// and unpaired surrogates become U+FFFD.
PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int size);
PLATFORM_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out, int size,
                                            LPCSTR defaultChar, LPBOOL usedDefaultChar);
}
