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

using namespace hosttest;

namespace {
// Allocations still allowed before every further one fails; < 0: no limit.
std::atomic<long> allowedAllocations{-1};
std::atomic<long> allocationsSeen{0};

bool AllocationRefused()
{
    allocationsSeen.fetch_add(1, std::memory_order_relaxed);
    long left = allowedAllocations.load(std::memory_order_relaxed);
    if (left < 0) return false;
    if (left == 0) return true;
    allowedAllocations.store(left - 1, std::memory_order_relaxed);
    return false;
}
}  // namespace

void* operator new(std::size_t size)
{
    if (AllocationRefused()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (AllocationRefused()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replacements pair malloc with free, which g++ cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Reached when a constructor throws inside a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("creation"));

// Refuses the allocations after the first `allowed` ones, for allowed = 0,
// stride, 2 * stride ... up to what one whole creation makes.
void SweepCreation(long stride)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    const int gdiObjects = HostGdiObjectCount();

    allocationsSeen = 0;
    IWMPEffects2* effects = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
    const long total = allocationsSeen.load();
    EXPECT_EQ(effects->Release(), 0u);
    ASSERT_GE(total, 1);

    int refused = 0;
    for (long allowed = 0; allowed <= total; allowed += stride) {
        SCOPED_TRACE(allowed);
        effects = reinterpret_cast<IWMPEffects2*>(0x10);
        allowedAllocations = allowed;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
        allowedAllocations = -1;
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
