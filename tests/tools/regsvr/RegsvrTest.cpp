// tovalune-regsvr run as a program against the built module and a scratch
// registry: its exit status, the printed code and what lands in the registry.
#include <PlatformHost.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ITovalune_Download.h"
#include "tests/host/RegistryView.h"

using namespace hosttest;

namespace {

// Both paths are pasted between single quotes into shell commands, so spaces in the build folder
// are harmless but a single quote in it would break every command.
const std::string tool = std::string(TVL_BIN_DIR) + "/tovalune-regsvr";
const std::string module = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";

// A status of -1 means the program could not be started or did not exit by itself, for example
// because a signal ended it; no exit code can equal it.
struct ToolRun {
    int status = -1;
    std::string output;
};

// The arguments go into the shell command unquoted, so one string can carry several words; callers
// put their own quotes around paths.
ToolRun RunTool(const std::string& registry, const std::string& arguments)
{
    ToolRun run;
    // The assignment in front of the command holds for this run only and overrides the fixture's
    // value. popen reads standard output alone, so 2>&1 is needed for the error messages the tests
    // look for.
    const std::string command = "TOVALUNE_REGISTRY='" + registry + "' '" + tool + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    // The loop above reads to the end of the output, so the program cannot stay blocked on a full
    // pipe while pclose waits. pclose gives a wait status, not an exit code: on Linux exit code 2
    // arrives as 512 until WEXITSTATUS unpacks it.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Regsvr : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, so each starts by removing what an earlier one may have left.
        registry = std::string(TVL_BINARY_DIR) + "/regsvr-test-" + std::to_string(getpid()) + ".dat";
        std::filesystem::remove(registry);
        // The tool gets its registry from RunTool; this setting is for the test process itself,
        // whose own registry lookups must see the file the tool wrote.
        setenv("TOVALUNE_REGISTRY", registry.c_str(), 1);
        clsidKey = "CLSID\\" + GuidText(CLSID_Tovalune_Download);
    }
    void TearDown() override
    {
        // With an error code remove reports failure instead of throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove(registry, ignored);
        std::filesystem::remove(registry + ".lock", ignored);
    }
    std::string registry;
    std::string clsidKey;
};

// Walks one registry through plain registration, registration with the type library, and removal
// of both, so each step relies on the state the one before it left.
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
    // ASSERT rather than EXPECT, because the library pointer is used right after and would be null
    // on failure.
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
    // A Win32 error as an HRESULT: 0x8007 in the high half and the error number in the low half,
    // here 126 = 0x7E. The entry-not-found code below is 127 = 0x7F in the same way.
    EXPECT_NE(run.output.find("0x8007007E"), std::string::npos) << run.output;  // module not found

    // A shared object without the export.
    run = RunTool(registry, "'" + std::string(TVL_BIN_DIR) + "/libtvlplatform.so'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("0x8007007F"), std::string::npos) << run.output;  // entry not found

    // A registry that cannot be written: refused before the module runs,
    // naming the file.
    run = RunTool("/proc/no-such-folder/registry.dat", "'" + module + "'");
    // Folders cannot be created under /proc, not even by root, so this path fails whatever rights
    // the tests run with.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot use the registry file: /proc/no-such-folder/registry.dat"), std::string::npos)
        << run.output;
    // Searching for the prefix 0x0 rules out a reported success, 0x00000000, while a failure code
    // beginning with 0x8 would not match.
    EXPECT_EQ(run.output.find("DllRegisterServer: 0x0"), std::string::npos) << run.output;
}

TEST_F(Regsvr, HelpAndUnknownOptionsLoadNoModule)
{
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    // The fourth case shows that an option after --typelib is still checked as an option, and the
    // last that -- ends the options, so --help is then taken as a module path and fails with
    // status 1 instead of printing the usage.
    const Case cases[] = {
        {"--help", 0, "usage: tovalune-regsvr"},  {"-h", 0, "usage: tovalune-regsvr"},
        {"--bogus", 2, "unknown option --bogus"}, {"--typelib --unregister", 2, "unknown option --unregister"},
        {"-- --help", 1, "0x8007007E"},  // after --, a module of that name (there is none)
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(registry, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
        EXPECT_EQ(run.output.find("DllRegisterServer"), std::string::npos) << c.arguments;
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
}

TEST_F(Regsvr, AnUnreadableRegistryIsNamedWithTheReason)
{
    // This works only because SetUp has already removed any file of that name.
    std::filesystem::create_directory(registry);  // a folder in the file's place
    ToolRun run = RunTool(registry, "'" + module + "'");
    std::filesystem::remove(registry);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(registry + ": is a folder"), std::string::npos) << run.output;
}

// A real full disk: a 64 KiB tmpfs, filled, in a mount namespace of the
// test's own (gone when the run ends). The message names the file and the
// system's reason, never only a code.
TEST_F(Regsvr, AFullDiskIsNamedWithTheReason)
{
    const std::string dir = std::string(TVL_BINARY_DIR) + "/regsvr-full-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + dir + "'";
    // A trial run of the same mount: if it fails for lack of privileges the test is skipped, not
    // failed. The namespace ends with the command, so the real run below has to mount again.
    if (std::system(("unshare -m sh -c \"" + mount + "\" >/dev/null 2>&1").c_str()) != 0) {
        std::filesystem::remove(dir);
        GTEST_SKIP() << "no private tmpfs here (unshare -m and mount need privileges)";
    }
    const std::string full = dir + "/registry.dat";
    // The inner shell's script stands in double quotes, so the single quotes around the paths
    // reach it intact. 65536 bytes are the whole 64 KiB. The semicolon starts the tool whatever
    // head returns, and as the last command it gives the shell its exit status.
    const std::string command = "unshare -m sh -c \"" + mount + " && head -c 65536 /dev/zero >'" + dir +
                                "/fill' 2>/dev/null; TOVALUNE_REGISTRY='" + full + "' '" + tool + "' '" + module +
                                "'\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    // The mount was visible only inside the namespace, so here just the plain folder is left to
    // delete.
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find(full + ": cannot write: No space left on device"), std::string::npos) << output;
}

