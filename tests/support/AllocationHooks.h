// Replacements of the process's operator new and delete, for tests that count
// allocations or make them fail. Link tests/support/AllocationHooks.cpp into
// the test program (one per program: it replaces the global operators).
#pragma once

namespace testsupport {

// Allocations seen since the last ResetAllocations, while counting is on
// (it is on from the start).
long AllocationCount();
void ResetAllocations();
void SetCounting(bool on);

// The next `allowed` allocations succeed and every later one fails (new
// throws std::bad_alloc, nothrow new returns null); < 0: no limit.
void RefuseAllocationsAfter(long allowed);

// What every replaced entry point calls, and what a test's own malloc
// wrappers may call: counts one allocation and tells whether it must fail.
bool NoteAllocation();

}  // namespace testsupport
