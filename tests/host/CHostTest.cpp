// The built module driven by a player written in C (tests/host/CHost.c):
// the core, its connection point and an outer object are plain C tables, so
// the module must call through interfaces that carry no C++ type
// information. The sanitizer build runs this too.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "host/ITovalune_Download.h"
#include "tests/host/CHost.h"
#include "tests/host/HostTestSupport.h"

using namespace hosttest;

namespace {

const std::string builtModule = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

TEST(CHost, HandsItsCoreToTheModuleAndGetsAFrame)
{
    ASSERT_TRUE(std::filesystem::exists(builtModule)) << builtModule;
    // A copy without artwork beside it: the frame is the back buffer's blue.
    ScratchFolder folder("host-c-host");
    const std::string copy = folder.path + "/Tovalune_Download.dll";
    std::filesystem::copy_file(builtModule, copy);
    HMODULE module = LoadLibraryA(copy.c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<CHostGetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);

    HWND window = HostCreateWindow("c player", 0, 0, 64, 48, nullptr);
    ASSERT_NE(window, nullptr);
    CHostReport report{};
    CHostRun(getClassObject, &CLSID_Tovalune_Download, window, &report);

    EXPECT_EQ(report.createResult, S_OK);
    EXPECT_EQ(report.setCoreResult, S_OK);
    EXPECT_EQ(report.renderResult, S_OK);
    EXPECT_EQ(report.unhookResult, S_OK);
    EXPECT_EQ(report.lastRelease, 0u);
    EXPECT_EQ(report.aggregateResult, S_OK);
    EXPECT_EQ(report.aggregateLastRelease, 0u);
    EXPECT_EQ(report.outerReferencesLeft, 0);
    // Both objects advised the sink once and unadvised it with its cookie.
    EXPECT_EQ(report.advises, 2);
    EXPECT_EQ(report.unadvises, 2);
    EXPECT_EQ(report.lastUnadviseCookie, 7u);
    EXPECT_EQ(report.eventsDelivered, 2);
    EXPECT_EQ(report.coreReferencesLeft, 0);
    EXPECT_EQ(report.pointReferencesLeft, 0);
    EXPECT_EQ(report.sinkHeld, 0);

    int width = 0;
    int height = 0;
    const DWORD* pixels = HostWindowPixels(window, &width, &height);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width * height, 64 * 48);
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixels[width * height - 1] & 0xFFFFFF, 0x0000FFu);

    EXPECT_EQ(canUnloadNow(), S_OK);
    DestroyWindow(window);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
