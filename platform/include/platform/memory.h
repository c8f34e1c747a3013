// Local memory: fixed and movable blocks (LocalAlloc and friends).
// One allocator per process, shared by the module, hosts and plug-ins, so a
// block made by a plug-in can be freed by the loader.
#pragma once

#include "platform/base.h"

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_NOCOMPACT 0x0010u
#define LMEM_NODISCARD 0x0020u
#define LMEM_ZEROINIT 0x0040u
#define LMEM_MODIFY 0x0080u
#define LMEM_DISCARDABLE 0x0F00u
#define LMEM_INVALID_HANDLE 0x8000u
#define LMEM_LOCKCOUNT 0x00FFu
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

extern "C" {
// Allocates a block; LMEM_MOVEABLE gives a handle to lock, otherwise the handle is the pointer. Null on failure.
PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Pins a block and returns its address (lock count + 1 for movable blocks); null for bad handles or empty movable
// blocks.
PLATFORM_API LPVOID WINAPI LocalLock(HLOCAL mem);
// Drops one lock of a movable block; TRUE while still locked, FALSE when unlocked (last error 0) or on error.
PLATFORM_API BOOL WINAPI LocalUnlock(HLOCAL mem);
// Releases a block (locked or not); null on success, the handle itself when it is not a live block.
PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL mem);
// Size in bytes of a live block, 0 for a bad handle.
PLATFORM_API SIZE_T WINAPI LocalSize(HLOCAL mem);
// Resizes a block; a movable unlocked block may move, a fixed one only with LMEM_MOVEABLE. New handle or null.
PLATFORM_API HLOCAL WINAPI LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
// Lock count (low byte) and LMEM_DISCARDABLE state of a block, LMEM_INVALID_HANDLE for a bad handle.
PLATFORM_API UINT WINAPI LocalFlags(HLOCAL mem);
// The handle of a block from the address LocalLock gave; null when unknown.
PLATFORM_API HLOCAL WINAPI LocalHandle(LPCVOID mem);
}
