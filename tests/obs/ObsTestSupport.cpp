/*
 * Starts outside programs for the tests and drives OBS over its WebSocket remote control, with the
 * file, PNG, base64 and random-byte helpers that this needs. Children are forked into process
 * groups of their own with their output in a log file, and WaitFor reaps them by polling. Connect
 * has to succeed before Request is used: it does the HTTP upgrade and the Hello, Identify and
 * Identified exchange on one socket. Both pass JSON through SendText and ReceiveText, which turn
 * it into frames and back. Connect, Request and Start report failure as false with a message in
 * error, while a scratch folder or random bytes that cannot be had abort the process.
 */
#include "ObsTestSupport.h"

#include <obs-data.h>
#include <openssl/evp.h>
#include <png.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace obstest {

// The shell looks the name up on PATH and its exit status is the answer. The name goes into the
// command unquoted, so pass a plain word.
bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened reads as an empty string, so callers can put the result straight
// into a failure message.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    // Through a fresh file beside it, renamed into place.
    std::string temp = path + ".XXXXXX";
    // mkstemp overwrites the X's in place, so temp holds the real name from here on. Being in the
    // same folder as path keeps the later rename within one filesystem.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // write may take only part of the text, so done moves on by what was accepted. Empty text
    // skips the loop and leaves an empty file.
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close stands first in the condition so that the descriptor is given back even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

namespace {
std::string MakeScratch(const std::string& name)
{
    std::string pattern = std::string(TVL_TEST_DIR) + "/obs-" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}
}  // namespace

Scratch::Scratch(const std::string& name) : path(MakeScratch(name)) {}

