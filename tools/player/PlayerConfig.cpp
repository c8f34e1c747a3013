/*
 * Reads the player's settings from key = value text, merges them into the options and writes the
 * window's last preset and size back. PlayerConfigPath picks the file, LoadPlayerConfig checks and
 * reads it, and ParsePlayerConfig turns its text into a PlayerConfig whose unset fields mean "not
 * in the file". ApplyPlayerConfig must run after the command line is parsed, since it fills just
 * what the options left open. SaveWindowState works on the raw lines rather than on a
 * PlayerConfig, so comments and other settings survive a rewrite.
 */
#include "tools/player/PlayerConfig.h"

#include "tools/player/SafeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tvlplayer {

namespace {

// Carriage returns count as blanks, so a file with CRLF line ends parses like one with plain
// newlines.
std::string Trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    // Cannot be npos here: the search above has already found a character that is not blank.
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The key of a "key = value" line, or empty for blanks and comments.
std::string KeyOf(const std::string& line)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') return {};
    std::size_t eq = t.find('=');
    // A line with no '=' gives its whole trimmed text as the key.
    return eq == std::string::npos ? t : Trim(t.substr(0, eq));
}

// Works up the path until a folder exists, then makes the missing ones on the way back, parent
// first. A path that exists but is not a folder gives false.
bool MakeFolders(const std::string& dir)
{
    if (dir.empty() || dir == "/" || dir == ".") return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!MakeFolders(FolderOf(dir))) return false;
    // EEXIST counts as success because another process may make the folder between the stat and
    // this call.
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

// Makes text printable on one line. A backslash is doubled, so a literal "\n" in the input stays
// distinct from an escaped newline.
std::string EscapeForTerminal(const std::string& text)
{
    std::string out;
    auto hex = [&](unsigned char c) {
        // Five chars hold a backslash, the x, two hex digits and the terminating null.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
    };
    // The index moves in the body: by a character's full length when it is copied whole, otherwise
    // by one byte.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex(c);
        } else if (c >= 0x80) {
            // Whole UTF-8 characters pass; any other byte, and the C1
            // controls (U+0080..U+009F), are written as codes.
            const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                                       : c >= 0xE0 && c <= 0xEF ? 3
                                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                                : 0;
            // The length test comes first, so the reads of following bytes stay inside the text.
            // C2 85 (U+0085) fails here as a C1 control, while C2 A9 (U+00A9) passes.
            bool whole = length > 0 && i + length <= text.size() &&
                         !(c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // After E0 a second byte below A0 would be an overlong form, and after ED one from A0
            // up would be a surrogate; neither is valid UTF-8.
            if (whole && length == 3) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
            }
            // The same for four bytes: F0 with a second byte below 90 is overlong, and F4 with one
            // from 90 up lies beyond U+10FFFF.
            if (whole && length == 4) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                whole = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
            }
            if (whole) {
                out.append(text, i, length);
                i += length;
                continue;
            }
            // Only this byte is written as a code; the next ones are judged afresh. A text ending
            // in the cut-off pair E2 82 becomes \xE2\x82.
            hex(c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

// A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the
// path is empty, which loading and saving both take as "no settings file" and report as success.
std::string PlayerConfigPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/tovalune/player.conf";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/tovalune/player.conf";
    return {};
}

// Stops at the first bad line, leaving in c the values read before it. When a key is repeated, the
// last one wins.
bool ParsePlayerConfig(const std::string& text, const std::string& path, PlayerConfig& c, std::string& error)
{
    c = PlayerConfig{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The line is quoted as it stands: escaped, so that a binary file
        // cannot write to the terminal.
        auto bad = [&](const std::string& why) {
            error = EscapeForTerminal(path + ":" + std::to_string(number) + ": " + why);
            return false;
        };
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        // The first '=' splits the line, so a value may itself contain one.
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) return bad("expected key = value, found '" + t + "'");
        std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
        long n = 0;
        double d = 0;
        int w = 0, h = 0;
        // Plain "preset" is another spelling of "window-preset"; a render does not take it.
        if (key == "preset" || key == "window-preset" || key == "render-preset") {
            if (!ParseLong(value, 0, 4, n)) return bad(key + " must be 0 to 4, not '" + value + "'");
            (key == "render-preset" ? c.renderPreset : c.windowPreset) = static_cast<int>(n);
        } else if (key == "look") {
            int look = 0;
            if (!ParseLook(value, look)) return bad("look must be proportional or classic, not '" + value + "'");
            c.look = look;
        } else if (key == "capture-device") {
            c.captureDevice = value;
        } else if (key == "window-size") {
            if (!ParseSize(value, w, h)) return bad("window-size must be WxH, 16x16 to 7680x4320, not '" + value + "'");
            c.windowWidth = w;
            c.windowHeight = h;
        } else if (key == "fullscreen") {
            if (value == "yes" || value == "true" || value == "1" || value == "on")
                c.fullscreen = true;
            else if (value == "no" || value == "false" || value == "0" || value == "off")
                c.fullscreen = false;
            else
                return bad("fullscreen must be yes or no, not '" + value + "'");
        } else if (key == "gain") {
            if (!ParseDouble(value, -60.0, 60.0, d))
                return bad("gain must be decibels, -60 to 60, not '" + value + "'");
            c.gainDb = static_cast<float>(d);
        } else if (key == "latency") {
            if (!ParseLong(value, -2000, 2000, n))
                return bad("latency must be milliseconds, -2000 to 2000, not '" + value + "'");
            c.latencyMs = static_cast<int>(n);
        } else {
            return bad(
                "unknown key '" + key +
                "' (window-preset, render-preset, look, capture-device, window-size, fullscreen, gain or latency)");
        }
    }
    return true;
}

