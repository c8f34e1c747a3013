// The player's listing of the registered visualizations.
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

// Both tests hand the path kept here to the player through TOVALUNE_REGISTRY, so what the player
// reads or writes as its registry is the file the test can inspect.
class ModuleDrive : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so no test
        // runs with an empty registry path.
        if (!playertest::ModuleBuilt()) GTEST_SKIP() << "module not built";
        registry = playertest::OwnRegistry();
    }
    std::string registry;
};

TEST_F(ModuleDrive, ListShowsTheVisualizationAndPresets)
{
    auto r = playertest::RunPlayerProgram("--list --module '" + playertest::ModulePath() + "'",
                                          "LC_ALL=en_US.UTF-8 TOVALUNE_REGISTRY='" + registry + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Tovalune_Download"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("title: Tovalune Visualizer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("preset 4: Effects [Large]/Resolution [High] (Very High Load)"), std::string::npos) << r.out;
}

// A one-off --module is used without touching the registry, for a render
// and for --list; --list without one says which module file the player uses.
TEST_F(ModuleDrive, OneOffModuleAndTheModuleInUse)
{
    std::string dir = playertest::ScratchDir("one-off-module");
    // The copy has another file name than ModulePath(), so the paths printed below show which of
    // the two modules the player took.
    std::string copy = dir + "/Another.dll";
    ASSERT_EQ(std::system(("cp '" + playertest::ModulePath() + "' '" + copy + "'").c_str()), 0);
    const std::string env = "LC_ALL=en_US.UTF-8 TOVALUNE_REGISTRY='" + registry + "'";
    auto render =
        playertest::RunPlayerProgram("--out '" + dir + "/f' --frames 1 --size 64x48 --module '" + copy + "'", env);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    auto list = playertest::RunPlayerProgram("--list --module '" + copy + "'", env);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find(copy + " (given; the registry is not used)"), std::string::npos) << list.out;
    struct stat st {};
    // stat has to fail here, after a render and a listing that both named their module. The check
    // stands before the plain --list, which has no --module and so turns to the registry.
    EXPECT_NE(::stat(registry.c_str(), &st), 0) << "the registry file was written";
    auto plain = playertest::RunPlayerProgram("--list", env);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("The player uses " + playertest::ModulePath()), std::string::npos) << plain.out;
}
