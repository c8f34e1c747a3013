// The effects object through its interfaces: identity, presets and titles,
// capabilities, the core and its event connection, windowed rendering.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "host/ITovalune_Download.h"
#include "host/Tovalune_Download.h"
#include "resources/Resources.h"
#include "tests/host/LinkedModule.h"

using namespace hosttest;

namespace {

// Drives the effects object through its COM interfaces, with the module's code linked into the
// test program. Fixture tests start from a fresh object made by the class factory and must end
// holding the single reference they started with, after which the module has to be ready to
// unload. Where an interface shows no result, a probe reads the object's fields and the window's
// pixels tell whether a frame was drawn. The core tests make their own object and hand it a fake
// core on the stack, whose log and reference counts show when the sink is hooked and unhooked.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("effects"));

// Returns one reference that the caller must release, or null. The pointer starts as null, so
// callers test it instead of a result code.
IWMPEffects2* NewEffects()
{
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IWMPEffects2* effects = nullptr;
    factory->CreateInstance(nullptr, IID_IWMPEffects2, reinterpret_cast<void**>(&effects));
    // The class object also keeps the module loaded, so a factory left unreleased here would make
    // the later checks of DllCanUnloadNow fail.
    factory->Release();
    return effects;
}

// Owns one reference for the length of a test. A test that takes more through QueryInterface must
// give them back, because the count is checked at the end.
class EffectsObject : public ::testing::Test {
  protected:
    void SetUp() override
    {
        effects = NewEffects();
        ASSERT_NE(effects, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the pointer may still be
        // null here.
        if (effects) {
            // Zero proves that the test and the object's own calls left no reference behind.
            EXPECT_EQ(effects->Release(), 0u);
        }
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
    IWMPEffects2* effects = nullptr;
};

TEST_F(EffectsObject, QueryInterfaceAnswersTheThreeTables)
{
    void* identity = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_IUnknown, &identity), S_OK);
    struct Row {
        const IID* iid;
        const char* name;
        int table;  // 1 dual/identity, 2 events, 3 effects
    };
    const Row rows[] = {
        {&IID_IUnknown, "IUnknown", 1},       {&IID_ITovalune_Download, "ITovalune_Download", 1},
        {&IID_IDispatch, "IDispatch", 1},     {&IID_IWMPEvents, "IWMPEvents", 2},
        {&IID_IWMPEffects, "IWMPEffects", 3}, {&IID_IWMPEffects2, "IWMPEffects2", 3},
    };
    // Slot 1 is seeded with the IUnknown pointer, so the dual interface and IDispatch must return
    // that very address. Slots 2 and 3 take the first answer for their table, and later rows must
    // match it.
    void* tables[4] = {nullptr, identity, nullptr, nullptr};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* out = nullptr;
        ASSERT_EQ(effects->QueryInterface(*row.iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        if (!tables[row.table]) tables[row.table] = out;
        EXPECT_EQ(out, tables[row.table]);
        // Gives back the reference QueryInterface took, which keeps the exact counts at the end of
        // this test valid.
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_NE(tables[1], tables[2]);
    EXPECT_NE(tables[2], tables[3]);
    EXPECT_EQ(tables[3], static_cast<void*>(effects));

    // The refused interfaces clear the out pointer.
    const IID refused[] = {IID_IClassFactory, IID_IConnectionPoint, IID_IWMPCore, IID_NULL};
    for (const IID& iid : refused) {
        // Starts as a non-null dummy, so that clearing it can be seen.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(effects->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(effects->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Every table shares one count: one held by us plus identity.
    IWMPEvents* events = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events)), S_OK);
    // Fixture, identity and events make three references, and this one makes four. The releases
    // then go through two different tables and still count 3, 2, 1, which leaves the fixture's own
    // for TearDown.
    EXPECT_EQ(events->AddRef(), 4u);
    EXPECT_EQ(static_cast<IUnknown*>(identity)->Release(), 3u);
    EXPECT_EQ(events->Release(), 2u);
    EXPECT_EQ(events->Release(), 1u);
}

TEST_F(EffectsObject, CapabilitiesAndPresetCount)
{
    DWORD capabilities = 0;
    EXPECT_EQ(effects->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 2u);
    LONG count = 0;
    EXPECT_EQ(effects->GetPresetCount(&count), S_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(effects->GetCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(effects->GetPresetCount(nullptr), E_POINTER);
    EXPECT_EQ(effects->GetCurrentPreset(nullptr), E_POINTER);
    EXPECT_EQ(effects->GetTitle(nullptr), E_POINTER);
}

// Sets the UI language for one test and puts the old one back.
struct UiLanguage {
    explicit UiLanguage(LANGID language) { HostSetUILanguage(language); }
    ~UiLanguage() { HostSetUILanguage(saved); }
    // A member's initializer runs before the constructor's body, so this reads the old language
    // before the body sets the new one.
    LANGID saved = HostUILanguage();
};

TEST_F(EffectsObject, TitleAndPresetTitlesComeFromTheJapaneseStringTable)
{
    UiLanguage japanese(0x0411);
    BSTR title = nullptr;
    ASSERT_EQ(effects->GetTitle(&title), S_OK);
    EXPECT_EQ(FromBstr(title), u"Tovaluneビジュアライザ");
    // The caller owns the returned string and must free it.
    SysFreeString(title);

    const char16_t* expected[5] = {
        u"エフェクト[中]",         u"エフェクト[最小](低負荷/写り込み無し)", u"エフェクト[小](低負荷)",
        u"エフェクト[大](高負荷)", u"エフェクト[大]/解像度[高](超高負荷)",
    };
    for (LONG preset = 0; preset < 5; ++preset) {
        SCOPED_TRACE(preset);
        BSTR text = nullptr;
        ASSERT_EQ(effects->GetPresetTitle(preset, &text), S_OK);
        EXPECT_EQ(FromBstr(text), expected[preset]);
        SysFreeString(text);
    }
    // The valid range is 0 to 4, so 5 is the first index past the end and -1 the last before the
    // start.
    for (LONG bad : {-1, 5, 7, 0x7FFFFFFF}) {
        SCOPED_TRACE(bad);
        // A marker that is never dereferenced. It shows that a refused index leaves the out
        // pointer as it was, unlike a refused QueryInterface, which clears it.
        BSTR untouched = reinterpret_cast<BSTR>(0x10);
        EXPECT_EQ(effects->GetPresetTitle(bad, &untouched), E_INVALIDARG);
        EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x10));
    }
    // The out pointer is tested before the index.
    for (LONG any : {0, 4, 5, 7, -1}) EXPECT_EQ(effects->GetPresetTitle(any, nullptr), E_POINTER);
}

TEST_F(EffectsObject, TitlesFollowTheUiLanguageWithEnglishAsTheFallback)
{
    const char16_t* const japanese[6] = {
        u"Tovaluneビジュアライザ", u"エフェクト[中]",         u"エフェクト[最小](低負荷/写り込み無し)",
        u"エフェクト[小](低負荷)", u"エフェクト[大](高負荷)", u"エフェクト[大]/解像度[高](超高負荷)",
    };
    const char16_t* const english[6] = {
        u"Tovalune Visualizer",
        u"Effects [Medium]",
        u"Effects [Minimum] (Low Load/No Reflections)",
        u"Effects [Small] (Low Load)",
        u"Effects [Large] (High Load)",
        u"Effects [Large]/Resolution [High] (Very High Load)",
    };
    struct Row {
        LANGID language;
        const char16_t* const* titles;  // the title, then presets 0..4
    };
    // The low ten bits of a LANGID are the primary language: 0x0809 and 0x0409 both give 0x09,
    // while 0x0C0A gives 0x0A. The order of the rows matters too, as the switches between English
    // and Japanese on one object would show up a title kept from an earlier call.
    const Row rows[] = {
        {0x0409, english},   // English (United States)
        {0x0411, japanese},  // Japanese
        {0x0809, english},   // English (United Kingdom): the same primary language
        {0x0407, english},   // German: no table of its own, so English (US)
        {0x040C, english},   // French
        {0x0C0A, english},   // Spanish
        {0x0804, english},   // Chinese (Simplified)
        {0x0419, english},   // Russian
        {0x0411, japanese},  // Japanese keeps its own
        {0x0409, english},   // and back: nothing is cached
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        // Lives for one row, so the old language is back before the next row sets its own.
        UiLanguage language(row.language);
        BSTR title = nullptr;
        ASSERT_EQ(effects->GetTitle(&title), S_OK);
        EXPECT_EQ(FromBstr(title), row.titles[0]);
        SysFreeString(title);
        for (LONG preset = 0; preset < 5; ++preset) {
            SCOPED_TRACE(preset);
            BSTR text = nullptr;
            ASSERT_EQ(effects->GetPresetTitle(preset, &text), S_OK);
            // Entry 0 is the title, so preset 4 is compared with entry 5.
            EXPECT_EQ(FromBstr(text), row.titles[1 + preset]);
            SysFreeString(text);
        }
    }
}

TEST_F(EffectsObject, TitlesFailWithoutTheStringTable)
{
    // The module's code is linked into this program, so its strings hang on the program's own
    // handle.
    HMODULE self = GetModuleHandleA(nullptr);
    ASSERT_TRUE(PlatformUnregisterResources(self));
    BSTR untouched = reinterpret_cast<BSTR>(0x10);
    EXPECT_EQ(effects->GetTitle(&untouched), E_FAIL);
    EXPECT_EQ(effects->GetPresetTitle(2, &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x10));
    // The index is judged before the string is looked up, so a bad one gives E_INVALIDARG even
    // with no table.
    EXPECT_EQ(effects->GetPresetTitle(5, &untouched), E_INVALIDARG);
    UINT count = 0;
    const PLATFORM_RESOURCE* table = TovaluneResources(&count);
    // Resources belong to the whole process, so the table has to be back before other tests ask
    // for titles.
    ASSERT_TRUE(PlatformRegisterResources(self, table, count));
    BSTR title = nullptr;
    EXPECT_EQ(effects->GetTitle(&title), S_OK);
    SysFreeString(title);
}

TEST_F(EffectsObject, CurrentPresetKeepsOnlyValidIndices)
{
    // A value no preset can have, so the 0 read back must have been written by the call.
    LONG preset = -5;
    EXPECT_EQ(effects->GetCurrentPreset(&preset), S_OK);
    EXPECT_EQ(preset, 0);
    // Ends on 3, which the refused indices below must leave in place.
    for (LONG valid : {4, 1, 3}) {
        EXPECT_EQ(effects->SetCurrentPreset(valid), S_OK);
        EXPECT_EQ(effects->GetCurrentPreset(&preset), S_OK);
        EXPECT_EQ(preset, valid);
    }
    for (LONG bad : {5, -1, 100}) {
        EXPECT_EQ(effects->SetCurrentPreset(bad), E_INVALIDARG);
        EXPECT_EQ(effects->GetCurrentPreset(&preset), S_OK);
        EXPECT_EQ(preset, 3);
    }
}

TEST_F(EffectsObject, FixedAnswers)
{
    EXPECT_EQ(effects->GoFullscreen(TRUE), E_NOTIMPL);
    EXPECT_EQ(effects->GoFullscreen(FALSE), E_NOTIMPL);
    TimedLevel levels = SilentLevels();
    EXPECT_EQ(effects->RenderFullScreen(&levels), E_NOTIMPL);
    LRESULT result = 77;
    EXPECT_EQ(effects->OnWindowMessage(0x0200, 1, 2, &result), S_FALSE);
    // A message the object does not handle must leave the caller's result alone.
    EXPECT_EQ(result, 77);
    EXPECT_EQ(effects->MediaInfo(2, 44100, nullptr), S_OK);
    EXPECT_EQ(effects->NotifyNewMedia(nullptr), S_OK);
    EXPECT_EQ(effects->Destroy(), S_OK);

    // Every notification of the sink returns and changes nothing.
    IWMPEvents* events = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events)), S_OK);
    events->OpenStateChange(1);
    events->PlayStateChange(3);
    events->PositionChange(1.0, 2.0);
    events->MouseUp(1, 0, 10, 10);
    // One reference remains, the fixture's, so none of the notifications kept or dropped any.
    EXPECT_EQ(events->Release(), 1u);
    LONG preset = -1;
    effects->GetCurrentPreset(&preset);
    EXPECT_EQ(preset, 0);
}

}  // namespace

