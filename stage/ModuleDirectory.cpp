#include <cstdio>
#include <cstring>
#include <string>

#include "graphic/WidePath.h"
#include "stage/Assets.h"

void RecordModuleDirectory(HINSTANCE module)
{
    // The wide name: the ANSI one turns a folder outside the code page into
    // question marks, and nothing would be found there.
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    moduleDirectory[0] = '\0';
    if (length == 0 || length >= MAX_PATH) return;
    // The folder with its separator, as UTF-8; none fits when too long.
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != '/') --folder;
    const std::string text = Utf8Path(path, static_cast<int>(folder));
    if (text.size() < MAX_PATH) std::memcpy(moduleDirectory, text.c_str(), text.size() + 1);
}
