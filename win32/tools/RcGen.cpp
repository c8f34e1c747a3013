// Writes the module's resources as windres input, from the same tables the
// module carries on our own platform (resources/Resources.cpp): string
// tables, the property dialog and the version information as resource
// statements, the registry script as a file. Each language of a table stays
// its own block, so a table added there shows up here without a change.
//   tovalune-rcgen OUTDIR   -> OUTDIR/Tovalune_Download.rc.inc, OUTDIR/Tovalune_Download.rgs
// and OUTDIR/resources.expect: every resource's bytes as the module on our
// platform has them (type, name, language, size, data; little-endian), which
// the Windows test host compares with what windres made of the statements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "resources/Resources.h"

namespace {

struct Reader {
    const BYTE* data;
    size_t size;
    size_t at = 0;
    bool ok = true;
    WORD word()
    {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        WORD v = static_cast<WORD>(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    DWORD dword()
    {
        DWORD lo = word();
        return lo | static_cast<DWORD>(word()) << 16;
    }
    BYTE byte()
    {
        if (at >= size) {
            ok = false;
            return 0;
        }
        return data[at++];
    }
    std::u16string text()  // NUL-terminated
    {
        std::u16string s;
        for (WORD c = word(); ok && c != 0; c = word()) s.push_back(static_cast<char16_t>(c));
        return s;
    }
    void align4()
    {
        while (at % 4) ++at;
    }
};

// A wide string literal for windres: printable ASCII as it is, everything
// else as a four-digit escape (windres reads at most four digits).
std::string WideLiteral(std::u16string_view s)
{
    std::string out = "L\"";
    for (char16_t c : s) {
        if (c == u'"')
            out += "\"\"";
        else if (c == u'\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\"";
}

std::string Hex(DWORD v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

std::string Language(WORD language)
{
    return "LANGUAGE " + std::to_string(language & 0x3FF) + ", " + std::to_string(language >> 10) + "\n";
}

bool StringTable(std::string& rc, WORD block, WORD language, Reader r)
{
    rc += Language(language) + "STRINGTABLE\nBEGIN\n";
    for (WORD i = 0; i < 16; ++i) {
        WORD length = r.word();
        std::u16string s;
        for (WORD k = 0; k < length; ++k) s.push_back(static_cast<char16_t>(r.word()));
        if (!r.ok) return false;
        if (length) rc += "  " + std::to_string((block - 1) * 16 + i) + ", " + WideLiteral(s) + "\n";
    }
    rc += "END\n\n";
    return r.at == r.size;
}

bool Dialog(std::string& rc, WORD id, WORD language, Reader r)
{
    if (r.word() != 1 || r.word() != 0xFFFF) return false;  // an extended template
    DWORD helpId = r.dword();
    DWORD exStyle = r.dword();
    DWORD style = r.dword();
    WORD count = r.word();
    short x = static_cast<short>(r.word()), y = static_cast<short>(r.word());
    short cx = static_cast<short>(r.word()), cy = static_cast<short>(r.word());
    if (r.word() != 0 || r.word() != 0) return false;  // no menu, default class
    std::u16string caption = r.text();
    WORD points = r.word();
    WORD weight = r.word();
    BYTE italic = r.byte();
    BYTE charset = r.byte();
    std::u16string face = r.text();
    rc += Language(language);
    rc += std::to_string(id) + " DIALOGEX " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(cx) +
          ", " + std::to_string(cy) + ", " + std::to_string(helpId) + "\n";
    rc += "STYLE " + Hex(style) + "\nEXSTYLE " + Hex(exStyle) + "\nCAPTION " + WideLiteral(caption) + "\n";
    rc += "FONT " + std::to_string(points) + ", " + WideLiteral(face) + ", " + std::to_string(weight) + ", " +
          std::to_string(italic) + ", " + std::to_string(charset) + "\nBEGIN\n";
    for (WORD i = 0; i < count; ++i) {
        r.align4();
        DWORD itemHelp = r.dword();
        DWORD itemEx = r.dword();
        DWORD itemStyle = r.dword();
        short ix = static_cast<short>(r.word()), iy = static_cast<short>(r.word());
        short icx = static_cast<short>(r.word()), icy = static_cast<short>(r.word());
        LONG itemId = static_cast<LONG>(r.dword());
        if (r.word() != 0xFFFF) return false;  // classes by atom only
        WORD atom = r.word();
        std::u16string text = r.text();
        if (r.word() != 0) return false;                                // no creation data
        if ((atom != 0x0080 && atom != 0x0082) || !r.ok) return false;  // buttons and statics only
        // The class by its atom, as the table has it: a class name would be
        // kept as text. The test host compares the bytes windres made.
        rc += "  CONTROL " + WideLiteral(text) + ", " + std::to_string(itemId) + ", " + std::to_string(atom) + ", " +
              Hex(itemStyle) + ", " + std::to_string(ix) + ", " + std::to_string(iy) + ", " + std::to_string(icx) +
              ", " + std::to_string(icy) + ", " + Hex(itemEx) + ", " + std::to_string(itemHelp) + "\n";
    }
    rc += "END\n\n";
    return r.ok;
}

// One node of the version tree; `depth` 0 is VS_VERSION_INFO.
bool VersionNode(std::string& rc, Reader& r, int depth, const std::string& indent)
{
    r.align4();
    const size_t start = r.at;
    WORD length = r.word();
    WORD valueLength = r.word();
    WORD type = r.word();
    std::u16string key = r.text();
    r.align4();
    const size_t end = start + length;
    if (!r.ok || length < 6 || end > r.size) return false;
    if (depth == 0) {
        if (key != u"VS_VERSION_INFO" || valueLength != 52 || r.dword() != 0xFEEF04BD) return false;
        r.dword();  // structure version
        DWORD fileHi = r.dword(), fileLo = r.dword(), productHi = r.dword(), productLo = r.dword();
        DWORD mask = r.dword(), flags = r.dword(), os = r.dword(), fileType = r.dword(), subtype = r.dword();
        r.dword();
        r.dword();  // date
        auto quad = [](DWORD hi, DWORD lo) {
            return std::to_string(hi >> 16) + ", " + std::to_string(hi & 0xFFFF) + ", " + std::to_string(lo >> 16) +
                   ", " + std::to_string(lo & 0xFFFF);
        };
        rc += "1 VERSIONINFO\nFILEVERSION " + quad(fileHi, fileLo) + "\nPRODUCTVERSION " + quad(productHi, productLo) +
              "\nFILEFLAGSMASK " + Hex(mask) + "\nFILEFLAGS " + Hex(flags) + "\nFILEOS " + Hex(os) + "\nFILETYPE " +
              Hex(fileType) + "\nFILESUBTYPE " + Hex(subtype) + "\nBEGIN\n";
        while (r.ok && (r.align4(), r.at) < end)
            if (!VersionNode(rc, r, 1, "  ")) return false;
        rc += "END\n\n";
        return r.ok;
    }
    std::string name = WideLiteral(key).substr(1);  // narrow literal for block and value names
    if (key == u"StringFileInfo" || key == u"VarFileInfo" || (depth == 2 && valueLength == 0 && type == 1)) {
        rc += indent + "BLOCK " + name + "\n" + indent + "BEGIN\n";
        while (r.ok && (r.align4(), r.at) < end)
            if (!VersionNode(rc, r, depth + 1, indent + "  ")) return false;
        rc += indent + "END\n";
        return r.ok;
    }
    rc += indent + "VALUE " + name + ", ";
    if (type == 1) {
        std::u16string value;
        for (WORD i = 0; i < valueLength; ++i) value.push_back(static_cast<char16_t>(r.word()));
        while (!value.empty() && value.back() == 0) value.pop_back();
        rc += WideLiteral(value) + "\n";
    } else {
        // Binary values are the translation pairs: language, code page.
        for (WORD i = 0; i + 4 <= valueLength; i += 4) {
            WORD lang = r.word(), page = r.word();
            rc += (i ? ", " : "") + Hex(lang).substr(0, 2) + Hex(lang).substr(6) + ", " + std::to_string(page);
        }
        rc += "\n";
    }
    r.at = end;
    return r.ok;
}

bool Version(std::string& rc, WORD language, Reader r)
{
    rc += Language(language);
    return VersionNode(rc, r, 0, "");
}

// Written under a temporary name beside the target and renamed into place.
bool WriteFile(const std::string& path, std::string_view content)
{
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        std::fprintf(stderr, "tovalune-rcgen: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "tovalune-rcgen: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (fchmod(fd, 0644) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "tovalune-rcgen: cannot finish %s: %s\n", path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovalune-rcgen OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    UINT count = 0;
    const PLATFORM_RESOURCE* table = TovaluneResources(&count);
    std::string rc = "// Generated by tovalune-rcgen from resources/Resources.cpp; do not edit.\n\n";
    std::string script;
    std::string expect;
    auto put16 = [&expect](unsigned v) {
        expect.push_back(static_cast<char>(v & 0xFF));
        expect.push_back(static_cast<char>(v >> 8 & 0xFF));
    };
    for (UINT i = 0; i < count; ++i) {
        const PLATFORM_RESOURCE& res = table[i];
        Reader r{static_cast<const BYTE*>(res.data), res.size};
        const WORD name = IS_INTRESOURCE(res.name) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(res.name)) : 0;
        bool ok = true;
        if (res.type == RT_STRING)
            ok = StringTable(rc, name, res.language, r);
        else if (res.type == RT_DIALOG)
            ok = Dialog(rc, name, res.language, r);
        else if (res.type == RT_VERSION)
            ok = Version(rc, res.language, r);
        else if (!IS_INTRESOURCE(res.type) && std::string_view(res.type) == "REGISTRY") {
            script.assign(static_cast<const char*>(res.data), res.size);
            rc += Language(res.language) + std::to_string(name) + " REGISTRY \"Tovalune_Download.rgs\"\n\n";
        }
        // The type library comes from the IDL file (widl), not from here.
        if (ok && IS_INTRESOURCE(res.type)) {
            put16(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(res.type)));
            put16(name);
            put16(res.language);
            put16(res.size & 0xFFFF);
            put16(res.size >> 16);
            expect.append(static_cast<const char*>(res.data), res.size);
        }
        if (!ok) {
            std::fprintf(stderr, "tovalune-rcgen: resource %u of type %u cannot be read\n", name,
                         IS_INTRESOURCE(res.type) ? static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(res.type)) : 0);
            return 1;
        }
    }
    if (script.empty()) {
        std::fprintf(stderr, "tovalune-rcgen: the table has no registry script\n");
        return 1;
    }
    if (!WriteFile(dir + "/Tovalune_Download.rgs", script)) return 1;
    if (!WriteFile(dir + "/Tovalune_Download.rc.inc", rc)) return 1;
    if (!WriteFile(dir + "/resources.expect", expect)) return 1;
    return 0;
}
