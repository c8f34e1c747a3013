// What the OBS tests share: an X server of their own, child processes,
// PNG pictures, and a small client for OBS's remote-control protocol
// (obs-websocket 5: a WebSocket carrying JSON).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace obstest {

bool Have(const char* program);
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& text);
// A fresh folder under the build's test folder, removed by the destructor.
class Scratch {
  public:
    explicit Scratch(const std::string& name);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string path;
};

// A child process with extra environment, its output into `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log);
// Waits up to `ms` for the child; -1 while it still runs (it is then killed).
int WaitFor(pid_t pid, int ms, bool killAfter = true);

// Xvfb on a display it chooses (-displayfd), stopped by the destructor.
class Xvfb {
  public:
    bool Start(const std::string& folder, std::string& error);
    ~Xvfb();
    std::string Display() const { return display; }

  private:
    pid_t pid = -1;
    std::string display;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    const std::uint8_t* At(int x, int y) const { return bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};
bool ReadPng(const std::string& path, Picture& out);
bool ReadPngBytes(const std::vector<std::uint8_t>& png, Picture& out);

std::vector<std::uint8_t> Base64Decode(const std::string& text);
std::string Base64(const std::uint8_t* data, std::size_t size);
std::string Sha256Base64(const std::string& text);
std::string RandomHex(std::size_t bytes);
// A TCP port on the loopback that nothing listens on right now.
int FreePort();

// One obs-websocket 5 session: Hello, Identify (with the password's
// challenge answered), then requests and their responses.
class ObsRemote {
  public:
    ~ObsRemote();
    bool Connect(int port, const std::string& password, int timeoutMs, std::string& error);
    // The request's response (its JSON "d" object as text); false with
    // the status comment when the request failed.
    bool Request(const std::string& type, const std::string& dataJson, std::string& response, std::string& error);

  private:
    bool SendText(const std::string& text);
    bool ReceiveText(std::string& text, int timeoutMs);
    bool ReadExact(void* data, std::size_t size, int timeoutMs);
    int fd = -1;
    int nextId = 1;
};

}  // namespace obstest
