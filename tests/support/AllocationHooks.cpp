/*
 * Routes the global operator new through malloc, asking NoteAllocation first whether the request
 * must be refused. The counter, the counting switch and the limit are shared by the whole process,
 * so a test that changes them affects everything that allocates afterwards until it sets them
 * back.
 */
#include "tests/support/AllocationHooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Atomics with constant initial values are ready before any dynamic initialisation, so allocations
// made by static constructors or other threads find them usable.
std::atomic<long> allocations{0};
std::atomic<bool> counting{true};
std::atomic<long> allowedAllocations{-1};
}  // namespace

namespace testsupport {

long AllocationCount() { return allocations.load(); }
void ResetAllocations() { allocations = 0; }
void SetCounting(bool on) { counting = on; }
void RefuseAllocationsAfter(long allowed) { allowedAllocations = allowed; }

// A refused allocation is counted too, and switching counting off does not lift the limit.
bool NoteAllocation()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    long left = allowedAllocations.load(std::memory_order_relaxed);
    // A failed exchange reloads left and tries again, so two threads cannot spend the same permit.
    // With a limit of 2, two calls see 2 and 1 and succeed; the third sees 0 and is refused. A
    // negative limit skips the loop.
    while (left > 0 && !allowedAllocations.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 0;
}

}  // namespace testsupport

void* operator new(std::size_t size)
{
    if (testsupport::NoteAllocation()) throw std::bad_alloc();
    // malloc(0) may return null, but operator new must return a usable pointer for size 0, so one
    // byte is requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (testsupport::NoteAllocation()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replacements pair malloc with free, which g++ cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Reached when a constructor throws inside a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
