// tovalune-regsvr run as a program against the built module and a scratch
// registry: its exit status, the printed code and what lands in the registry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/ITovalune_Download.h"
#include "tests/host/RegistryView.h"

using namespace hosttest;

namespace {

const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-regsvr";
const std::string module = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun RunTool(const std::string& registry, const std::string& arguments)
{
    ToolRun run;
    const std::string command = "TOVALUNE_REGISTRY='" + registry + "' '" + tool + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Regsvr : public ::testing::Test {
  protected:
    void SetUp() override
    {
        registry = std::string(TVL_BINARY_DIR) + "/regsvr-test-" + std::to_string(getpid()) + ".dat";
        std::filesystem::remove(registry);
        setenv("TOVALUNE_REGISTRY", registry.c_str(), 1);
        clsidKey = "CLSID\\" + GuidText(CLSID_Tovalune_Download);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove(registry, ignored);
        std::filesystem::remove(registry + ".lock", ignored);
    }
    std::string registry;
    std::string clsidKey;
};

TEST_F(Regsvr, RegistersAndUnregistersWithTheTypeLibrary)
{
    ToolRun run = RunTool(registry, "'" + module + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("DllRegisterServer: 0x00000000"), std::string::npos) << run.output;
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", ""), module);
    // DllRegisterServer leaves the type library alone.
    ITypeLib* library = nullptr;
    EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, &library)));

    run = RunTool(registry, "--typelib '" + module + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(LoadRegTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, &library), S_OK);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_ITovalune_Download, &info), S_OK);
    if (info) info->Release();
    library->Release();

    run = RunTool(registry, "/u --typelib '" + module + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("DllUnregisterServer: 0x00000000"), std::string::npos) << run.output;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, pluginKey));
    EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_TOVALUNE_DOWNLOADLib, 1, 0, 0, &library)));

    run = RunTool(registry, "/u '" + module + "'");  // twice is fine
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(Regsvr, FailuresExitNonZeroWithTheirCode)
{
    ToolRun run = RunTool(registry, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("usage"), std::string::npos);

    run = RunTool(registry, "'" + std::string(TVL_BINARY_DIR) + "/no-such-module.dll'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("0x8007007E"), std::string::npos) << run.output;  // module not found

    // A shared object without the export.
    run = RunTool(registry, "'" + std::string(TVL_BIN_DIR) + "/libtvlplatform.so'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("0x8007007F"), std::string::npos) << run.output;  // entry not found

    // A registry that cannot be written: the module's own failure code.
    run = RunTool("/proc/no-such-folder/registry.dat", "'" + module + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("DllRegisterServer: 0x8"), std::string::npos) << run.output;
}

}  // namespace
