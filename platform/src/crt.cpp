/*
 * Supplies random numbers, ASCII lower-casing and a lead-byte test whose results do not depend on
 * the host's C library or locale.
 */
#include <windows.h>

#include <atomic>

namespace {
// One generator for the whole process, as the platform runtime keeps it.
std::atomic<unsigned int> randState{1};
}  // namespace

extern "C" {
PLATFORM_API int rand(void) noexcept
{
    unsigned int x = randState.load(std::memory_order_relaxed);
    unsigned int next;
    // A failed exchange reloads x with the state another thread stored, so each draw advances the
    // sequence once. From seed 1 the next state is 2745024, whose bits 16 to 30 give 41.
    do {
        next = x * 214013u + 2531011u;
    } while (!randState.compare_exchange_weak(x, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

PLATFORM_API void srand(unsigned int seed) noexcept { randState.store(seed, std::memory_order_relaxed); }

PLATFORM_API int tolower(int c) noexcept { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

PLATFORM_API BOOL WINAPI IsDBCSLeadByte(BYTE testChar)
{
    return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC) ? TRUE : FALSE;
}
}
