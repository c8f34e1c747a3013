// Shared by every fuzz target: the one entry both the libFuzzer driver and
// the replay program call, plus a private scratch folder for files that the
// code under test can only read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One input, start to finish. Returns 0 (libFuzzer keeps every input).
int FuzzOne(const uint8_t* data, size_t size);

namespace fuzz {

// This process's own scratch folder, made on first use, ending in '/'.
// It is removed when the process ends normally.
const std::string& ScratchDir();

// Replaces the file with exactly these bytes; false when it cannot.
bool WriteFile(const std::string& path, const void* data, size_t size);

// What the code under test made of the input: accepted (loaded, stored,
// registered) or refused with a clean failure. The replay program checks
// the second for must-fail files.
void NoteOutcome(bool accepted);
// -1 nothing noted, 0 refused, 1 accepted; reset by ResetOutcome.
int LastOutcome();
void ResetOutcome();

// An oracle check failed: report and abort, which counts as a crash.
[[noreturn]] void Fail(const char* what);

// Little reader over the input for targets that take parameters from it.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    const uint8_t* Rest() const { return data + pos; }
    size_t RestSize() const { return size - pos; }
};

}  // namespace fuzz
