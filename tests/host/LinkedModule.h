// For test programs that link the module's code: attach it with the
// program's own handle around all tests, with an empty artwork folder so
// the back buffer keeps its first colour.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "host/Module.h"
#include "stage/Assets.h"
#include "tests/host/HostTestSupport.h"

namespace hosttest {

class LinkedModuleEnvironment : public ::testing::Environment {
  public:
    // builtArtwork: use the default artwork beside the programs when it is there.
    explicit LinkedModuleEnvironment(const char* tag, bool builtArtwork = false) : tag(tag), builtArtwork(builtArtwork)
    {
    }
    void SetUp() override
    {
        registry = UseScratchRegistry(tag);
        artwork = std::make_unique<ScratchFolder>(std::string("host-artwork-") + tag);
        ModuleProcessAttach(GetModuleHandleA(nullptr));
        const std::string builtFolder = TVL_BIN_DIR;
        if (builtArtwork && std::filesystem::exists(builtFolder + "/data.dig"))
            std::snprintf(moduleDirectory, MAX_PATH, "%s/", builtFolder.c_str());
        else
            std::snprintf(moduleDirectory, MAX_PATH, "%s/", artwork->path.c_str());
    }
    void TearDown() override
    {
        ModuleProcessDetach();
        artwork.reset();
        RemoveScratchRegistry(registry);
    }

  private:
    const char* tag;
    bool builtArtwork;
    std::string registry;
    std::unique_ptr<ScratchFolder> artwork;
};

}  // namespace hosttest
