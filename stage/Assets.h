// Finding the artwork: a loose file in "data" beside the module, else an
// entry of the archive "data.dig" beside the module.
#pragma once

#include <windows.h>

#include "sdib32gl/ISDib32GL.h"

// The module's folder with its trailing separator; made at process attach.
extern char moduleDirectory[MAX_PATH];
void RecordModuleDirectory(HINSTANCE module);

// Folds a name for comparison: ASCII capitals become small letters; a lead
// byte of a double-byte character and its trail byte stay as they are.
// Writes at most length bytes of out (no terminator).
void FoldAssetName(const char* name, size_t length, char* out);

enum class AssetSource { none, looseFile, archiveEntry };

// Where the named image is: a loose file (path = its path) or an archive
// entry (path = the archive's path, *offset = the entry's offset).
AssetSource LocateAsset(const char* name, char (&path)[MAX_PATH + 16], LONG* offset);

// Fills slot with a new surface holding the named image, or null.
void LoadAsset(const char* name, REFCLSID surfaceClass, ISDib32GL** slot);
