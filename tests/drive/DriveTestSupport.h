// What the drive tests share: the built module and a registry of their own.
#pragma once

#include "drive/EffectHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace drivetest {

inline std::string ModulePath() { return std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll"; }

inline bool ModuleBuilt()
{
    struct stat st {};
    return ::stat(ModulePath().c_str(), &st) == 0;
}

// Points TOVALUNE_REGISTRY at a fresh file of the running test's own, and
// the fallback module folder at the build's (the tests live apart from it).
inline std::string OwnRegistry()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    std::string path = std::string(TVL_BINARY_DIR) + "/drive-test-" + name + ".reg";
    std::remove(path.c_str());
    ::setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
    tvldrive::SetDefaultModuleFolder(TVL_BIN_DIR);
    return path;
}

// A fresh scratch folder under the build tree.
inline std::string ScratchDir(const std::string& name)
{
    std::string dir = std::string(TVL_BINARY_DIR) + "/drive-test-" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

}  // namespace drivetest
