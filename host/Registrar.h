// The registrar: runs a registry script (the text form with NoRemove,
// ForceRemove, Delete, val and typed values) against the registry.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Registers (registering TRUE) or unregisters the entries of script, with
// %MODULE% replaced by modulePath. Root by root in script order; a root that
// fails while registering is put back as it was before the run (what the
// run created goes, what it changed or removed comes back) and ends the run
// with its code.
HRESULT RunRegistryScript(std::string_view script, const char* modulePath, BOOL registering);

// The text of a "REGISTRY" resource of module (UTF-8 or UTF-16 with a BOM
// or in little-endian order without one).
HRESULT LoadRegistryScript(HMODULE module, UINT id, std::string* text);

// Script text with %MODULE% replaced (single quotes doubled, as the quoted
// strings want) and %% turned into %; E_INVALIDARG for an unknown name.
HRESULT ReplaceScriptVariables(std::string_view script, const char* modulePath, std::string* out);
