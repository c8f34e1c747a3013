// Runs a piece of a test in a child process whose writes into a folder fail,
// the two ways a disk fills up under a writer:
//   - a full disk: a 64 KiB tmpfs mounted on the folder in a mount namespace
//     of the child's own (needs root; reported as skipped otherwise) and
//     filled up after the test's own files are in place;
//   - an injected failure: a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored),
//     so any write past `limit` bytes of a file fails with EFBIG.
// The body returns "" when it is satisfied, else what went wrong.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace writefailure {

enum class Kind { fullDisk, fileSizeLimit };

inline const char* Name(Kind k) { return k == Kind::fullDisk ? "full 64 KiB tmpfs" : "file-size limit"; }

struct Outcome {
    bool skipped = false;
    std::string message;  // why skipped, or what failed; empty on success
};

// prepare(folder) writes what must exist before the disk fills; body(folder)
// runs with writes failing. Both run in the child.
inline Outcome Run(Kind kind, const std::string& folder, const std::function<std::string(const std::string&)>& prepare,
                   const std::function<std::string(const std::string&)>& body, long limit = 1024)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {false, "pipe failed"};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {false, "fork failed"};
    if (child == 0) {
        close(pipeFds[0]);
        auto finish = [&](char tag, const std::string& text) {
            const std::string out = tag + text;
            if (write(pipeFds[1], out.data(), out.size()) < 0) _exit(3);
            _exit(0);
        };
        if (kind == Kind::fullDisk) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                finish('S', std::string("no private mount namespace: ") + std::strerror(errno));
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
                finish('S', std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        }
        std::string failed = prepare(folder);
        if (!failed.empty()) finish('F', "prepare: " + failed);
        if (kind == Kind::fullDisk) {
            const std::string filler = folder + "/.filler";
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            char block[4096] = {};
            while (fd >= 0 && write(fd, block, sizeof block) > 0) {
            }
            while (fd >= 0 && write(fd, block, 1) > 0) {
            }
            if (fd < 0 || errno != ENOSPC) finish('F', "the tmpfs did not fill up");
            close(fd);
        } else {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit r = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_FSIZE, &r) != 0) finish('F', "setrlimit failed");
        }
        failed = body(folder);
        finish(failed.empty() ? 'P' : 'F', failed);
    }
    close(pipeFds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) return {false, "the child did not finish"};
    if (got[0] == 'S') return {true, got.substr(1)};
    if (got[0] == 'P') return {};
    return {false, got.substr(1)};
}

// Names in a folder, hidden ones included, but not the filler; sorted, one a line.
inline std::string Listing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

}  // namespace writefailure
