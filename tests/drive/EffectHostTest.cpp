// The real module driven in-process as a media player drives it.
#include "drive/EffectHost.h"
#include "drive/FrameTarget.h"
#include "drive/LevelAnalyzer.h"
#include "drive/Text.h"

#include "tests/drive/DriveTestSupport.h"

#include <PlatformHost.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace tvldrive;

TEST(ResourceRef, ParsesTheRegistryForm)
{
    std::string file;
    UINT id = 0;
    ASSERT_TRUE(ParseStringResourceRef("res://Tovalune_Download.dll/RT_STRING/#101", file, id));
    EXPECT_EQ(file, "Tovalune_Download.dll");
    EXPECT_EQ(id, 101u);
    for (const char* bad : {"", "res://", "res:///RT_STRING/#1", "res://x.dll/RT_STRING/#", "res://x.dll/RT_STRING/#0",
                            "res://x.dll/RT_STRING/#12a", "res://x.dll/RT_BITMAP/#5", "file://x.dll/RT_STRING/#5",
                            "res://x.dll/RT_STRING/#70000"})
        EXPECT_FALSE(ParseStringResourceRef(bad, file, id)) << bad;
}

TEST(GuidText, RoundTrips)
{
    GUID g{};
    ASSERT_TRUE(ParseGuid("{D3984C13-C3CB-48E2-8BE5-5168340B4F35}", g));
    EXPECT_TRUE(IsEqualGUID(g, IID_IWMPEffects));
    EXPECT_EQ(GuidText(g), "{D3984C13-C3CB-48E2-8BE5-5168340B4F35}");
    ASSERT_TRUE(ParseGuid("{d3984c13-c3cb-48e2-8be5-5168340b4f35}", g));
    EXPECT_TRUE(IsEqualGUID(g, IID_IWMPEffects));
    EXPECT_FALSE(ParseGuid("D3984C13-C3CB-48E2-8BE5-5168340B4F35", g));
    EXPECT_FALSE(ParseGuid("{D3984C13-C3CB-48E2-8BE5-5168340B4F3G}", g));
}

class ModuleDrive : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!drivetest::ModuleBuilt()) GTEST_SKIP() << "module not built";
        registry = drivetest::OwnRegistry();
    }
    std::string registry;
};

