// The player's listing of the registered visualizations.
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

class ModuleDrive : public ::testing::Test {
  protected:
    void SetUp() override
    {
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