Scratch::~Scratch()
{
    // Kept when asked, to look at OBS's log and the pictures.
    if (std::getenv("TVL_KEEP_SCRATCH")) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log)
{
    pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or with -1 if fork failed; the rest runs in the
    // child alone. The child leads its own group, so a kill of -pid also reaches the processes it
    // starts.
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    // The copies on 1 and 2 survive the exec, while this descriptor closes itself there.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    // putenv keeps the pointer rather than a copy, which holds because env lives until the exec.
    // These entries add to or replace the inherited environment.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Returns the exit status, 128 plus the signal number for a killed child (137 for SIGKILL), -1
// when time runs out and -2 when waitpid fails, for instance because the child was already reaped.
// A status other than -1 from a child that ended means the pid is used up and must not be
// signalled again.
int WaitFor(pid_t pid, int ms, bool killAfter)
{
    for (int waited = 0;; waited += 20) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        // Tested after waitpid, so ms = 0 still makes one check without sleeping, which tells
        // whether the process is running.
        if (waited >= ms) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The signal goes to the whole group, so pid must lead one, as Spawn's children do. The result
    // stays -1 even though the child is now gone.
    if (killAfter) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

// With -displayfd the server picks a free display itself and writes its number and a newline to
// the pipe once it is ready, so parallel runs do not need to agree on a number.
bool Xvfb::Start(const std::string& folder, std::string& error)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        error = "pipe";
        return false;
    }
    pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(pipefd[0]);
        int log = ::open((folder + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The write end was made without close-on-exec, so it stays open in Xvfb under this same
        // number.
        std::string fd = std::to_string(pipefd[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string number;
    pollfd p{pipefd[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        // Short waits let the loop look at the 15 second deadline even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(pipefd[0], &c, 1);
        // The parent has closed its write end, so a server that dies early gives end of file here
        // instead of using up the whole wait. The bytes "99\n" end as display ":99".
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(pipefd[0]);
    if (number.empty()) {
        error = "Xvfb did not start: " + ReadFile(folder + "/xvfb.log");
        return false;
    }
    display = ":" + number;
    return true;
}

Xvfb::~Xvfb()
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        // SIGTERM gives the server the chance to remove its lock and socket; SIGKILL follows only
        // after 3 seconds without an exit.
        if (WaitFor(pid, 3000, false) == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

namespace {
// Second half of both PNG readers. The format must be set before PNG_IMAGE_SIZE, which depends on
// it: four bytes a pixel, so 960 by 540 takes 2073600 bytes. The pixels come out as BGRA whatever
// the file holds, and the row stride of 0 means rows without gaps.
bool FinishPng(png_image& image, Picture& out)
{
    image.format = PNG_FORMAT_BGRA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bgra.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}
}  // namespace

bool ReadPng(const std::string& path, Picture& out)
{
    // libpng's simplified API wants the structure zeroed and the version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    return FinishPng(image, out);
}

bool ReadPngBytes(const std::vector<std::uint8_t>& png, Picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    return FinishPng(image, out);
}

std::vector<std::uint8_t> Base64Decode(const std::string& text)
{
    // Four characters give three bytes, with some room to spare. For "TWE=" the decoder reports 3
    // bytes, and the one padding sign taken off below leaves 2. Malformed text gives an empty
    // result.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as data.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
    out.resize(size);
    return out;
}

std::string Base64(const std::uint8_t* data, std::size_t size)
{
    // The extra byte is for the NUL that EVP_EncodeBlock writes, and the resize drops it again: 16
    // bytes need 25 here and end as 24 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Encodes the 32 raw digest bytes, not their hex form, which gives 44 characters.
std::string Sha256Base64(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return Base64(digest, size);
}

// Two lowercase digits a byte, so 16 bytes give 32 characters.
std::string RandomHex(std::size_t bytes)
{
    std::vector<std::uint8_t> raw(bytes);
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size())) std::abort();
    ::close(fd);
    std::string hex;
    char two[3];
    for (std::uint8_t b : raw) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that the server under test can bind the port. Returns -1 if either call fails.
int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

ObsRemote::~ObsRemote()
{
    if (fd >= 0) ::close(fd);
}

// The time limit covers the whole read, however many pieces TCP delivers it in. Bytes taken before
// a failure are lost, so the stream is then out of step and the connection cannot be used further.
bool ObsRemote::ReadExact(void* data, std::size_t size, int timeoutMs)
{
    auto* p = static_cast<std::uint8_t*>(data);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        pollfd pf{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ObsRemote::SendText(const std::string& text)
{
    // A client's frames are masked (RFC 6455 5.3).
    std::string frame;
    // The final-fragment bit with opcode 1, text: each message goes out as one frame.
    frame += static_cast<char>(0x81);
    const std::size_t n = text.size();
    // Up to 125 the length sits in the second byte; 126 and 127 there announce two or eight length
    // bytes, highest first. A text of 300 bytes gives 0xFE 0x01 0x2C, the top bit of the first
    // marking the frame as masked.
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    std::uint8_t mask[4];
    const std::string hex = RandomHex(4);
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a connection closed by OBS into an error return instead of a SIGPIPE
        // that would end the test program.
        ssize_t w = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// Joins fragments until one has the final bit. The timeout applies to each read, not to the whole
// message.
bool ObsRemote::ReceiveText(std::string& text, int timeoutMs)
{
    text.clear();
    for (;;) {
        std::uint8_t h[2];
        if (!ReadExact(h, 2, timeoutMs)) return false;
        const int opcode = h[0] & 0x0F;
        const bool fin = (h[0] & 0x80) != 0;
        std::uint64_t len = h[1] & 0x7F;
        if (len == 126) {
            std::uint8_t e[2];
            if (!ReadExact(e, 2, timeoutMs)) return false;
            len = (static_cast<std::uint64_t>(e[0]) << 8) | e[1];
        } else if (len == 127) {
            std::uint8_t e[8];
            if (!ReadExact(e, 8, timeoutMs)) return false;
            len = 0;
            for (std::uint8_t b : e) len = (len << 8) | b;
        }
        // Checked before the payload is allocated, so a bad length cannot ask for more than 256
        // MiB.
        if (len > (256u << 20)) return false;
        std::string payload(len, '\0');
        // The payload is read before the opcode is looked at, so a skipped ping leaves the stream
        // at the next frame's header.
        if (len && !ReadExact(payload.data(), len, timeoutMs)) return false;
        if (opcode == 8) return false;              // closed
        if (opcode == 9 || opcode == 10) continue;  // a ping needs no answer from a short client
        text += payload;
        if (fin) return true;
    }
}

// Retries until OBS, which may still be starting, accepts the connection; timeoutMs limits only
// this part, and the later steps have 5 seconds for each read.
bool ObsRemote::Connect(int port, const std::string& password, int timeoutMs, std::string& error)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each attempt gets a new socket, and fd goes back to -1 after a failed one so that the
        // destructor does not close it twice.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() > until) {
            error = "nothing listens on port " + std::to_string(port);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t key[16];
    const std::string hex = RandomHex(16);
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + Base64(key, 16) +
        "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        error = "cannot send the upgrade request";
        return false;
    }
    std::string head;
    // Read byte by byte so that nothing past the blank line is taken: the Hello frame may follow
    // at once and belongs to ReceiveText.
    while (head.find("\r\n\r\n") == std::string::npos) {
        char c;
        if (!ReadExact(&c, 1, 5000)) {
            error = "no answer to the upgrade request";
            return false;
        }
        head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        error = "upgrade refused: " + head.substr(0, head.find('\r'));
        return false;
    }
    std::string hello;
    if (!ReceiveText(hello, 5000)) {
        error = "no Hello";
        return false;
    }
    obs_data_t* h = obs_data_create_from_json(hello.c_str());
    obs_data_t* d = h ? obs_data_get_obj(h, "d") : nullptr;
    obs_data_t* auth = d ? obs_data_get_obj(d, "authentication") : nullptr;
    // Subscribing to no events keeps the server from sending them between the responses.
    std::string identify = R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":0)";
    // Hello carries this object only when the server wants a password. The password is hashed with
    // the salt, and that result with the challenge, so the password itself is not sent.
    if (auth) {
        const std::string secret = Sha256Base64(password + obs_data_get_string(auth, "salt"));
        identify += R"(,"authentication":")" + Sha256Base64(secret + obs_data_get_string(auth, "challenge")) + "\"";
        obs_data_release(auth);
    }
    identify += "}}";
    if (d) obs_data_release(d);
    if (h) obs_data_release(h);
    std::string identified;
    // Op 2 is Identified. A server that refuses the password closes the connection instead, so
    // ReceiveText fails.
    if (!SendText(identify) || !ReceiveText(identified, 5000) || identified.find("\"op\":2") == std::string::npos) {
        error = "not identified (wrong password?)";
        return false;
    }
    return true;
}

// Sends one request and waits for its own response. dataJson is pasted in as it is, so it must be
// a complete JSON value, or empty for none.
bool ObsRemote::Request(const std::string& type, const std::string& dataJson, std::string& response, std::string& error)
{
    const std::string id = std::to_string(nextId++);
    std::string msg = R"({"op":6,"d":{"requestType":")" + type + R"(","requestId":")" + id + "\"";
    if (!dataJson.empty()) msg += ",\"requestData\":" + dataJson;
    msg += "}}";
    if (!SendText(msg)) {
        error = type + ": cannot send";
        return false;
    }
    for (;;) {
        std::string text;
        if (!ReceiveText(text, 20000)) {
            error = type + ": no response";
            return false;
        }
        obs_data_t* m = obs_data_create_from_json(text.c_str());
        // Text that does not parse is passed over, as is a message with another op or id, and each
        // wait starts afresh.
        if (!m) continue;
        obs_data_t* d = obs_data_get_obj(m, "d");
        const bool mine = obs_data_get_int(m, "op") == 7 && d && id == obs_data_get_string(d, "requestId");
        bool ok = false;
        if (mine) {
            obs_data_t* status = obs_data_get_obj(d, "requestStatus");
            ok = status && obs_data_get_bool(status, "result");
            if (!ok) error = type + ": " + (status ? obs_data_get_string(status, "comment") : "no status");
            if (status) obs_data_release(status);
            // The string belongs to d, so it is copied before the release below. It is the whole d
            // object, in which callers find responseData, and it is filled in even when the
            // request was refused.
            const char* json = obs_data_get_json(d);
            response = json ? json : "";
        }
        if (d) obs_data_release(d);
        obs_data_release(m);
        if (mine) return ok;
    }
}

}  // namespace obstest
