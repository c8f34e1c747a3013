#include "tools/player/RegistryCheck.h"

#include "tools/player/EffectHost.h"
#include "tools/player/SafeFile.h"

#include <PlatformHost.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tvlplayer {

// The one place that asks why the registry file is unusable. When the
// platform layer reports it itself (HostRegistryError), this becomes a call
// to it; until then the player looks at the file and asks for a key.
std::string RegistryProblem()
{
    std::vector<char> buf(4096);
    DWORD n = HostRegistryPath(buf.data(), static_cast<DWORD>(buf.size()));
    std::string path(buf.data(), std::min<std::size_t>(n, buf.size() - 1));
    const std::string prefix = "the registry file " + path + ": ";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return prefix + ErrnoText(errno);
    }
    if (S_ISDIR(st.st_mode)) return prefix + "is a folder";
    if (!S_ISREG(st.st_mode)) return prefix + "is not a regular file";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return prefix + "cannot be read (" + ErrnoText(errno) + ")";
    ::close(fd);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    if (rc == ERROR_REGISTRY_CORRUPT) return prefix + "is corrupt (damaged, or not a registry file)";
    if (rc == ERROR_CANTREAD) return prefix + "cannot be read";
    return {};
}

// One registration. The platform's registry transaction
// (HostRegistryBeginTransaction / HostRegistryEndTransaction) belongs
// around the DllRegisterServer call here.
HRESULT RegisterBesideModule(const std::string& modulePath, std::string& error)
{
    std::string problem = RegistryProblem();
    if (!problem.empty()) {
        error = problem;
        return E_FAIL;
    }
    HRESULT hr = RegisterModule(modulePath, error);
    if (FAILED(hr)) {
        problem = RegistryProblem();
        if (!problem.empty()) error = problem;
    }
    return hr;
}

}  // namespace tvlplayer