// A file that cannot be opened gives a marker text, so it never compares equal to an empty file.
// Bytes are appended by count, which keeps zero bytes.
std::string Slurp(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Starts every run at once, then waits for all; the exit statuses in order.
std::vector<ToolRun> RunAtOnce(const std::string& registry, const std::vector<std::string>& arguments)
{
    // popen returns without waiting for its command, so all runs are under way before the first
    // output is read. A failed popen keeps its null slot: the results stay in line with the
    // arguments, and that run's status remains -1.
    std::vector<FILE*> pipes;
    for (const std::string& a : arguments)
        pipes.push_back(popen(("TOVALUNE_REGISTRY='" + registry + "' '" + tool + "' " + a + " 2>&1").c_str(), "r"));
    std::vector<ToolRun> runs(arguments.size());
    for (size_t i = 0; i < pipes.size(); ++i) {
        if (!pipes[i]) continue;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipes[i])) runs[i].output += buffer;
        const int status = pclose(pipes[i]);
        runs[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return runs;
}

// 16 identical registrations at once all succeed and leave exactly what one
// registration leaves.
TEST_F(Regsvr, ConcurrentRegistrationsAllSucceedAndLeaveOneCompleteEntry)
{
    // The comparison file is written separately and deleted here with its lock file, since
    // TearDown knows only the fixture's own name.
    const std::string reference = registry + ".one";
    ASSERT_EQ(RunTool(reference, "--typelib '" + module + "'").status, 0);
    const std::string expected = Slurp(reference);
    std::filesystem::remove(reference);
    std::filesystem::remove(reference + ".lock");

    const std::vector<std::string> arguments(16, "--typelib '" + module + "'");
    const std::vector<ToolRun> runs = RunAtOnce(registry, arguments);
    for (const ToolRun& run : runs) EXPECT_EQ(run.status, 0) << run.output;
    // Comparing inside EXPECT_TRUE prints the message on failure rather than the bytes of both
    // files.
    EXPECT_TRUE(Slurp(registry) == expected) << "the registry differs from one registration's";
    EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", ""), module);
}

// Registrations and unregistrations at once: every run succeeds and the file
// ends in a state one of them alone leaves, never a mix.
TEST_F(Regsvr, ConcurrentRegisterAndUnregisterEndConsistent)
{
    // Four snapshots of one file taken in turn: registering over what an unregistration left need
    // not give the same bytes as registering into a missing file, so both passes count as valid
    // end states.
    const std::string reference = registry + ".one";
    ASSERT_EQ(RunTool(reference, "'" + module + "'").status, 0);
    const std::string registered = Slurp(reference);
    ASSERT_EQ(RunTool(reference, "/u '" + module + "'").status, 0);
    const std::string unregistered = Slurp(reference);
    ASSERT_EQ(RunTool(reference, "'" + module + "'").status, 0);
    const std::string registeredAgain = Slurp(reference);
    ASSERT_EQ(RunTool(reference, "/u '" + module + "'").status, 0);
    const std::string unregisteredAgain = Slurp(reference);
    std::filesystem::remove(reference);
    std::filesystem::remove(reference + ".lock");

    // The registry is not reset between rounds, so the second and third start from whatever state
    // the previous one ended in.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> arguments;
        // Even numbers register and odd ones unregister, six of each, started alternately.
        for (int i = 0; i < 12; ++i) arguments.push_back((i % 2 ? "/u '" : "'") + module + "'");
        const std::vector<ToolRun> runs = RunAtOnce(registry, arguments);
        for (const ToolRun& run : runs) EXPECT_EQ(run.status, 0) << run.output;
        const std::string now = Slurp(registry);
        EXPECT_TRUE(now == registered || now == unregistered || now == registeredAgain || now == unregisteredAgain)
            << "round " << round << ": a state no single run leaves";
        // The class key and the plugin key lie under different roots; both must be there or both
        // gone, or a run was applied only in part.
        const bool isRegistered = KeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32");
        EXPECT_EQ(isRegistered, KeyExists(HKEY_LOCAL_MACHINE, pluginKey)) << "round " << round;
    }
}

}  // namespace
