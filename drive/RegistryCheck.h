// What the player says about the registry file, and its one registration
// step: the module beside it, when nothing is registered.
#pragma once

#include <windows.h>

#include <string>

namespace tvldrive {

// Why the registry file cannot be used ("the registry file PATH: is a
// folder"), or empty when it can (a missing file is an empty registry).
// A change that could not be written ("the registry file PATH: cannot
// write: No space left on device") comes first.
std::string RegistryProblem();

// Registers `modulePath` (the module beside the player, or the one given)
// because no visualization is registered; refuses with RegistryProblem()'s
// words when the registry file is the trouble.
HRESULT RegisterBesideModule(const std::string& modulePath, std::string& error);

}  // namespace tvldrive
