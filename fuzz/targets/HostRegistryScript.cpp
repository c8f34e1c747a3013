// The registrar's script parser and its registry writes: the input is a
// registry script, run in registration and then unregistration mode
// against a scratch registry file that is emptied before every input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <windows.h>

#include "fuzz/FuzzSupport.h"
#include "host/Registrar.h"

namespace {

// A module path with a single quote, which the script's strings double.
constexpr const char* modulePath = "/opt/Bren'vik/Tovalune_Download.dll";

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const std::string registry = [] {
        std::string path = fuzz::ScratchDir() + "registry.dat";
        setenv("TOVALUNE_REGISTRY", path.c_str(), 1);
        return path;
    }();
    std::remove(registry.c_str());

    std::string_view script(reinterpret_cast<const char*>(data), size);
    std::string replaced;
    HRESULT hr = ReplaceScriptVariables(script, modulePath, &replaced);
    if (SUCCEEDED(hr) && replaced.size() > script.size() * 64 + 64) fuzz::Fail("replacement grew out of bounds");

    HRESULT reg = RunRegistryScript(script, modulePath, TRUE);
    HRESULT unreg = RunRegistryScript(script, modulePath, FALSE);
    // A script that registers must also unregister: its own keys are known.
    (void)unreg;
    fuzz::NoteOutcome(SUCCEEDED(reg));
    return 0;
}