// From an empty registry: the player registers the module, finds it under the
// Effects key, drives it for a few frames and shuts down with every count at zero.
TEST_F(ModuleDrive, EndToEndWithCountsBackToZero)
{
    ASSERT_TRUE(FindVisualizations().empty());
    // Window, clock and UI language are put back whatever the outcome.
    struct Guard {
        HWND window;
        ~Guard()
        {
            if (window) DestroyWindow(window);
            HostUseRealClock();
            HostSetUILanguage(language);
        }
        LANGID language;
    } guard{nullptr, HostUILanguage()};
    HostUseDrivenClock(0);
    HostSetUILanguage(0x0411);  // the titles below are the Japanese ones
    HWND window = HostCreateWindow("test", 0, 0, 200, 150, nullptr);
    guard.window = window;
    ASSERT_NE(window, nullptr);
    int windowsBefore = HostWindowCount();
    {
        EffectHost host;
        std::string error;
        // No module named: the one beside the program (here the build's), registered.
        ASSERT_EQ(host.Open("", window, error), S_OK) << error;
        // Registered now, with the entries the player looks for.
        std::vector<VisualizationEntry> entries = FindVisualizations();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].nameRef, "res://Tovalune_Download.dll/RT_STRING/#101");
        EXPECT_EQ(entries[0].descriptionRef, "res://Tovalune_Download.dll/RT_STRING/#105");
        EXPECT_EQ(entries[0].serverPath, drivetest::ModulePath());

        EXPECT_EQ(host.Title(), "Tovaluneビジュアライザ");
        EXPECT_FALSE(host.Description().empty());
        ASSERT_EQ(host.PresetCount(), 5);
        EXPECT_EQ(host.PresetTitle(3), "エフェクト[大](高負荷)");
        EXPECT_EQ(host.Core().SinkCount(), 1u);  // SetCore advised the sink
        EXPECT_EQ(host.Core().AdviseCount(), 1);

        EXPECT_EQ(host.NewMedia(2, 44100, "first"), S_OK);
        host.SetPlayState(wmppsPlaying);
        FrameTarget target;
        ASSERT_TRUE(target.Create(160, 120));
        LevelAnalyzer analyzer;
        auto level = std::make_unique<TimedLevel>();
        std::vector<float> sound(44100 * 2);
        for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = 0.5f * static_cast<float>(std::sin(i * 0.03));
        for (LONG preset : {0, 3, 1}) {
            ASSERT_EQ(host.SetPreset(preset), S_OK);
            EXPECT_EQ(host.CurrentPreset(), preset);
            for (int f = 0; f < 3; ++f) {
                HostAdvanceClock(33);
                analyzer.Analyze(sound.data(), 44100, 2, 4096 + f * 1470, 2, 0, *level);
                EXPECT_EQ(host.Render(level.get(), target.Dc(), target.Rect()), S_OK);
                EXPECT_EQ(host.RenderWindowed(level.get()), S_OK);
            }
        }
        EXPECT_EQ(host.SetPreset(5), E_INVALIDARG);
        EXPECT_EQ(host.NewMedia(1, 22050, "second"), S_OK);
        // Something was drawn: the frame is not all one colour.
        const std::uint32_t* px = target.Pixels();
        bool varied = false;
        for (int i = 1; i < 160 * 120 && !varied; ++i) varied = px[i] != px[0];
        EXPECT_TRUE(varied);

        EffectHost::CloseReport report = host.Close();
        EXPECT_EQ(report.lastRelease, 0u);
        EXPECT_EQ(report.canUnload, S_OK);
        EXPECT_EQ(report.coreReferences, 0);
        EXPECT_EQ(report.pointReferences, 0);
        EXPECT_EQ(report.sinksLeft, 0u);
        EXPECT_EQ(report.advises, 1);
        EXPECT_EQ(report.unadvises, 1);
        EXPECT_EQ(report.mediaReferences, 0);
    }
    EXPECT_EQ(HostWindowCount(), windowsBefore);

    // Found again without registering: the entry persisted in the registry file.
    EffectHost again;
    std::string error;
    ASSERT_EQ(again.Open("", nullptr, error), S_OK) << error;
    EXPECT_EQ(again.ModulePath(), drivetest::ModulePath());
    EXPECT_EQ(again.Close().canUnload, S_OK);
}