// Reads the object's fields behind its interfaces.
struct EffectsObjectProbe {
    // The cast steps from the interface base to the whole object. It holds only for pointers to
    // this class, such as those from NewEffects.
    static CTovalune_Download* Of(IWMPEffects2* effects) { return static_cast<CTovalune_Download*>(effects); }
    // Returned by reference, so a test can also write into the live object.
    static Stage& StageOf(IWMPEffects2* effects) { return Of(effects)->stage; }
    static COLORREF ColorOf(IWMPEffects2* effects) { return Of(effects)->foregroundColor; }
    static HWND WindowOf(IWMPEffects2* effects) { return Of(effects)->hostWindow; }
};

namespace {

TEST_F(EffectsObject, NewMediaAndCreateResetThePeakAmplitude)
{
    Stage& stage = EffectsObjectProbe::StageOf(effects);
    // As a COLORREF this is red. The pixel words that ClientPixels returns have red in the high
    // byte instead, so there the same digits mean blue.
    EXPECT_EQ(EffectsObjectProbe::ColorOf(effects), 0x000000FFu);
    EXPECT_EQ(EffectsObjectProbe::WindowOf(effects), nullptr);
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        bool resets;
    };
    // No such window exists. Create merely stores the handle, and nothing in this test draws.
    const HWND parent = reinterpret_cast<HWND>(0x1234);
    const Row rows[] = {
        {"MediaInfo", [&] { return effects->MediaInfo(2, 44100, nullptr); }, true},
        {"Create", [&] { return effects->Create(parent); }, true},
        {"NotifyNewMedia", [&] { return effects->NotifyNewMedia(nullptr); }, true},
        {"Destroy", [&] { return effects->Destroy(); }, false},
        {"SetCurrentPreset", [&] { return effects->SetCurrentPreset(2); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Planted before every call. It differs from the reset value 128, so a reset and an
        // untouched field can be told apart.
        stage.peakAmplitude = 7.5f;
        EXPECT_EQ(row.call(), S_OK);
        EXPECT_EQ(stage.peakAmplitude, row.resets ? 128.0f : 7.5f);
    }
    // Create keeps the window it is given, Destroy forgets it.
    EXPECT_EQ(effects->Create(parent), S_OK);
    EXPECT_EQ(EffectsObjectProbe::WindowOf(effects), parent);
    EXPECT_EQ(effects->Destroy(), S_OK);
    EXPECT_EQ(EffectsObjectProbe::WindowOf(effects), nullptr);

    // The colour property stores a COLORREF: red in the lowest byte.
    ITovalune_Download* dual = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_ITovalune_Download, reinterpret_cast<void**>(&dual)), S_OK);
    BSTR text = SysAllocString(u"#00FF80");
    EXPECT_EQ(dual->put_foregroundColor(text), S_OK);
    SysFreeString(text);
    // Red 00, green FF and blue 80 are stored as 0x00BBGGRR, which gives 0x0080FF00.
    EXPECT_EQ(EffectsObjectProbe::ColorOf(effects), 0x0080FF00u);
    dual->Release();
}

