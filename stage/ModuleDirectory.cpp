/*
 * Stores the module's drive and folder, trailing backslash included, in moduleDirectory.
 */
#include <cstdio>
#include <cstring>

#include "stage/Assets.h"

void RecordModuleDirectory(HINSTANCE module)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A result of MAX_PATH means a truncated path, so it counts as a failure and leaves an empty
    // string.
    if (length == 0 || length >= MAX_PATH) {
        moduleDirectory[0] = '\0';
        return;
    }
    char drive[_MAX_DRIVE];
    char dir[_MAX_DIR];
    _splitpath(path, drive, dir, nullptr, nullptr);
    std::snprintf(moduleDirectory, MAX_PATH, "%s%s", drive, dir);
}
