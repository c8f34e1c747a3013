// The external test corpus (PngSuite), which the repository does not carry.
// Its folder is the CMake cache variable TVL_CORPUS_DIR. A test that needs it
// starts with TVL_CORPUS_OR_SKIP: without the folder it is skipped, or fails
// under CI=true, where the corpus must be there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport {

inline bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

inline std::filesystem::path CorpusFolder(const char* sub) { return std::filesystem::path(TVL_CORPUS_DIR) / sub; }

}  // namespace testsupport

#define TVL_CORPUS_OR_SKIP(var, sub)                                                                                   \
    const std::filesystem::path var = testsupport::CorpusFolder(sub);                                                  \
    if (!std::filesystem::is_directory(var)) {                                                                         \
        if (testsupport::RunningInCi())                                                                                \
            FAIL() << "test corpus " << var                                                                            \
                   << " not found (CI=true needs it): set the CMake cache variable "                                   \
                      "TVL_CORPUS_DIR to the folder that holds " sub "/";                                              \
        GTEST_SKIP() << "test corpus " << var                                                                          \
                     << " not found: set the CMake cache variable TVL_CORPUS_DIR "                                     \
                        "to the folder that holds " sub "/ to run this test";                                          \
    }
