// Listing registered visualizations the way `tovalune-player --list` does:
// open the player's Effects key, then per entry its Properties (classid,
// name, description) and the class's InprocServer32, with RegOpenKeyExW,
// RegEnumKeyExW and RegQueryValueExW over a scratch registry file.
//   tovalune-bench-registry [--summary] [benchmark options]
// --summary lists 100 and 1,000 entries a few times and prints one table.
#include <PlatformHost.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Times how long it takes to enumerate registered visualizations and read their strings through
// the registry calls. MakeRegistry must come first: it points the registry at a new scratch file
// and fills it. List then walks that file, either as it stands or after Touch has changed its time
// stamp, and its count is checked against the number of entries written. BM_List and Summary both
// follow this path and remove the file with RemoveRegistry after a complete run.
constexpr const char16_t* effectsKey = u"SOFTWARE\\Microsoft\\MediaPlayer\\Objects\\Effects";

// Widens byte by byte, which is correct for ASCII only. The callers pass GUID text and decimal
// numbers.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool SetText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: a GUID of 38 characters is stored as 39 *
    // 2 = 78 bytes. A null name sets the key's default value.
    const LSTATUS s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return s == ERROR_SUCCESS;
}

std::string Guid(int i)
{
    char text[40];
    // The index goes into the first and last group, so each entry gets its own class id; 1 gives
    // {5E0B0001-0000-4000-8000-0000000A0001}. The text is 38 characters long, the length that List
    // cuts to.
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", 0x5E0B0000u + i, 0xA0000u + i);
    return text;
}

// A fresh registry file holding `entries` registered visualizations, written
// in one transaction.
std::string MakeRegistry(int entries)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/tovalune-bench-registry-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::string file = std::string(folder) + "/registry.dat";
    // Set before the first registry call below, and overwritten each time, so a second registry
    // replaces the first as the target.
    setenv("TOVALUNE_REGISTRY", file.c_str(), 1);
    if (HostRegistryBeginTransaction() != ERROR_SUCCESS) std::abort();
    for (int i = 0; i < entries; ++i) {
        const std::u16string guid = Wide(Guid(i));
        const std::u16string props =
            std::u16string(effectsKey) + u"\\Visualization" + Wide(std::to_string(i)) + u"\\Properties";
        const std::u16string server = u"CLSID\\" + guid + u"\\InprocServer32";
        // Any failed write aborts, since a partly filled registry would make the listing look
        // faster than it is.
        if (!SetText(HKEY_LOCAL_MACHINE, props, u"classid", guid) ||
            !SetText(HKEY_LOCAL_MACHINE, props, u"name", u"res://Tovalune_Download.dll/RT_STRING/#101") ||
            !SetText(HKEY_LOCAL_MACHINE, props, u"description", u"res://Tovalune_Download.dll/RT_STRING/#102") ||
            !SetText(HKEY_CLASSES_ROOT, server, nullptr, u"/usr/lib/tovalune/Tovalune_Download.dll"))
            std::abort();
    }
    if (HostRegistryEndTransaction(TRUE) != ERROR_SUCCESS) std::abort();
    return file;
}

void RemoveRegistry(const std::string& file)
{
    unlink(file.c_str());
    // The folder can only be removed when it is empty, so the lock file has to go as well. If
    // there is none, the failed unlink does no harm.
    unlink((file + ".lock").c_str());
    rmdir(file.substr(0, file.find_last_of('/')).c_str());
}

