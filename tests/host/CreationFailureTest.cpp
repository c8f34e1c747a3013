// Creation of the effects object when memory runs out at each allocation in
// turn: E_OUTOFMEMORY or a working object, and nothing left behind either way.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "host/ITovalune_Download.h"
#include "tests/host/LinkedModule.h"
#include "tests/support/AllocationHooks.h"

using namespace hosttest;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("creation"));

// Refuses the allocations after the first `allowed` ones, for allowed = 0,
// stride, 2 * stride ... up to what one whole creation makes.
void SweepCreation(long stride)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    const int gdiObjects = HostGdiObjectCount();

    testsupport::ResetAllocations();
    IWMPEffects2* effects = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
    const long total = testsupport::AllocationCount();
    EXPECT_EQ(effects->Release(), 0u);
    ASSERT_GE(total, 1);

    int refused = 0;
    for (long allowed = 0; allowed <= total; allowed += stride) {
        SCOPED_TRACE(allowed);
        effects = reinterpret_cast<IWMPEffects2*>(0x10);
        testsupport::RefuseAllocationsAfter(allowed);
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
        testsupport::RefuseAllocationsAfter(-1);
        if (hr == S_OK) {
            ASSERT_NE(effects, nullptr);
            LONG count = 0;
            EXPECT_EQ(effects->GetPresetCount(&count), S_OK);
            EXPECT_EQ(effects->Release(), 0u);
        } else {
            ASSERT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(effects, nullptr);
            ++refused;
        }
        // Every surface made before the failure is gone again.
        ASSERT_EQ(HostGdiObjectCount(), gdiObjects);
        ASSERT_EQ(DllCanUnloadNow(), S_FALSE);  // only the class object we hold
    }
    // The object itself is the first allocation, so that one at least fails.
    EXPECT_GE(refused, 1);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(CreationFailure, WithoutArtworkEveryAllocationInTurn) { SweepCreation(1); }

TEST(CreationFailure, WithTheBuiltArtworkEveryFortyFirstAllocation)
{
    const std::string folder = TVL_BIN_DIR;
    if (!std::filesystem::exists(folder + "/data.dig")) GTEST_SKIP() << "no built artwork";
    char previous[MAX_PATH];
    std::snprintf(previous, sizeof previous, "%s", moduleDirectory);
    std::snprintf(moduleDirectory, MAX_PATH, "%s/", folder.c_str());
    SweepCreation(41);
    std::snprintf(moduleDirectory, MAX_PATH, "%s", previous);
}

}  // namespace
