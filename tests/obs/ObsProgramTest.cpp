// The source inside the real OBS Studio program under Xvfb, with a profile
// and a scene collection made here (no first-run wizard), driven as a user's
// remote control would through obs-websocket 5, with a password made for
// the run (OBS 29 listens on every interface, so the server is never open).
#include "ObsTestSupport.h"

#include <gtest/gtest.h>
#include <obs-data.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using obstest::Picture;

constexpr int canvasW = 960, canvasH = 540;
// The colour source: opaque green (OBS keeps colours as 0xAABBGGRR).
constexpr unsigned long long green = 0xFF00FF00ull;

bool IsGreen(const std::uint8_t* p) { return p[0] == 0 && p[1] == 255 && p[2] == 0; }

class ObsProgram : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!obstest::Have("obs") || !obstest::Have("Xvfb")) GTEST_SKIP() << "needs obs-studio and xvfb";
        std::string error;
        ASSERT_TRUE(x.Start(dir.path, error)) << error;
        MakeConfig();
        std::vector<std::string> env = {"HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "DISPLAY=" + x.Display(),
                                        "LIBGL_ALWAYS_SOFTWARE=1",
                                        "QT_QPA_PLATFORM=xcb",
                                        "TOVALUNE_REGISTRY=" + dir.path + "/registry.dat",
                                        "LANG=C.UTF-8"};
        // OBS's own leaks are not ours to report.
        if (*TVL_SANITIZER_PRELOAD) {
            env.push_back(std::string("LD_PRELOAD=") + TVL_SANITIZER_PRELOAD);
            env.push_back("ASAN_OPTIONS=detect_leaks=0");
        }
        obs = obstest::Spawn({"obs", "--multi", "--minimize-to-tray", "--disable-updater"}, env, dir.path + "/obs.out");
        ASSERT_GT(obs, 0);
        ASSERT_TRUE(remote.Connect(port, password, 40000, error)) << error << "\n" << Log();
    }

    void TearDown() override
    {
        if (obs > 0) {
            ::kill(-obs, SIGKILL);
            obstest::WaitFor(obs, 5000);
        }
    }

    void MakeConfig()
    {
        namespace fs = std::filesystem;
        const std::string cfg = home + "/.config/obs-studio";
        fs::create_directories(cfg + "/basic/profiles/Test");
        fs::create_directories(cfg + "/basic/scenes");
        InstallForOneUser(cfg + "/plugins/tovalune-obs");
        port = obstest::FreePort();
        password = obstest::RandomHex(16);
        const std::string global = "[General]\nFirstRun=false\nLastVersion=486539266\nEnableAutoUpdates=false\n"
                                   "ConfirmOnExit=false\n[Basic]\nProfile=Test\nProfileDir=Test\n"
                                   "SceneCollection=Test\nSceneCollectionFile=Test\n[OBSWebSocket]\n"
                                   "FirstLoad=false\nServerEnabled=true\nServerPort=" +
                                   std::to_string(port) +
                                   "\nAlertsEnabled=false\nAuthRequired=true\nServerPassword=" + password + "\n";
        ASSERT_TRUE(obstest::WriteFile(cfg + "/global.ini", global));
        ::chmod((cfg + "/global.ini").c_str(), 0600);
        ASSERT_TRUE(obstest::WriteFile(
            cfg + "/basic/profiles/Test/basic.ini",
            "[General]\nName=Test\n[Video]\nBaseCX=" + std::to_string(canvasW) + "\nBaseCY=" + std::to_string(canvasH) +
                "\nOutputCX=" + std::to_string(canvasW) + "\nOutputCY=" + std::to_string(canvasH) +
                "\nFPSType=0\nFPSCommon=30\n[Audio]\nSampleRate=48000\n"
                "ChannelSetup=Stereo\n"));
        ASSERT_TRUE(obstest::WriteFile(
            cfg + "/basic/scenes/Test.json",
            R"({"name":"Test","current_scene":"Scene","current_program_scene":"Scene",)"
            R"("scene_order":[{"name":"Scene"}],"sources":[)"
            R"({"id":"scene","versioned_id":"scene","name":"Scene","settings":{"items":[)"
            R"({"name":"Colour","visible":true,"id":1}],"id_counter":1,"custom_size":false}},)"
            R"({"id":"color_source_v3","versioned_id":"color_source_v3","name":"Colour","settings":{"color":)" +
                std::to_string(green) + R"(,"width":)" + std::to_string(canvasW) + R"(,"height":)" +
                std::to_string(canvasH) + R"(}}],"transitions":[],"groups":[],"quick_transitions":[]})"));
    }

    // The README's steps for one user: an install into a folder of its own,
    // then the plug-in, the module, its library and artwork into the
    // plug-in's bin/64bit and the locale into its data.
    void InstallForOneUser(const std::string& plugin)
    {
        namespace fs = std::filesystem;
        const std::string stage = dir.path + "/stage";
        const std::string install = "'" + std::string(TVL_CMAKE_COMMAND) + "' --install '" + TVL_BINARY_DIR +
                                    "' --prefix '" + stage + "' >'" + dir.path + "/install.log' 2>&1";
        ASSERT_EQ(std::system(install.c_str()), 0) << obstest::ReadFile(dir.path + "/install.log");
        fs::create_directories(plugin + "/bin/64bit");
        fs::create_directories(plugin + "/data");
        std::string so;
        for (const auto& e : fs::directory_iterator(stage + "/lib"))
            if (fs::exists(e.path() / "obs-plugins/tovalune-obs.so"))
                so = (e.path() / "obs-plugins/tovalune-obs.so").string();
        ASSERT_FALSE(so.empty()) << "no lib/<multiarch>/obs-plugins/tovalune-obs.so installed";
        fs::copy_file(so, plugin + "/bin/64bit/tovalune-obs.so");
        for (const char* f : {"Tovalune_Download.dll", "libtvlplatform.so", "data.dig"})
            fs::copy_file(stage + "/lib/tovalune/" + f, plugin + "/bin/64bit/" + f);
        fs::copy(stage + "/share/obs/obs-plugins/tovalune-obs/locale", plugin + "/data/locale",
                 fs::copy_options::recursive);
    }

    std::string Log()
    {
        std::string all;
        const std::string logs = home + "/.config/obs-studio/logs";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logs, ec)) all += obstest::ReadFile(e.path());
        return all;
    }

    std::string Call(const std::string& type, const std::string& data = {})
    {
        std::string response, error;
        EXPECT_TRUE(remote.Request(type, data, response, error)) << error;
        return response;
    }

    // The scene's picture as OBS renders it.
    Picture Screenshot(std::vector<std::uint8_t>* png = nullptr)
    {
        Picture p;
        std::string r = Call("GetSourceScreenshot", R"({"sourceName":"Scene","imageFormat":"png"})");
        obs_data_t* d = obs_data_create_from_json(r.c_str());
        if (!d) return p;
        obs_data_t* data = obs_data_get_obj(d, "responseData");
        std::string uri = data ? obs_data_get_string(data, "imageData") : "";
        if (data) obs_data_release(data);
        obs_data_release(d);
        const std::size_t comma = uri.find(',');
        if (comma == std::string::npos) return p;
        std::vector<std::uint8_t> bytes = obstest::Base64Decode(uri.substr(comma + 1));
        EXPECT_TRUE(obstest::ReadPngBytes(bytes, p));
        if (png) *png = std::move(bytes);
        return p;
    }

    // Waits until the stage fills the region, and only the region.
    Picture ScreenshotWithStage(int w, int h)
    {
        Picture p;
        for (int i = 0; i < 100; ++i) {
            p = Screenshot();
            if (p.width == canvasW && !IsGreen(p.At(w / 2, h / 2)) && !IsGreen(p.At(w - 1, h - 1)) &&
                (w == canvasW || IsGreen(p.At(w, h / 2))) && (h == canvasH || IsGreen(p.At(w / 2, h))))
                return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return p;
    }

    // more: further settings, as JSON members after a comma.
    void CreateVis(const std::string& name, int w, int h, int preset, const std::string& more = {})
    {
        Call("CreateInput", R"({"sceneName":"Scene","inputName":")" + name +
                                R"(","inputKind":"tovalune_visualization","sceneItemEnabled":true,)"
                                R"("inputSettings":{"width":)" +
                                std::to_string(w) + R"(,"height":)" + std::to_string(h) + R"(,"preset":)" +
                                std::to_string(preset) + more + "}}");
    }

    // Distinct colours other than green down the region's centre column, in
    // the dancer's rows.
    std::size_t CentreColours(const Picture& p, int w, int h)
    {
        std::set<std::uint32_t> centre;
        for (int y = h / 3; y < h * 5 / 6; ++y) {
            const std::uint8_t* px = p.At(w / 2, y);
            if (!IsGreen(px)) centre.insert(static_cast<std::uint32_t>(px[0] | px[1] << 8 | px[2] << 16));
        }
        return centre.size();
    }

    // The stage is in the region and the colour source everywhere else.
    void ExpectStage(const Picture& p, int w, int h)
    {
        ASSERT_EQ(p.width, canvasW);
        ASSERT_EQ(p.height, canvasH);
        std::set<std::uint32_t> colours;
        long greenInside = 0, notGreenOutside = 0;
        for (int y = 0; y < canvasH; ++y)
            for (int x = 0; x < canvasW; ++x) {
                const std::uint8_t* px = p.At(x, y);
                if (x < w && y < h) {
                    colours.insert(static_cast<std::uint32_t>(px[0] | px[1] << 8 | px[2] << 16));
                    greenInside += IsGreen(px);
                } else {
                    notGreenOutside += !IsGreen(px);
                }
            }
        EXPECT_EQ(notGreenOutside, 0) << "the colour source is covered outside the stage";
        // The stage is opaque (no transparency yet): no green shows through it,
        // and it is a picture, not a fill.
        EXPECT_EQ(greenInside, 0);
        EXPECT_GT(colours.size(), 500u);
        // The dancer stands in the middle: the centre column is not the sky's
        // smooth gradient around it.
        std::set<std::uint32_t> centre;
        for (int y = h / 3; y < h * 5 / 6; ++y) {
            const std::uint8_t* px = p.At(w / 2, y);
            centre.insert(static_cast<std::uint32_t>(px[0] | px[1] << 8 | px[2] << 16));
        }
        EXPECT_GT(centre.size(), 20u);
    }

    int Differing(const Picture& a, const Picture& b, int w, int h)
    {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::memcmp(a.At(x, y), b.At(x, y), 3) != 0) ++n;
        return n;
    }

    obstest::Scratch dir{"program"};
    std::string home = dir.path + "/home";
    obstest::Xvfb x;
    obstest::ObsRemote remote;
    pid_t obs = -1;
    int port = 0;
    std::string password;
};