bool ReadString(HKEY key, const char16_t* name, std::u16string& out)
{
    DWORD type = 0, size = 0;
    // The first call passes no buffer and only asks for the type and the size in bytes. A missing
    // value or another type returns false and leaves out unchanged.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    // Leaves room for one character more than reported: 78 bytes give 39 + 1 = 40 characters, so
    // the second call is offered 80 bytes.
    out.assign(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(out.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS)
        return false;
    // Cuts to the size actually returned. A terminator stored with the value is counted in it and
    // stays in the string as its last character.
    out.resize(size / sizeof(char16_t));
    return true;
}

// The listing; returns how many entries were complete.
int List()
{
    HKEY effects = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, effectsKey, 0, KEY_READ, &effects) != ERROR_SUCCESS) return 0;
    int found = 0;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // The call takes the capacity here and returns the length of the name in its place, so it
        // must be set again for every entry.
        DWORD length = 256;
        // Any failure ends the walk, including the normal one when the index passes the last
        // entry.
        if (RegEnumKeyExW(effects, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string props = std::u16string(name, length) + u"\\Properties";
        HKEY key = nullptr;
        if (RegOpenKeyExW(effects, props.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        std::u16string classid, title, description, server;
        // Only the class id decides whether the entry goes on. The name and description are read
        // for the work they cost, and their absence is not an error.
        const bool ok = ReadString(key, u"classid", classid);
        ReadString(key, u"name", title);
        ReadString(key, u"description", description);
        RegCloseKey(key);
        if (!ok) continue;
        // Drops the terminator that ReadString keeps. Left in place, it would end the path right
        // after the class id and hide the InprocServer32 part.
        classid.resize(38);
        const std::u16string path = u"CLSID\\" + classid + u"\\InprocServer32";
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            // An entry counts as complete only when its server key has a default string value.
            if (ReadString(key, nullptr, server)) ++found;
            RegCloseKey(key);
        }
    }
    RegCloseKey(effects);
    return found;
}

// Moves the file's time stamp so that the next call reads it again, as a
// fresh process would.
void Touch(const std::string& file)
{
    static long tick = 0;
    // The initialisers run from left to right, so access and modification time get the same
    // second, 1000000001 on the first call. The static counter makes each later stamp differ from
    // the one before.
    const struct timespec times[2] = {{1000000000 + ++tick, 0}, {1000000000 + tick, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void BM_List(benchmark::State& state, bool cold)
{
    const int entries = static_cast<int>(state.range(0));
    const std::string file = MakeRegistry(entries);
    for (auto _ : state) {
        // The time stamp is changed inside the timed loop, so that call is part of the measured
        // time here, while Summary makes it before starting its clock.
        if (cold) Touch(file);
        const int found = List();
        if (found != entries) state.SkipWithError("listing incomplete");
        benchmark::DoNotOptimize(found);
    }
    // Reported as entries per second, which lets the sizes 100 and 1000 be compared directly.
    state.SetItemsProcessed(state.iterations() * entries);
    RemoveRegistry(file);
}

// The first variant leaves the file alone between listings, and the second changes its time stamp
// before each one.
BENCHMARK_CAPTURE(BM_List, kept, false)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_List, fresh_file, true)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

int Summary()
{
    std::printf("%8s  %14s  %16s\n", "entries", "listing (ms)", "file changed (ms)");
    for (int entries : {100, 1000}) {
        const std::string file = MakeRegistry(entries);
        double best[2] = {1e300, 1e300};
        // Both kinds alternate within each round, so a slow spell of the machine does not fall on
        // one of them alone. The smallest of five times is kept for each.
        for (int round = 0; round < 5; ++round)
            for (int cold = 0; cold < 2; ++cold) {
                if (cold) Touch(file);
                const auto start = std::chrono::steady_clock::now();
                const int found = List();
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (found != entries) {
                    std::fprintf(stderr, "listing found %d of %d entries\n", found, entries);
                    return 1;
                }
                if (ms < best[cold]) best[cold] = ms;
            }
        std::printf("%8d  %14.2f  %16.2f\n", entries, best[0], best[1]);
        RemoveRegistry(file);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Recognised only as the first argument. The benchmark library is then never initialised, and
    // further arguments are ignored.
    if (argc > 1 && std::strcmp(argv[1], "--summary") == 0) return Summary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
