#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that loads the module and simply exits (no FreeLibrary) must end
// cleanly: the module's detach runs after the process's static destructors.
TEST(ProcessExit, ModuleLeftLoadedAtExitDetachesCleanly)
{
    const std::string module = std::string(TVL_BIN_DIR) + "/Tovalune_Download.dll";
    if (access(module.c_str(), R_OK) != 0) GTEST_SKIP() << "module not built: " << module;
    const std::string registry = std::string(TVL_BINARY_DIR) + "/exit-test-registry.dat";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TOVALUNE_REGISTRY", registry.c_str(), 1);
        HMODULE h = LoadLibraryA(module.c_str());
        std::exit(h ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
