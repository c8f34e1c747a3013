/*
 * Builds the module's resources in memory, in the binary layouts Windows uses for string tables,
 * extended dialog templates and version information, and adds a registry script and a type library
 * as plain text. The builders append to a Bytes buffer and return its vector. Store keeps those
 * vectors alive beside a table of pointers into them, and TovaluneResources creates the one Store
 * on first use and hands out its table. Ids and version numbers are repeated across the pieces and
 * have to be changed together.
 */
#include "resources/Resources.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// Works out to 0x0411, the same language that opens the version string key 041104b0 further down.
constexpr WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
constexpr WORD englishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Little-endian byte writer for the binary layouts.
struct Bytes {
    std::vector<BYTE> data;
    void word(WORD v)
    {
        // Shifting instead of copying memory fixes the byte order whatever the host's: 0x1234 is
        // stored as 34 12.
        data.push_back(static_cast<BYTE>(v));
        data.push_back(static_cast<BYTE>(v >> 8));
    }
    void dword(DWORD v)
    {
        word(static_cast<WORD>(v));
        word(static_cast<WORD>(v >> 16));
    }
    void text(std::u16string_view s)  // with its NUL
    {
        for (char16_t c : s) word(c);
        word(0);
    }
    // Pads relative to the start of data, so offsets are aligned in memory only if the finished
    // buffer itself starts on a 4-byte boundary.
    void align4()
    {
        while (data.size() % 4) data.push_back(0);
    }
    // Overwrites two bytes that were already written and doesn't grow the buffer, so at + 1 must
    // be below data.size().
    void setWord(size_t at, WORD v)
    {
        data[at] = static_cast<BYTE>(v);
        data[at + 1] = static_cast<BYTE>(v >> 8);
    }
};

// ---- string table: block id / 16 + 1, 16 counted strings ----
std::vector<BYTE> stringBlock(WORD block, const std::vector<std::pair<WORD, std::u16string>>& strings)
{
    // Block 7 covers ids 96 to 111, so id 101 lands in slot 5. All 16 slots are written, since a
    // reader finds a string by skipping the counts before it; an id without text gets a zero
    // count. Ids outside the block are dropped without notice, and for a duplicate the last entry
    // wins.
    Bytes b;
    for (WORD i = 0; i < 16; ++i) {
        const WORD id = static_cast<WORD>((block - 1) * 16 + i);
        std::u16string s;
        for (const auto& [sid, text] : strings)
            if (sid == id) s = text;
        b.word(static_cast<WORD>(s.size()));
        for (char16_t c : s) b.word(c);
    }
    return b.data;
}

// ---- extended dialog template ----
struct Item {
    DWORD style;
    short x, y, cx, cy;
    DWORD id;
    WORD classAtom;
    std::u16string text;
};

// The system's predefined window classes, by atom.
constexpr WORD buttonClass = 0x0080;
constexpr WORD staticClass = 0x0082;
// DS_SHELLFONT includes DS_SETFONT, which announces the point size, weight, italic, character set
// and typeface after the title. Without that bit a reader would take those bytes for the first
// control.
constexpr DWORD dialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
constexpr DWORD defaultButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD labelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD noId = static_cast<DWORD>(-1);
// These numbers go into the template as they are, so a header that defines a style bit differently
// fails the build here.
static_assert(dialogStyle == 0x80C800C8 && defaultButtonStyle == 0x50010001 && buttonStyle == 0x50010000 &&
              labelStyle == 0x50020000);

std::vector<BYTE> propertiesDialog()
{
    const std::vector<Item> items = {
        {defaultButtonStyle, 109, 51, 50, 14, IDOK, buttonClass, u"OK"},
        {buttonStyle, 49, 51, 50, 14, IDCANCEL, buttonClass, u"Cancel"},
        {labelStyle, 8, 8, 137, 8, noId, staticClass, u"Brenvik Tovalune Visualizer"},
        {labelStyle, 31, 17, 137, 8, noId, staticClass, u"Version 1.2"},
        {labelStyle, 11, 30, 146, 8, noId, staticClass, u"Copyright (C) Brenvik. All rights reserved."},
    };
    Bytes b;
    b.word(1);       // dlgVer
    b.word(0xFFFF);  // signature
    b.dword(0);      // helpID
    b.dword(0);      // exStyle
    b.dword(dialogStyle);
    b.word(static_cast<WORD>(items.size()));
    b.word(0);  // x
    b.word(0);  // y
    b.word(170);
    b.word(75);
    b.word(0);  // no menu
    b.word(0);  // default class
    b.text(u"Brenvik Properties");
    b.word(8);            // point size
    b.word(0);            // weight
    b.data.push_back(0);  // italic
    b.data.push_back(0);  // character set
    b.text(u"MS Shell Dlg");
    for (const Item& it : items) {
        // Each control has to start on a 4-byte boundary, and the variable-length texts before it
        // can end off one.
        b.align4();
        b.dword(0);  // helpID
        b.dword(0);  // exStyle
        b.dword(it.style);
        b.word(static_cast<WORD>(it.x));
        b.word(static_cast<WORD>(it.y));
        b.word(static_cast<WORD>(it.cx));
        b.word(static_cast<WORD>(it.cy));
        b.dword(it.id);
        // 0xFFFF says that a class atom follows; any other nonzero word would be read as the first
        // character of a class name.
        b.word(0xFFFF);
        b.word(it.classAtom);
        b.text(it.text);
        b.word(0);  // no creation data
    }
    return b.data;
}