TEST_F(ObsProgram, StageOverAColourSource)
{
    CreateVis("Tovalune", 640, 360, 4);
    Picture a = ScreenshotWithStage(640, 360);
    ExpectStage(a, 640, 360);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::uint8_t> png;
    Picture b = Screenshot(&png);
    // Kept beside the build for people to look at.
    EXPECT_TRUE(obstest::WriteFile(std::string(TVL_TEST_DIR) + "/obs-scene.png", std::string(png.begin(), png.end())));
    EXPECT_GT(Differing(a, b, 640, 360), 1000) << "the stage does not move";
    const std::string log = Log();
    // The module beside the plug-in, in the user's own folder.
    EXPECT_NE(log.find("[tovalune] Tovalune: Tovalune Visualizer from " + home +
                       "/.config/obs-studio/plugins/tovalune-obs/bin/64bit/Tovalune_Download.dll"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("stays blank"), std::string::npos) << log;
}

// Transparent background on: the stage is laid over the colour source, whose
// green shows where the sky would be (the upper rows, but for stars and the
// moon), while the dancer stays opaque; nothing outside the region changes.
TEST_F(ObsProgram, TransparentStageOverAColourSource)
{
    constexpr int w = 640, h = 360;
    CreateVis("Tovalune", w, h, 4, R"(,"transparent":true)");
    Picture p;
    for (int i = 0; i < 100; ++i) {
        p = Screenshot();
        if (p.width == canvasW && CentreColours(p, w, h) > 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(p.width, canvasW);
    ASSERT_EQ(p.height, canvasH);
    EXPECT_GT(CentreColours(p, w, h), 20u) << "the dancer";
    long notGreenOutside = 0, skyRows = 0, greenSky = 0, notGreenInside = 0;
    for (int y = 0; y < canvasH; ++y)
        for (int x = 0; x < canvasW; ++x) {
            const bool green = IsGreen(p.At(x, y));
            if (x >= w || y >= h) {
                notGreenOutside += !green;
                continue;
            }
            notGreenInside += !green;
            if (y < h / 4) {
                ++skyRows;
                greenSky += green;
            }
        }
    EXPECT_EQ(notGreenOutside, 0) << "the colour source is covered outside the stage";
    EXPECT_GT(greenSky, skyRows * 3 / 4) << "the colour shows through where the sky would be";
    EXPECT_GT(notGreenInside, 5000) << "the stage is drawn";
    std::vector<std::uint8_t> png;
    Screenshot(&png);
    EXPECT_TRUE(obstest::WriteFile(std::string(TVL_TEST_DIR) + "/obs-scene-transparent.png",
                                   std::string(png.begin(), png.end())));
    EXPECT_EQ(Log().find("stays blank"), std::string::npos) << Log();
}

TEST_F(ObsProgram, LiveChangesAndASceneCollectionReload)
{
    CreateVis("Tovalune", 640, 360, 4);
    ExpectStage(ScreenshotWithStage(640, 360), 640, 360);
    std::string r = Call("GetSceneItemId", R"({"sceneName":"Scene","sourceName":"Tovalune"})");
    obs_data_t* d = obs_data_create_from_json(r.c_str());
    obs_data_t* rd = obs_data_get_obj(d, "responseData");
    const long long item = obs_data_get_int(rd, "sceneItemId");
    obs_data_release(rd);
    obs_data_release(d);
    // Hidden and shown again, quickly: the render thread follows.
    for (int i = 0; i < 4; ++i) {
        const std::string on = i % 2 ? "true" : "false";
        Call("SetSceneItemEnabled",
             R"({"sceneName":"Scene","sceneItemId":)" + std::to_string(item) + R"(,"sceneItemEnabled":)" + on + "}");
    }
    // A second one, and it goes away again.
    CreateVis("Second", 160, 90, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Call("RemoveInput", R"({"inputName":"Second"})");
    // Reconfigured while live.
    Call("SetInputSettings", R"({"inputName":"Tovalune","inputSettings":{"preset":2,"width":720,"height":405}})");
    ExpectStage(ScreenshotWithStage(720, 405), 720, 405);
    // Another collection and back: the source is destroyed, then made again
    // from what was saved.
    Call("CreateSceneCollection", R"({"sceneCollectionName":"Other"})");
    Call("SetCurrentSceneCollection", R"({"sceneCollectionName":"Test"})");
    r = Call("GetInputSettings", R"({"inputName":"Tovalune"})");
    EXPECT_NE(r.find("\"preset\":2"), std::string::npos) << r;
    EXPECT_NE(r.find("\"width\":720"), std::string::npos) << r;
    ExpectStage(ScreenshotWithStage(720, 405), 720, 405);
    EXPECT_NE(Call("GetVersion").find("obsVersion"), std::string::npos);
    EXPECT_EQ(obstest::WaitFor(obs, 0, false), -1) << "OBS exited\n" << Log();
    // Ctrl-C: OBS shuts down in order (the render threads must stop for it)
    // and counts what was not given back.
    ::kill(obs, SIGINT);
    const int status = obstest::WaitFor(obs, 30000);
    obs = -1;
    EXPECT_EQ(status, 0) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Number of memory leaks: 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("stays blank"), std::string::npos) << log;
}

}  // namespace
