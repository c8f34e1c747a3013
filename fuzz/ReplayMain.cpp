// Plain replay of fuzz inputs without libFuzzer: every file given, or every
// file inside a folder given, goes through the target once.
//   <target>_replay [--expect-fail] path...
// --expect-fail: each input must be refused cleanly (the must-fail files).
// Exit code 0 when every input ran (and was refused, with --expect-fail).
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool ReadAll(const fs::path& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    bool expectFail = false;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expect-fail") == 0) {
            expectFail = true;
            continue;
        }
        fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(p, ec))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());

    int accepted = 0, refused = 0, wrong = 0;
    std::vector<uint8_t> data;
    for (const auto& file : files) {
        if (!ReadAll(file, data)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        fuzz::ResetOutcome();
        FuzzOne(data.data(), data.size());
        int outcome = fuzz::LastOutcome();
        if (outcome == 1) ++accepted;
        if (outcome == 0) ++refused;
        if (expectFail && outcome != 0) {
            std::fprintf(stderr, "not refused: %s\n", file.c_str());
            ++wrong;
        }
    }
    std::printf("%zu inputs: %d accepted, %d refused\n", files.size(), accepted, refused);
    return wrong == 0 ? 0 : 1;
}
