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
    explicit LinkedModuleEnvironment(const char* tag) : tag(tag) {}
    void SetUp() override
    {
        registry = UseScratchRegistry(tag);
        artwork = std::make_unique<ScratchFolder>(std::string("host-artwork-") + tag);
        ModuleProcessAttach(GetModuleHandleA(nullptr));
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
    std::string registry;
    std::unique_ptr<ScratchFolder> artwork;
};

}  // namespace hosttest
