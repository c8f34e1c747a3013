// Scratch folders and whole-file reads and writes for tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// A scratch folder removed at the end of the test.
class ScratchDir {
  public:
    // mkdtemp writes the chosen name over the X's, so it needs a writable string. A failure
    // aborts, because ASSERT macros cannot be used in a constructor.
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvl-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
    std::string path;
};

// ASSERT_NE needs a void function and returns from this one alone: the caller runs on after a
// failed open.
inline void WriteFile(const std::string& path, const Bytes& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
inline Bytes ReadFile(const std::string& path)
{
    Bytes data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    std::uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

}  // namespace testutil