// A missing file is not an error: the config stays at its defaults and the result is true.
bool LoadPlayerConfig(const std::string& path, PlayerConfig& config, std::string& error)
{
    config = PlayerConfig{};
    if (path.empty()) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        error = path + ": " + ErrnoText(errno);
        return false;
    }
    // Checked before opening, because opening a named pipe to read would wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // The shift binds tighter than the comparison: the limit is 1048576 bytes, and a file of
    // exactly that size is still read.
    if (st.st_size > 1 << 20) {
        error = path + ": too large for a settings file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ParsePlayerConfig(ss.str(), path, config, error);
}

// What the command line gave wins over the file. A negative preset and an empty capture device
// stand for "not given"; the other settings carry their own flags.
void ApplyPlayerConfig(const PlayerConfig& c, PlayerOptions& o)
{
    // The window's preset is the window's: a render starts in its own.
    const std::optional<int>& preset = o.Offline() ? c.renderPreset : c.windowPreset;
    if (o.preset < 0 && preset) o.preset = *preset;
    if (!o.lookGiven && c.look) o.look = *c.look;
    if (o.captureDevice.empty() && c.captureDevice) o.captureDevice = *c.captureDevice;
    if (!o.Offline() && !o.sizeGiven && c.windowWidth && c.windowHeight) {
        o.width = *c.windowWidth;
        o.height = *c.windowHeight;
        o.sizeGiven = true;
    }
    if (!o.fullscreenGiven && c.fullscreen) o.fullscreen = *c.fullscreen;
    if (!o.gainGiven && c.gainDb) o.gainDb = *c.gainDb;
    if (!o.latencyGiven && c.latencyMs) o.latencyMs = *c.latencyMs;
}

namespace {

// The file a settings path names: a link (a dotfiles checkout, say) is
// followed to the file it points at, which is the one rewritten.
bool RealSettingsFile(const std::string& path, std::string& real, std::string& error)
{
    // A path that does not exist yet is kept as it is, so that a first save can create it.
    real = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        error = path + ": a link to nothing usable (" + ErrnoText(errno) + ")";
        return false;
    }
    real = resolved;
    // With a null buffer realpath allocates the result, which the caller must free once it is
    // copied.
    std::free(resolved);
    return true;
}

}  // namespace

bool SaveWindowState(const std::string& path, int preset, int width, int height, std::string& error)
{
    if (path.empty()) return true;
    std::string real;
    if (!RealSettingsFile(path, real, error)) return false;
    struct stat old {};
    const bool exists = ::stat(real.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        error = real + ": not a regular file";
        return false;
    }
    // A file its owner cannot write is not replaced behind their back.
    if (exists && (!(old.st_mode & S_IWUSR) || (::access(real.c_str(), W_OK) != 0 && errno == EACCES))) {
        // The owner's write bit is tested as well as access(), which would let root through even
        // on a file of mode 0444.
        error = real + ": the file is read-only (left as it is)";
        return false;
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(real, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    const std::string presetLine = "window-preset = " + std::to_string(preset);
    const std::string sizeLine = "window-size = " + std::to_string(width) + "x" + std::to_string(height);
    bool presetDone = false, sizeDone = false;
    std::string text;
    // The first line of each kind is replaced in place and later duplicates are dropped. Saving
    // preset 4 over "preset = 1", "gain = 3", "window-preset = 2" gives "window-preset = 4", "gain
    // = 3", and then the size line at the end.
    for (const std::string& line : lines) {
        std::string key = KeyOf(line);
        if (key == "preset" || key == "window-preset") {
            if (!presetDone) text += presetLine + "\n";
            presetDone = true;
        } else if (key == "window-size") {
            if (!sizeDone) text += sizeLine + "\n";
            sizeDone = true;
        } else {
            text += line + "\n";
        }
    }
    if (lines.empty())
        text += "# tovalune-player settings (key = value); the window keeps window-preset and window-size.\n";
    if (!presetDone) text += presetLine + "\n";
    if (!sizeDone) text += sizeLine + "\n";
    if (!MakeFolders(FolderOf(real))) {
        error = FolderOf(real) + ": cannot make the folder";
        return false;
    }
    RemoveStaleParts(real);
    // The mode is set before any text is written, so a private file's settings are not put into a
    // file with wider permissions. The mask 07777 drops the file type bits from st_mode and keeps
    // the permissions.
    TempFile file;
    if (!file.Create(real, error)) return false;
    // The file keeps the mode its owner gave it (0600 for a private one).
    if (exists && ::fchmod(file.Fd(), old.st_mode & 07777) != 0) {
        error = real + ": cannot keep the file's mode (" + ErrnoText(errno) + ")";
        return false;
    }
    if (!file.Write(text.data(), text.size(), error)) return false;
    return file.Commit(error);
}

}  // namespace tvlplayer
