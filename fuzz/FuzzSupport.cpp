/*
 * Holds two pieces of process-wide state for the targets: one temporary folder, made when
 * ScratchDir is first called, and the last noted outcome. Targets build their paths from
 * ScratchDir and hand them to WriteFile, which makes no folders itself. Fail aborts, which skips
 * static destructors, so a failed check leaves the folder on disk.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

namespace fuzz {
namespace {

int outcome = -1;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

struct Scratch {
    std::string dir;
    Scratch()
    {
        // Memory-backed when possible: targets write a file on every input.
        const char* base = std::getenv("TMPDIR");
        std::string root = base && *base ? base : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string pattern = root + "/tvlfuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = pattern + "/";
    }
    // FTW_DEPTH visits contents before their folder, since remove needs it empty; FTW_PHYS keeps
    // links from being followed.
    ~Scratch() { ::nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
};

}  // namespace

const std::string& ScratchDir()
{
    static Scratch scratch;
    return scratch.dir;
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that it runs even after a short write; it also flushes, so late disk
    // errors show here.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void NoteOutcome(bool accepted) { outcome = accepted ? 1 : 0; }
int LastOutcome() { return outcome; }
void ResetOutcome() { outcome = -1; }

void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
