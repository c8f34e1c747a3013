// The look setting as a host meets it: ITovaluneLook on the effects object,
// classic until the host asks otherwise, kept per object.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/ITovalune_Download.h"
#include "host/TovaluneLook.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/LinkedModule.h"

using namespace hosttest;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("look", true));

IWMPEffects2* NewEffects()
{
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IWMPEffects2* effects = nullptr;
    factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
    factory->Release();
    return effects;
}

ITovaluneLook* LookOf(IUnknown* object)
{
    ITovaluneLook* look = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_ITovaluneLook, reinterpret_cast<void**>(&look)), S_OK);
    return look;
}

TEST(LookSetting, ClassicUntilSetAndKeptPerObject)
{
    IWMPEffects2* a = NewEffects();
    IWMPEffects2* b = NewEffects();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ITovaluneLook* lookA = LookOf(a);
    ITovaluneLook* lookB = LookOf(b);
    ASSERT_NE(lookA, nullptr);
    ASSERT_NE(lookB, nullptr);
    // One object: the same identity behind the new table.
    IUnknown* identityA = nullptr;
    IUnknown* identityFromLook = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityA)), S_OK);
    ASSERT_EQ(lookA->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityFromLook)), S_OK);
    EXPECT_EQ(identityA, identityFromLook);
    identityA->Release();
    identityFromLook->Release();

    LONG value = -1;
    EXPECT_EQ(lookA->GetLook(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_LOOK_CLASSIC);
    EXPECT_EQ(lookA->GetLook(nullptr), E_POINTER);
    for (LONG bad : {-1L, 2L, 100L}) EXPECT_EQ(lookA->SetLook(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(lookA->GetLook(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_LOOK_CLASSIC);

    EXPECT_EQ(lookA->SetLook(TOVALUNE_LOOK_PROPORTIONAL), S_OK);
    EXPECT_EQ(lookA->GetLook(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_LOOK_PROPORTIONAL);
    EXPECT_EQ(lookB->GetLook(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_LOOK_CLASSIC);  // no process-wide switch

    // A tall window in the new look: the sky covers every row, no pixel
    // keeps the back buffer's blue fill.
    HWND window = HostCreateWindow("look", 0, 0, 90, 160, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    TimedLevel levels = SilentLevels();
    RECT all = {0, 0, 90, 160};
    ASSERT_EQ(a->SetCurrentPreset(4), S_OK);
    EXPECT_EQ(a->Render(&levels, dc, &all), S_OK);
    int width = 0, height = 0;
    const DWORD* pixels = HostWindowPixels(window, &width, &height);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width * height, 90 * 160);
    int blue = 0;
    for (int i = 0; i < width * height; ++i) blue += (pixels[i] & 0xFFFFFF) == 0x0000FF;
    EXPECT_EQ(blue, 0);
    ReleaseDC(window, dc);
    DestroyWindow(window);

    EXPECT_EQ(lookA->Release(), 1u);
    EXPECT_EQ(lookB->Release(), 1u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
