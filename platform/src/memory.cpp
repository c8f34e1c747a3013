// Local memory blocks. Every live block is recorded under one lock, so a
// stale or foreign handle is refused instead of being dereferenced.
#include "platform/memory.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Record of one block, owned by the table until LocalFree. A movable block's handle is the address
// of this record, so the data can move without the handle changing.
struct Block {
    bool movable;
    SIZE_T size;
    // Counted for movable blocks only; a nonzero count forbids LocalReAlloc to move the data.
    UINT locks;
    void* data;  // null for an empty movable block
};

std::mutex& memoryMutex()
{
    // Never deleted, so calls made by static destructors at exit still find a live mutex.
    static std::mutex& m = *new std::mutex;
    return m;
}

// Handle -> block. Fixed blocks are keyed by their data pointer, movable
// ones by their record.
std::unordered_map<void*, Block*>& liveBlocks()
{
    static auto* blocks = new std::unordered_map<void*, Block*>();
    return *blocks;
}

// The caller must hold memoryMutex() for as long as it uses the block, because LocalFree on
// another thread could delete it. The handle is only a lookup key here.
Block* Find(HLOCAL mem)
{
    auto& blocks = liveBlocks();
    auto it = blocks.find(mem);
    return it == blocks.end() ? nullptr : it->second;
}

void* RawAlloc(SIZE_T bytes, bool zero)
{
    // malloc and calloc may return null for zero bytes; asking for at least one keeps null meaning
    // failure.
    void* p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    return p;
}

}  // namespace

extern "C" {

PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    const bool movable = (flags & LMEM_MOVEABLE) != 0;
    const bool zero = (flags & LMEM_ZEROINIT) != 0;
    Block* block = new (std::nothrow) Block{movable, bytes, 0, nullptr};
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A fixed block needs an address even at zero bytes, since the address is its handle. An empty
    // movable block stays without data.
    if (!movable || bytes != 0) {
        block->data = RawAlloc(bytes, zero);
        if (!block->data) {
            delete block;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    HLOCAL handle = movable ? static_cast<HLOCAL>(block) : block->data;
    std::lock_guard<std::mutex> lock(memoryMutex());
    // The insertion can throw when memory runs out, and the exception must not leave a C function.
    try {
        liveBlocks().emplace(handle, block);
    } catch (...) {
        std::free(block->data);
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

PLATFORM_API LPVOID WINAPI LocalLock(HLOCAL mem)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = Find(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!block->movable) return block->data;
    if (!block->data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // discarded (empty) block
        return nullptr;
    }
    if (block->locks < LMEM_LOCKCOUNT) ++block->locks;
    return block->data;
}

PLATFORM_API BOOL WINAPI LocalUnlock(HLOCAL mem)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = Find(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block->movable || block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    --block->locks;
    // The last unlock also returns FALSE, told from failure by NO_ERROR. After two locks, three
    // unlocks give TRUE, FALSE with NO_ERROR, then FALSE with ERROR_NOT_LOCKED.
    if (block->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL mem)
{
    if (!mem) return nullptr;
    Block* block;
    {
        std::lock_guard<std::mutex> lock(memoryMutex());
        block = Find(mem);
        if (!block) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        // Removed under the same lock as the lookup, so of two threads freeing one handle only one
        // gets the block.
        liveBlocks().erase(mem);
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

PLATFORM_API SIZE_T WINAPI LocalSize(HLOCAL mem)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = Find(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->size;
}

PLATFORM_API UINT WINAPI LocalFlags(HLOCAL mem)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = Find(mem);
    if (!block) return LMEM_INVALID_HANDLE;
    UINT flags = block->locks & LMEM_LOCKCOUNT;
    if (block->movable && !block->data) flags |= 0x4000u;  // LMEM_DISCARDED
    return flags;
}

PLATFORM_API HLOCAL WINAPI LocalHandle(LPCVOID mem)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    for (auto& [handle, block] : liveBlocks())
        if (block->data == mem) return handle;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

PLATFORM_API HLOCAL WINAPI LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = Find(mem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (flags & LMEM_MODIFY) return mem;  // only attribute changes; nothing to do here
    const bool zero = (flags & LMEM_ZEROINIT) != 0;
    // A fixed block, or a locked movable one, keeps its address unless the
    // caller allows moving; realloc cannot promise that, so refuse growth.
    const bool mayMove = block->movable ? block->locks == 0 : (flags & LMEM_MOVEABLE) != 0;
    if (!mayMove && bytes > block->size) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The allocation keeps its length, but growth is judged by the recorded size: a fixed block
    // cut from 100 to 40 bytes can't go back to 60 without LMEM_MOVEABLE.
    if (!mayMove) {  // shrink in place
        block->size = bytes;
        return mem;
    }
    // realloc takes null as a plain allocation, which gives an empty movable block its data. On
    // failure the old data is untouched and the handle stays valid.
    void* data = std::realloc(block->data, bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Must run before the size is updated: growing from 16 to 24 bytes clears bytes 16 to 23.
    if (zero && bytes > block->size) std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
    block->data = data;
    block->size = bytes;
    if (block->movable) return mem;
    // A fixed block's handle is its address, which may have changed.
    liveBlocks().erase(mem);
    try {
        liveBlocks().emplace(data, block);
    } catch (...) {
        std::free(data);
        delete block;
        return nullptr;
    }
    return data;
}

}  // extern "C"