// Every pixel of the client area, as words 0x00RRGGBB.
std::vector<DWORD> ClientPixels(HWND window)
{
    int width = 0;
    int height = 0;
    const DWORD* pixels = HostWindowPixels(window, &width, &height);
    // Stays empty when the window has no pixels to give.
    std::vector<DWORD> out;
    if (pixels)
        for (int i = 0; i < width * height; ++i) out.push_back(pixels[i] & 0x00FFFFFF);
    return out;
}

TEST_F(EffectsObject, RenderWindowedNeedsTheWindowOfCreate)
{
    TimedLevel levels = SilentLevels();
    // No window has been given yet, which is a different error from a window that yields no device
    // context.
    EXPECT_EQ(effects->RenderWindowed(&levels, TRUE), E_UNEXPECTED);

    HWND window = HostCreateWindow("player", 10, 10, 64, 48, nullptr);
    ASSERT_NE(window, nullptr);
    std::vector<DWORD> before = ClientPixels(window);
    // Makes sure there are 3072 pixels to look at, since a loop over an empty list would pass
    // without checking anything.
    ASSERT_EQ(before.size(), 64u * 48u);
    // The window must not be blue beforehand, or the blue found after rendering would prove
    // nothing.
    ASSERT_NE(before[0], 0x0000FFu);

    EXPECT_EQ(effects->Create(window), S_OK);
    EXPECT_EQ(effects->RenderWindowed(&levels, FALSE), S_OK);
    // The back buffer is still its first colour, pure blue, stretched over the client area.
    for (DWORD pixel : ClientPixels(window)) ASSERT_EQ(pixel, 0x0000FFu);

    EXPECT_EQ(effects->Destroy(), S_OK);
    DestroyWindow(window);
    HWND other = HostCreateWindow("other", 0, 0, 8, 8, nullptr);
    // Destroy made the object forget its window, so it refuses to draw, and the new window must
    // not receive the frame either.
    EXPECT_EQ(effects->RenderWindowed(&levels, TRUE), E_UNEXPECTED);
    for (DWORD pixel : ClientPixels(other)) EXPECT_NE(pixel, 0x0000FFu);
    DestroyWindow(other);
}

