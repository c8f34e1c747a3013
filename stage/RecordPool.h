// Free-record index of a fixed pool: one bit per record (set = free) and one
// summary bit per 64-record word (set = the word has a free record), so the
// lowest free record is found in a few word tests even in a full pool, and it
// is always the record a walk from index 0 would find.
#pragma once

#include <cstdint>

template <long N> struct RecordPool {
    static constexpr long wordCount = (N + 63) / 64;
    static constexpr long summaryCount = (wordCount + 63) / 64;

    std::uint64_t freeBits[wordCount];
    std::uint64_t summary[summaryCount];
    long freeCount;

    RecordPool() { Reset(); }

    // Every record free.
    void Reset()
    {
        for (long w = 0; w < wordCount; ++w) freeBits[w] = ~std::uint64_t{0};
        if (N % 64) freeBits[wordCount - 1] = (std::uint64_t{1} << (N % 64)) - 1;
        for (long s = 0; s < summaryCount; ++s) summary[s] = 0;
        for (long w = 0; w < wordCount; ++w) summary[w / 64] |= std::uint64_t{1} << (w % 64);
        freeCount = N;
    }

    bool IsFree(long i) const { return (freeBits[i / 64] >> (i % 64)) & 1; }

    // Takes the lowest free record; -1 when none is free.
    long TakeLowest()
    {
        if (freeCount == 0) return -1;
        for (long s = 0; s < summaryCount; ++s) {
            if (summary[s]) {
                long w = s * 64 + __builtin_ctzll(summary[s]);
                long i = w * 64 + __builtin_ctzll(freeBits[w]);
                Take(i);
                return i;
            }
        }
        return -1;
    }

    void Take(long i)
    {
        long w = i / 64;
        std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (!(freeBits[w] & bit)) return;
        freeBits[w] &= ~bit;
        if (!freeBits[w]) summary[w / 64] &= ~(std::uint64_t{1} << (w % 64));
        --freeCount;
    }

    void Release(long i)
    {
        long w = i / 64;
        std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (freeBits[w] & bit) return;
        freeBits[w] |= bit;
        summary[w / 64] |= std::uint64_t{1} << (w % 64);
        ++freeCount;
    }

    // The first record at or after i that is in use; N when there is none.
    // Reads the live bits, so records taken during a pass are still visited.
    long NextUsed(long i) const
    {
        if (freeCount == N) return N;
        long w = i / 64;
        if (w >= wordCount) return N;
        std::uint64_t used = ~freeBits[w] & (~std::uint64_t{0} << (i % 64));
        while (!used) {
            if (++w >= wordCount) return N;
            used = ~freeBits[w];
        }
        long r = w * 64 + __builtin_ctzll(used);
        return r < N ? r : N;
    }
};
