#include "drive/RegistryCheck.h"

#include "drive/EffectHost.h"

#include <PlatformHost.h>

#include <algorithm>

namespace tvldrive {

namespace {

// The platform's text from one of its error calls, or empty.
std::string PlatformText(DWORD(WINAPI* read)(char*, DWORD))
{
    char buf[4096];
    DWORD n = read(buf, sizeof buf);
    if (n == 0) return {};
    return std::string(buf, std::min<DWORD>(n, sizeof buf - 1));
}

// Why the last change could not be written (a full disk, say), or empty.
std::string WriteProblem()
{
    std::string why = PlatformText(HostRegistryWriteError);
    return why.empty() ? why : "the registry file " + why;
}

}  // namespace

std::string RegistryProblem()
{
    // A change that could not be written says the most.
    if (std::string write = WriteProblem(); !write.empty()) return write;
    // Any read brings the file in; the platform then says why it could not
    // use it (nothing when it could, or when there is no file yet).
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
    std::string why = PlatformText(HostRegistryError);
    return why.empty() ? why : "the registry file " + why;
}

std::recursive_mutex& RegistryTransactionMutex()
{
    static std::recursive_mutex transactions;
    return transactions;
}

HRESULT RegisterBesideModule(const std::string& modulePath, std::string& error)
{
    // One locked change: players starting at once neither fail each other's
    // registration nor see it half done.
    std::lock_guard lock(RegistryTransactionMutex());
    LONG rc = HostRegistryBeginTransaction();
    if (rc != ERROR_SUCCESS) {
        error = RegistryProblem();
        if (error.empty()) error = "cannot lock the registry file (error " + std::to_string(rc) + ")";
        return HRESULT_FROM_WIN32(rc);
    }
    // Another player may have registered it while this one waited.
    bool registered = false;
    for (const auto& e : FindVisualizations())
        if (e.serverPath == modulePath) registered = true;
    HRESULT hr = registered ? S_OK : RegisterModule(modulePath, error);
    rc = HostRegistryEndTransaction(SUCCEEDED(hr));
    if (SUCCEEDED(hr) && rc != ERROR_SUCCESS) {
        hr = HRESULT_FROM_WIN32(rc);
        // What failed and why ("...: cannot write: No space left on device").
        error = WriteProblem();
        if (error.empty())
            error = modulePath + ": registration could not be written (error " + std::to_string(rc) + ")";
    }
    if (FAILED(hr)) {
        std::string problem = RegistryProblem();
        if (!problem.empty()) error = problem;
    }
    return hr;
}

}  // namespace tvldrive