// ---- version information ----
struct VersionNode {
    std::u16string key;
    WORD type;  // 1 text, 0 binary
    std::vector<BYTE> value;
    WORD valueLength;  // characters for text, bytes for binary
    std::vector<VersionNode> children;
};

// Writes a node and its subtree depth first, with the length filled in once the end is known.
// Padding before the node is left out of its own length but counts in its parent's. CompanyName
// with the value Brenvik takes 6 header bytes, 24 for the key, 2 of padding and 16 for the value,
// so its length is 48.
void writeNode(Bytes& b, const VersionNode& n)
{
    b.align4();
    const size_t start = b.data.size();
    b.word(0);  // wLength, set below
    b.word(n.valueLength);
    b.word(n.type);
    b.text(n.key);
    b.align4();
    b.data.insert(b.data.end(), n.value.begin(), n.value.end());
    for (const VersionNode& c : n.children) writeNode(b, c);
    b.setWord(start, static_cast<WORD>(b.data.size() - start));
}

VersionNode textEntry(std::u16string key, std::u16string value)
{
    Bytes v;
    v.text(value);
    // The length counts characters including the NUL, so Brenvik gives 8 although the value holds
    // 16 bytes.
    return VersionNode{std::move(key), 1, v.data, static_cast<WORD>(value.size() + 1), {}};
}

std::vector<BYTE> versionInfo()
{
    Bytes fixed;
    fixed.dword(0xFEEF04BD);  // signature
    fixed.dword(0x00010000);  // structure version
    // Each part takes 16 bits, high part first, so this and the next value make 1.2.0.1. The
    // FileVersion and ProductVersion texts below repeat it by hand.
    fixed.dword(0x00010002);  // file version 1.2
    fixed.dword(0x00000001);  //              .0.1
    fixed.dword(0x00010002);  // product version
    fixed.dword(0x00000001);
    fixed.dword(0x3F);        // flags mask
    fixed.dword(0);           // flags
    fixed.dword(0x00040004);  // NT, 32-bit Windows
    fixed.dword(2);           // a DLL
    fixed.dword(0);
    fixed.dword(0);  // date
    fixed.dword(0);
    VersionNode strings{
        u"041104b0",
        1,
        {},
        0,
        {textEntry(u"CompanyName", u"Brenvik"), textEntry(u"FileDescription", u"WindowMediaPlayer Visualizer"),
         textEntry(u"FileVersion", u"1, 2, 0, 1"), textEntry(u"InternalName", u"Brenvik"),
         textEntry(u"LegalCopyright", u"Copyright (C) Brenvik. All rights reserved."),
         textEntry(u"OriginalFilename", u"Tovalune_Download.dll"),
         textEntry(u"ProductName", u"Brenvik Tovalune Visualizer"), textEntry(u"ProductVersion", u"1, 2, 0, 1")}};
    Bytes translation;
    translation.word(japanese);
    // 1200 is 0x04B0, the code page for UTF-16. Readers join this pair into the key 041104b0 to
    // find the string table, so the two must agree.
    translation.word(1200);
    VersionNode root{
        u"VS_VERSION_INFO",
        0,
        fixed.data,
        static_cast<WORD>(fixed.data.size()),
        {VersionNode{u"StringFileInfo", 1, {}, 0, {strings}},
         VersionNode{u"VarFileInfo", 1, {}, 0, {VersionNode{u"Translation", 0, translation.data, 4, {}}}}}};
    Bytes b;
    writeNode(b, root);
    return b.data;
}

// Registry script: %MODULE% is replaced by the module's path, single quotes
// inside quoted strings are doubled.
constexpr std::string_view registryScript = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5} = s 'Tovalune_Download Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5}'
		}
	}
}
HKLM
{
	NoRemove SOFTWARE
	{
		NoRemove Microsoft
		{
			NoRemove MediaPlayer
			{
				NoRemove Objects
				{
					NoRemove Effects
					{
						ForceRemove Tovalune_Download
						{
							Properties
							{
								val classid = s '{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}'
								val name = s 'res://Tovalune_Download.dll/RT_STRING/#101'
								val description = s 'res://Tovalune_Download.dll/RT_STRING/#105'
							}
						}
					}
				}
			}
		}
	}
}
)";