TEST_F(EffectsObject, RenderWindowedWithoutDeviceContextFails)
{
    HWND window = HostCreateWindow("gone", 0, 0, 16, 16, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(effects->Create(window), S_OK);
    DestroyWindow(window);  // the handle no longer gives a DC
    TimedLevel levels = SilentLevels();
    // The object still holds the handle, so the call gets past the check for a window and fails at
    // the device context.
    EXPECT_EQ(effects->RenderWindowed(&levels, TRUE), E_FAIL);
}

TEST_F(EffectsObject, RenderStretchesOntoTheDeviceContextAndIgnoresANullOne)
{
    HWND window = HostCreateWindow("target", 0, 0, 40, 30, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    TimedLevel levels = SilentLevels();

    RECT part = {0, 0, 20, 10};  // right and bottom are the size drawn at (0, 0)
    EXPECT_EQ(effects->Render(&levels, nullptr, &part), S_OK);
    // Without a levels record or a rectangle there is nothing to draw either.
    EXPECT_EQ(effects->Render(nullptr, dc, &part), S_OK);
    EXPECT_EQ(effects->Render(&levels, dc, nullptr), S_OK);
    // The three calls above report success, so the untouched pixels are the proof that they drew
    // nothing.
    for (DWORD pixel : ClientPixels(window)) ASSERT_NE(pixel, 0x0000FFu);
    EXPECT_EQ(effects->Render(&levels, dc, &part), S_OK);
    std::vector<DWORD> pixels = ClientPixels(window);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // The frame fills 20 by 10 of the 40 by 30 pixels. In row 9, x = 19 is entry 379 and
            // blue, while x = 20 is entry 380 and keeps its old colour.
            bool inside = x < 20 && y < 10;
            ASSERT_EQ(pixels[y * 40 + x] == 0x0000FFu, inside) << x << "," << y;
        }
    // A frame at every preset keeps presenting.
    RECT all = {0, 0, 40, 30};
    for (LONG preset = 0; preset < 5; ++preset) {
        ASSERT_EQ(effects->SetCurrentPreset(preset), S_OK);
        EXPECT_EQ(effects->Render(&levels, dc, &all), S_OK);
        // Entry 1199 is the bottom right corner, which lies outside the part drawn before, so the
        // frame must have reached the full rectangle.
        EXPECT_EQ(ClientPixels(window)[40 * 30 - 1], 0x0000FFu);
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

// Uses no fixture, so the test itself checks the last release and the unloading.
TEST(EffectsCore, SetCoreHooksTheSinkAndNullUnhooks)
{
    IWMPEffects2* effects = NewEffects();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(effects->SetCore(nullptr), S_OK);  // never had one

    FakeCore core(FakeCore::Options{});
    EXPECT_EQ(effects->SetCore(&core), S_OK);
    EXPECT_EQ(core.log.advises, 1);
    EXPECT_EQ(core.HeldCoreReferences(), 1u);
    // The fake core keeps one reference to the point for itself, and the count leaves that out.
    // The 1 is therefore what the effects object holds.
    EXPECT_EQ(core.HeldPointReferences(), 1u);
    ASSERT_NE(core.log.sink, nullptr);

    // The same core again: unhooked with the old cookie, hooked anew.
    EXPECT_EQ(effects->SetCore(&core), S_OK);
    EXPECT_EQ(core.log.unadvises, 1);
    EXPECT_EQ(core.log.lastUnadviseCookie, 42u);
    EXPECT_EQ(core.log.advises, 2);
    // Still one, so the reference from the first SetCore was given back and not added to.
    EXPECT_EQ(core.HeldCoreReferences(), 1u);

    EXPECT_EQ(effects->SetCore(nullptr), S_OK);
    EXPECT_EQ(core.log.unadvises, 2);
    EXPECT_EQ(core.log.lastUnadviseCookie, 42u);
    EXPECT_EQ(core.log.sink, nullptr);
    EXPECT_EQ(core.HeldCoreReferences(), 0u);
    EXPECT_EQ(core.HeldPointReferences(), 0u);
    // Advise gave the point a reference to the object. Reaching zero here shows that Unadvise
    // returned it.
    EXPECT_EQ(effects->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(EffectsCore, FailuresKeepTheCoreAndDropThePoint)
{
    struct Case {
        const char* name;
        FakeCore::Options options;
        HRESULT expected;
        int advises;
    };
    // The options are, in order: has a container, result of the search for the point, result of
    // Advise, cookie. The fake counts an Advise before it refuses it, hence 1 for the refused case
    // and 0 for the two that never get that far.
    const Case cases[] = {
        {"no container", {false, S_OK, S_OK, 42}, E_NOINTERFACE, 0},
        {"no connection point", {true, CONNECT_E_NOCONNECTION, S_OK, 42}, CONNECT_E_NOCONNECTION, 0},
        {"advise refused", {true, S_OK, CONNECT_E_ADVISELIMIT, 42}, CONNECT_E_ADVISELIMIT, 1},
        {"zero cookie", {true, S_OK, S_OK, 0}, S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IWMPEffects2* effects = NewEffects();
        ASSERT_NE(effects, nullptr);
        FakeCore core(c.options);
        EXPECT_EQ(effects->SetCore(&core), c.expected);
        EXPECT_EQ(core.log.advises, c.advises);
        // SetCore keeps the core even when hooking fails, so a caller must still pass null or drop
        // the object to free it.
        EXPECT_EQ(core.HeldCoreReferences(), 1u);
        EXPECT_EQ(core.HeldPointReferences(), 0u);
        // Releasing the core later does not unadvise what was never hooked.
        EXPECT_EQ(effects->SetCore(nullptr), S_OK);
        EXPECT_EQ(core.log.unadvises, 0);
        EXPECT_EQ(core.HeldCoreReferences(), 0u);
        if (core.log.sink) {  // a zero cookie leaves the point holding the sink
            // Without a cookie the object never calls Unadvise, so the test drops the point's
            // reference by hand. Otherwise the Release below would return 1.
            core.log.sink->Release();
            core.log.sink = nullptr;
        }
        EXPECT_EQ(effects->Release(), 0u);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(EffectsCore, LastReleaseUnhooksWhatIsStillHooked)
{
    IWMPEffects2* effects = NewEffects();
    ASSERT_NE(effects, nullptr);
    FakeCore core(FakeCore::Options{});
    ASSERT_EQ(effects->SetCore(&core), S_OK);
    // During teardown the count goes up from zero and back down to it, which would start a second
    // teardown if the object did not guard against it.
    core.log.touchSinkOnUnadvise = true;
    // The core goes before the module lock does.
    HRESULT unloadWhenCoreReleased = E_FAIL;
    // Set after SetCore, so it records releases from teardown alone. It runs before the fake core
    // lowers its count.
    core.onRelease = [&] { unloadWhenCoreReleased = DllCanUnloadNow(); };
    // Only the point's reference is left; the player drops it without SetCore(null).
    EXPECT_EQ(effects->Release(), 1u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    IUnknown* sink = core.log.sink;
    // Cleared so that Unadvise does not release the sink a second time. The log's other pointer to
    // it stays, and that is the one touched during Unadvise.
    core.log.sink = nullptr;
    // Teardown unadvises (the point touches the sink meanwhile: no second
    // teardown) and releases the point and the core.
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(core.log.unadvises, 1);
    EXPECT_EQ(core.log.lastUnadviseCookie, 42u);
    EXPECT_EQ(core.HeldCoreReferences(), 0u);
    EXPECT_EQ(core.HeldPointReferences(), 0u);
    // S_FALSE means the module still counted the object as alive while it let go of the core. The
    // lock is gone once the release has returned.
    EXPECT_EQ(unloadWhenCoreReleased, S_FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