// A registered module that does not load (a stale file from elsewhere) gives
// way to the module beside the player, registered afresh.
TEST_F(ModuleDrive, UnloadableRegisteredModuleGivesWayToOurs)
{
    std::string error;
    ASSERT_EQ(RegisterModule(drivetest::ModulePath(), error), S_OK) << error;
    std::vector<VisualizationEntry> entries = FindVisualizations();
    ASSERT_EQ(entries.size(), 1u);
    std::string dir = drivetest::ScratchDir("stale");
    std::string stale = dir + "/Tovalune_Download.dll";
    {
        std::FILE* f = std::fopen(stale.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a module", f);
        std::fclose(f);
    }
    std::u16string key = u"CLSID\\" + Utf8ToUtf16(GuidText(entries[0].clsid)) + u"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    std::u16string value = Utf8ToUtf16(stale);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(FindVisualizations()[0].serverPath, stale);

    EffectHost host;
    ASSERT_EQ(host.Open("", nullptr, error), S_OK) << error;
    EXPECT_EQ(host.ModulePath(), drivetest::ModulePath());
    EXPECT_EQ(FindVisualizations()[0].serverPath, drivetest::ModulePath());
    EXPECT_EQ(host.Close().canUnload, S_OK);
}

// A module named once is used once: the registry is left as it was, empty
// or pointing elsewhere.
TEST_F(ModuleDrive, OneOffModuleLeavesTheRegistryAlone)
{
    std::string dir = drivetest::ScratchDir("one-off");
    std::string copy = dir + "/Other_Name.dll";
    ASSERT_EQ(std::system(("cp '" + drivetest::ModulePath() + "' '" + copy + "'").c_str()), 0);
    {
        EffectHost host;
        std::string error;
        ASSERT_EQ(host.Open(copy, nullptr, error), S_OK) << error;
        EXPECT_EQ(host.ModulePath(), copy);
        EXPECT_EQ(host.PresetCount(), 5);
        EXPECT_TRUE(FindVisualizations().empty());
        EXPECT_EQ(host.Close().canUnload, S_OK);
    }
    std::string error;
    ASSERT_EQ(RegisterModule(drivetest::ModulePath(), error), S_OK) << error;
    {
        EffectHost host;
        ASSERT_EQ(host.Open(copy, nullptr, error), S_OK) << error;
        EXPECT_EQ(host.ModulePath(), copy);
        EXPECT_EQ(host.Close().canUnload, S_OK);
    }
    std::vector<VisualizationEntry> entries = FindVisualizations();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].serverPath, drivetest::ModulePath());
    EffectHost missing;
    EXPECT_FALSE(SUCCEEDED(missing.Open(dir + "/none.dll", nullptr, error)));
    EXPECT_NE(error.find("no such module"), std::string::npos) << error;
}

// The module beside the running program wins over a registration of
// another copy that loads as well (another checkout's build).
TEST_F(ModuleDrive, ModuleBesideTheProgramWinsOverAnotherCopy)
{
    std::string dir = drivetest::ScratchDir("other-checkout");
    std::string other = dir + "/Tovalune_Download.dll";
    ASSERT_EQ(std::system(("cp '" + drivetest::ModulePath() + "' '" + other + "'").c_str()), 0);
    std::string error;
    ASSERT_EQ(RegisterModule(other, error), S_OK) << error;
    ASSERT_EQ(FindVisualizations()[0].serverPath, other);
    EXPECT_EQ(ModuleInUse(), drivetest::ModulePath());
    EffectHost host;
    ASSERT_EQ(host.Open("", nullptr, error), S_OK) << error;
    EXPECT_EQ(host.ModulePath(), drivetest::ModulePath());
    EXPECT_EQ(FindVisualizations()[0].serverPath, drivetest::ModulePath());
    EXPECT_EQ(host.Close().canUnload, S_OK);
}

// A host names the module's folder as it finds it (through "..", "." or a
// link): the module registers itself from the resolved folder, and the next
// Open finds that registration instead of registering again or failing.
TEST_F(ModuleDrive, DefaultFolderNamedAnyWayMeetsItsRegistration)
{
    char real[PATH_MAX];
    ASSERT_NE(::realpath(TVL_BIN_DIR, real), nullptr);
    const std::string bin = real;
    const std::string module = bin + "/Tovalune_Download.dll";
    const std::string dir = drivetest::ScratchDir("folder-names");
    ASSERT_EQ(::symlink(bin.c_str(), (dir + "/link").c_str()), 0);
    const std::string name = bin.substr(bin.find_last_of('/') + 1);
    for (const std::string& folder : {bin + "/../" + name + "/.", dir + "/link", bin + "/"}) {
        SCOPED_TRACE(folder);
        SetDefaultModuleFolder(folder);
        EXPECT_EQ(DefaultModulePath(), module);
        for (int run = 0; run < 2; ++run) {
            EffectHost host;
            std::string error;
            ASSERT_EQ(host.Open("", nullptr, error), S_OK) << error;
            EXPECT_EQ(host.ModulePath(), module);
            EXPECT_EQ(host.Close().canUnload, S_OK);
            std::vector<VisualizationEntry> entries = FindVisualizations();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].serverPath, module);
        }
    }
    SetDefaultModuleFolder(TVL_BIN_DIR);
}