// Type library in the platform's text form (see platform/oleauto.h).
constexpr std::string_view typeLibrary = R"(TVLTYPELIB 1
library {5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5} 1.0 0 TOVALUNE_DOWNLOADLib "Tovalune_Download 1.0 Type Library"
importlib stdole2.tlb
interface {5E0B2C62-8A4F-4C3D-9B71-2F6A13D840C5} ITovalune_Download IDispatch dual,oleautomation "ITovalune_Download Interface"
 propget 1 foregroundColor "property foregroundColor" out,retval:BSTR*:pVal
 propput 1 foregroundColor "property foregroundColor" in:BSTR:newVal
coclass {5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5} Tovalune_Download creatable "Tovalune_Download Class"
 implements ITovalune_Download default
)";

// Members are initialized in the order they are declared, so the vectors must stay above table,
// which takes their addresses and sizes. A copied Store would still point into the vectors of the
// first one, so it has to be built in place and left there.
struct Store {
    // Japanese is the module's own language and the fallback for any UI
    // language without a table of its own, so it comes first.
    std::vector<BYTE> strings = stringBlock(
        7, {
               {IDS_PROJNAME, u"Tovalune_Download"},
               {IDS_TOVALUNE_TITLE, u"Tovaluneビジュアライザ"},
               {IDS_PRESET_MEDIUM, u"エフェクト[中]"},
               {IDS_PRESET_SMALL, u"エフェクト[小](低負荷)"},
               {IDS_PRESET_LARGE, u"エフェクト[大](高負荷)"},
               {IDS_TOVALUNE_DESCRIPTION, u"Brenvik製のWindows Media Player用ビジュアライザプラグインです。"},
               {IDS_PRESET_MINIMUM, u"エフェクト[最小](低負荷/写り込み無し)"},
               {IDS_PRESET_LARGE_HIGHRES, u"エフェクト[大]/解像度[高](超高負荷)"},
           });
    std::vector<BYTE> englishStrings =
        stringBlock(7, {
                           {IDS_PROJNAME, u"Tovalune_Download"},
                           {IDS_TOVALUNE_TITLE, u"Tovalune Visualizer"},
                           {IDS_PRESET_MEDIUM, u"Effects [Medium]"},
                           {IDS_PRESET_SMALL, u"Effects [Small] (Low Load)"},
                           {IDS_PRESET_LARGE, u"Effects [Large] (High Load)"},
                           {IDS_TOVALUNE_DESCRIPTION, u"A visualizer plug-in for Windows Media Player by Brenvik."},
                           {IDS_PRESET_MINIMUM, u"Effects [Minimum] (Low Load/No Reflections)"},
                           {IDS_PRESET_LARGE_HIGHRES, u"Effects [Large]/Resolution [High] (Very High Load)"},
                       });
    std::vector<BYTE> dialog = propertiesDialog();
    std::vector<BYTE> version = versionInfo();
    // The name 7 must match the block number given to stringBlock; the two string entries differ
    // only in language. The text entries are sized without a terminating NUL, so readers must go
    // by the size. A new entry needs a larger bound, and a bound that is too large would leave
    // zeroed entries that TovaluneResources still counts.
    PLATFORM_RESOURCE table[6] = {
        {RT_STRING, MAKEINTRESOURCEA(7), japanese, strings.data(), static_cast<DWORD>(strings.size())},
        {RT_STRING, MAKEINTRESOURCEA(7), englishUs, englishStrings.data(), static_cast<DWORD>(englishStrings.size())},
        {RT_DIALOG, MAKEINTRESOURCEA(IDD_TOVALUNE_PROPERTIES), englishUs, dialog.data(),
         static_cast<DWORD>(dialog.size())},
        {"REGISTRY", MAKEINTRESOURCEA(IDR_TOVALUNE_DOWNLOAD), japanese, registryScript.data(),
         static_cast<DWORD>(registryScript.size())},
        {"TYPELIB", MAKEINTRESOURCEA(IDR_TYPELIB), japanese, typeLibrary.data(),
         static_cast<DWORD>(typeLibrary.size())},
        {RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO), japanese, version.data(), static_cast<DWORD>(version.size())},
    };
};

}  // namespace

const PLATFORM_RESOURCE* TovaluneResources(UINT* count)
{
    // Built on the first call, with concurrent first callers waiting for it. The table and its
    // data belong to this static object, so callers must not free them, and later calls return the
    // same pointer.
    static const Store store;
    if (count) *count = static_cast<UINT>(std::size(store.table));
    return store.table;
}
