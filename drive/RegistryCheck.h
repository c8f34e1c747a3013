// What the player says about the registry file, and its one registration
// step: the module beside it, when nothing is registered.
#pragma once

#include <windows.h>

#include <mutex>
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

// The registry's transaction is the whole process's, and a second one while
// one is open is refused: every transaction of the hosts' takes this first,
// so sessions opening at once on several threads wait for each other. A
// host holds it too while it reads the registrations it will act on, so it
// never sees another thread's one-off registration before it is discarded.
std::recursive_mutex& RegistryTransactionMutex();

}  // namespace tvldrive
