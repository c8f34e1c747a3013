// The look setting as a host meets it: ITovaluneLook on the effects object,
// classic until the host asks otherwise, kept per object; and the background
// setting beside it, ITovaluneBackground, the sky until asked otherwise.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/ITovalune_Download.h"
#include "host/TovaluneBackground.h"
#include "host/TovaluneLook.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/LinkedModule.h"

using namespace hosttest;

namespace {

// Creates effects objects through the class factory and checks that the look and the background
// are settings of one object, that values out of range are refused, and that a set value shows in
// the next frame. Each test makes two objects, changes one, reads the other, then renders the
// first into a window and counts pixels. The environment added here attaches the linked module
// before the first test and asks for the built artwork. GoogleTest owns and deletes it. Each test
// must give back every reference it took, because it ends by asking DllCanUnloadNow.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("look", true));

// Returns null when the factory is refused or creates nothing, so callers check the pointer. The
// caller owns the one reference; the factory is given back here.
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
    // This is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value;
    // callers test the pointer instead. Success adds a reference that the caller must release.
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
    // COM fixes only the IUnknown pointer for an object; its other interface pointers may differ.
    // So both sides are asked for IUnknown before they are compared.
    ASSERT_EQ(lookA->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityFromLook)), S_OK);
    EXPECT_EQ(identityA, identityFromLook);
    identityA->Release();
    identityFromLook->Release();

    // Starts at a value SetLook refuses, so a GetLook that answers S_OK without writing is caught.
    LONG value = -1;
    EXPECT_EQ(lookA->GetLook(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_LOOK_CLASSIC);
    EXPECT_EQ(lookA->GetLook(nullptr), E_POINTER);
    for (LONG bad : {-1L, 2L, 100L}) EXPECT_EQ(lookA->SetLook(bad), E_INVALIDARG) << bad;
    // Read again to show that the refused calls left the setting unchanged.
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
    // The mask drops the top byte, so the fill is counted whatever its alpha. Each comparison adds
    // 0 or 1.
    for (int i = 0; i < width * height; ++i) blue += (pixels[i] & 0xFFFFFF) == 0x0000FF;
    EXPECT_EQ(blue, 0);
    ReleaseDC(window, dc);
    DestroyWindow(window);

    // The look pointer and the effects pointer count on the same object: two references held, so
    // the first release leaves 1 and the second 0.
    EXPECT_EQ(lookA->Release(), 1u);
    EXPECT_EQ(lookB->Release(), 1u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The background: its own table on the same object, the sky by default,
// per object; transparent frames carry alpha through the player's DC (the
// final stretch copies whole pixels), the sky's frames are opaque again.
TEST(BackgroundSetting, SkyUntilSetKeptPerObjectAndDrawnWithAlpha)
{
    IWMPEffects2* a = NewEffects();
    IWMPEffects2* b = NewEffects();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ITovaluneBackground* backgroundA = nullptr;
    ITovaluneBackground* backgroundB = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_ITovaluneBackground, reinterpret_cast<void**>(&backgroundA)), S_OK);
    ASSERT_EQ(b->QueryInterface(IID_ITovaluneBackground, reinterpret_cast<void**>(&backgroundB)), S_OK);
    IUnknown* identity = nullptr;
    IUnknown* identityFromBackground = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    ASSERT_EQ(backgroundA->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityFromBackground)), S_OK);
    EXPECT_EQ(identity, identityFromBackground);
    identity->Release();
    identityFromBackground->Release();
    // The look's table is still the look's.
    ITovaluneLook* look = LookOf(backgroundA);
    ASSERT_NE(look, nullptr);
    // The look stays proportional for the frames drawn below.
    EXPECT_EQ(look->SetLook(TOVALUNE_LOOK_PROPORTIONAL), S_OK);
    look->Release();

    LONG value = -1;
    EXPECT_EQ(backgroundA->GetBackground(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_BACKGROUND_SKY);
    EXPECT_EQ(backgroundA->GetBackground(nullptr), E_POINTER);
    for (LONG bad : {-1L, 2L, 100L}) EXPECT_EQ(backgroundA->SetBackground(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(backgroundA->SetBackground(TOVALUNE_BACKGROUND_TRANSPARENT), S_OK);
    EXPECT_EQ(backgroundA->GetBackground(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_BACKGROUND_TRANSPARENT);
    EXPECT_EQ(backgroundB->GetBackground(&value), S_OK);
    EXPECT_EQ(value, TOVALUNE_BACKGROUND_SKY);

    HWND window = HostCreateWindow("background", 0, 0, 320, 180, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    TimedLevel levels = SilentLevels();
    RECT all = {0, 0, 320, 180};
    ASSERT_EQ(a->SetCurrentPreset(4), S_OK);
    int width = 0, height = 0;
    // The transparent frame comes first, so the sky frame is drawn over a window that already
    // holds clear pixels and must leave none of them.
    for (LONG background : {TOVALUNE_BACKGROUND_TRANSPARENT, TOVALUNE_BACKGROUND_SKY}) {
        SCOPED_TRACE(background);
        ASSERT_EQ(backgroundA->SetBackground(background), S_OK);
        EXPECT_EQ(a->Render(&levels, dc, &all), S_OK);
        const DWORD* pixels = HostWindowPixels(window, &width, &height);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(width * height, 320 * 180);
        long clear = 0, opaque = 0;
        for (int i = 0; i < width * height; ++i) {
            // Clear means alpha and colour are both zero; opaque black, 0xFF000000, is not
            // counted.
            clear += pixels[i] == 0;
            opaque += (pixels[i] >> 24) == 255;
        }
        if (background == TOVALUNE_BACKGROUND_TRANSPARENT) {
            // A quarter of the window is 320 * 180 / 4 = 14400 pixels.
            EXPECT_GT(clear, width * height / 4) << "the sky's pixels";
            EXPECT_GT(opaque, 500) << "the dancer";
        } else {
            EXPECT_EQ(clear, 0) << "the sky covers every pixel";
        }
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);

    EXPECT_EQ(backgroundA->Release(), 1u);
    EXPECT_EQ(backgroundB->Release(), 1u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
