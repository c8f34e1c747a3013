/*
 * Loads type libraries written as text, either from a file of their own or from a TYPELIB resource
 * in a module, and serves them through ITypeLib and ITypeInfo. parseLibrary turns the text into a
 * Library, which a TypeLib owns and does not change afterwards; a TypeInfo is an index into it and
 * holds a reference on its TypeLib. Invoke uses the parsed signatures to check a VARIANT call and
 * make it through the object's vtable. The registry functions record where a library's file lies,
 * so that LoadRegTypeLib can find the path again and pass it to LoadTypeLib.
 */
#include "services.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::foldCase;
using platform::guidText;
using platform::parseGuid;
using platform::toUtf16;
using platform::toUtf8;

// TypeLib and TypeInfo objects now alive, for PlatformLiveTypeObjectCount: one library with two
// type infos out counts 3.
std::atomic<LONG> liveTypeObjects{0};

// ---- the parsed library ----

struct Param {
    std::u16string name;
    VARTYPE vt = VT_EMPTY;
    // True when the argument is an address to read or write through; for interfaces it stays
    // false, see parseType.
    bool pointer = false;
    USHORT flags = PARAMFLAG_NONE;
};

// A method or one accessor of a property. A getter and a setter are two Members that may share an
// id, which is why Invoke also looks at kind.
struct Member {
    MEMBERID id = 0;
    INVOKEKIND kind = INVOKE_FUNC;
    std::u16string name, help;
    std::vector<Param> params;
    // Index into the vtable, not a byte offset; GetFuncDesc multiplies it by the pointer size.
    SHORT slot = 0;  // vtable slot
};

// An interface that a coclass implements, by name; its index is looked up when
// GetRefTypeOfImplType is asked.
struct Impl {
    std::u16string name;
    INT flags = 0;
};

// An interface or a coclass. Interfaces fill members, base and baseSlots; coclasses fill impls and
// leave those at their defaults.
struct TypeDef {
    TYPEKIND kind = TKIND_INTERFACE;
    GUID guid{};
    std::u16string name, help, base;
    WORD flags = 0;
    std::vector<Member> members;
    std::vector<Impl> impls;
    // Vtable slots taken before the first own member: 3 for IUnknown, 7 for IDispatch.
    WORD baseSlots = 0;
};

// Types keep the order of the text, and their positions serve as type info indexes and as HREFTYPE
// values.
struct Library {
    GUID guid{};
    WORD major = 0, minor = 0;
    LCID lcid = 0;
    std::u16string name, help;
    std::vector<TypeDef> types;
};

// Splits a line into words; "quoted text" is one word (without quotes).
bool words(const std::string& line, std::vector<std::string>& out)
{
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            // A quoted word may be empty, so "" keeps its place in the word count that
            // parseLibrary checks. There is no escape for a quote inside, and a missing end quote
            // fails the line.
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// Reads a type such as LONG*, which gives VT_I4 with pointer set. One star is taken off; what
// remains must match the table exactly, upper and lower case included.
bool parseType(std::string text, Param& p)
{
    p.pointer = !text.empty() && text.back() == '*';
    if (p.pointer) text.pop_back();
    static const std::pair<const char*, VARTYPE> names[] = {
        {"BSTR", VT_BSTR},
        {"LONG", VT_I4},
        {"INT", VT_INT},
        {"ULONG", VT_UI4},
        {"UINT", VT_UINT},
        {"SHORT", VT_I2},
        {"USHORT", VT_UI2},
        {"BYTE", VT_UI1},
        {"BOOL", VT_BOOL},
        {"VARIANT_BOOL", VT_BOOL},
        {"IDispatch", VT_DISPATCH},
        {"IUnknown", VT_UNKNOWN},
        {"VARIANT", VT_VARIANT},
        {"OLE_COLOR", VT_UI4},
        {"HRESULT", VT_HRESULT},
    };
    for (const auto& [name, vt] : names)
        if (text == name) {
            p.vt = vt;
            // Interfaces are pointers already: "IDispatch*" is the value.
            if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
                // A bare IDispatch is refused; IDispatch* ends as VT_DISPATCH with pointer false.
                if (!p.pointer) return false;
                p.pointer = false;
            }
            return true;
        }
    return false;
}

// Reads flags:type:name. For out,retval:LONG*:value the flags are FOUT and FRETVAL, the type is
// VT_I4 with pointer set and the name is value. A lone - stands for no flags.
bool parseParam(const std::string& word, Param& p)
{
    const size_t a = word.find(':');
    const size_t b = a == std::string::npos ? a : word.find(':', a + 1);
    if (b == std::string::npos) return false;
    std::stringstream flags(word.substr(0, a));
    std::string flag;
    while (std::getline(flags, flag, ',')) {
        if (flag == "in")
            p.flags |= PARAMFLAG_FIN;
        else if (flag == "out")
            p.flags |= PARAMFLAG_FOUT;
        else if (flag == "retval")
            p.flags |= PARAMFLAG_FRETVAL;
        else if (flag != "-")
            return false;
    }
    p.name = toUtf16(word.substr(b + 1));
    if (!parseType(word.substr(a + 1, b - a - 1), p) || p.name.empty()) return false;
    // A return value is written through a pointer.
    return !(p.flags & PARAMFLAG_FRETVAL) || p.pointer;
}

// Parses the text in one pass: unindented lines start the library or a type, indented lines add to
// the latest type. A line it cannot read fails the whole library, and the caller then discards
// what lib holds so far.
bool parseLibrary(const std::string& text, Library& lib)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind("TVLTYPELIB 1", 0) != 0) return false;
    bool haveLibrary = false;
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") continue;
        const bool indented = line[0] == ' ' || line[0] == '\t';
        std::vector<std::string> w;
        if (!words(line, w)) return false;
        if (w.empty()) continue;
        if (!indented) {
            // A second library line fits no branch and fails the parse. Major and minor are
            // decimal here, while the registry functions write them in hexadecimal.
            if (w[0] == "library" && w.size() == 6 && !haveLibrary) {
                unsigned major = 0, minor = 0, lcid = 0;
                if (!parseGuid(w[1], lib.guid) || std::sscanf(w[2].c_str(), "%u.%u", &major, &minor) != 2 ||
                    std::sscanf(w[3].c_str(), "%u", &lcid) != 1 || major > 0xFFFF || minor > 0xFFFF)
                    return false;
                lib.major = static_cast<WORD>(major);
                lib.minor = static_cast<WORD>(minor);
                lib.lcid = lcid;
                lib.name = toUtf16(w[4]);
                lib.help = toUtf16(w[5]);
                haveLibrary = true;
            } else if (w[0] == "importlib" && w.size() == 2) {
                // stdole's IDispatch and IUnknown are known without it.
            } else if (w[0] == "interface" && w.size() == 6) {
                TypeDef t;
                if (!parseGuid(w[1], t.guid)) return false;
                t.name = toUtf16(w[2]);
                t.base = toUtf16(w[3]);
                t.help = toUtf16(w[5]);
                // IUnknown has 3 methods and IDispatch adds 4. Other bases are refused, since the
                // slot of the first own member would be unknown.
                if (w[3] == "IDispatch")
                    t.baseSlots = 7;
                else if (w[3] == "IUnknown")
                    t.baseSlots = 3;
                else
                    return false;
                std::stringstream flags(w[4]);
                std::string flag;
                while (std::getline(flags, flag, ',')) {
                    if (flag == "dual")
                        t.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION;
                    else if (flag == "oleautomation")
                        t.flags |= TYPEFLAG_FOLEAUTOMATION;
                    else if (flag != "-")
                        return false;
                }
                // Dual interfaces report as TKIND_DISPATCH, though Invoke still calls their
                // members through the vtable.
                t.kind = (t.flags & TYPEFLAG_FDUAL) ? TKIND_DISPATCH : TKIND_INTERFACE;
                lib.types.push_back(std::move(t));
            } else if (w[0] == "coclass" && w.size() == 5) {
                TypeDef t;
                t.kind = TKIND_COCLASS;
                if (!parseGuid(w[1], t.guid)) return false;
                t.name = toUtf16(w[2]);
                t.help = toUtf16(w[4]);
                if (w[3] == "creatable")
                    t.flags = TYPEFLAG_FCANCREATE;
                else if (w[3] != "-")
                    return false;
                lib.types.push_back(std::move(t));
            } else {
                return false;
            }
            continue;
        }
        // The line belongs to the type declared last, so a member line before the first type
        // fails.
        if (lib.types.empty()) return false;
        TypeDef& t = lib.types.back();
        if (t.kind == TKIND_COCLASS) {
            // The interface's name is checked only at the end, so the interface may be declared
            // further down than the coclass.
            if (w[0] != "implements" || w.size() != 3 || (w[2] != "default" && w[2] != "-")) return false;
            t.impls.push_back(Impl{toUtf16(w[1]), w[2] == "default" ? IMPLTYPEFLAG_FDEFAULT : 0});
            continue;
        }
        if (w.size() < 4) return false;
        Member m;
        if (w[0] == "method")
            m.kind = INVOKE_FUNC;
        else if (w[0] == "propget")
            m.kind = INVOKE_PROPERTYGET;
        else if (w[0] == "propput")
            m.kind = INVOKE_PROPERTYPUT;
        else if (w[0] == "propputref")
            m.kind = INVOKE_PROPERTYPUTREF;
        else
            return false;
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0; left-over characters
        // fail the line.
        const long id = std::strtol(w[1].c_str(), &end, 0);
        if (!end || *end) return false;
        m.id = static_cast<MEMBERID>(id);
        m.name = toUtf16(w[2]);
        m.help = toUtf16(w[3]);
        for (size_t i = 4; i < w.size(); ++i) {
            Param p;
            if (!parseParam(w[i], p)) return false;
            m.params.push_back(std::move(p));
        }
        // At most five arguments travel in registers; that is all we call.
        if (m.params.size() > 5) return false;
        // Slots follow the order of the lines: the third member of an interface based on IDispatch
        // gets 7 + 2 = 9. Reordering or leaving out a line would send calls to the wrong function.
        m.slot = static_cast<SHORT>(t.baseSlots + t.members.size());
        t.members.push_back(std::move(m));
    }
    if (!haveLibrary) return false;
    // Every implemented interface must be in the library.
    for (const TypeDef& t : lib.types)
        for (const Impl& i : t.impls) {
            bool found = false;
            for (const TypeDef& u : lib.types) found = found || (u.kind != TKIND_COCLASS && u.name == i.name);
            if (!found) return false;
        }
    return true;
}

BSTR bstrOf(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// ---- COM objects ----

class TypeLib;

// Describes one type of a library by its index. It keeps a reference on the TypeLib, so the data
// behind type() stays valid even after the caller has released the library.
class TypeInfo final : public ITypeInfo {
  public:
    TypeInfo(TypeLib* lib, UINT index);
    ~TypeInfo();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *out = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** out) override
    {
        if (out) *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* out) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override
    {
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* out) override
    {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    // Frees both allocations of GetFuncDesc; the parameter array may be null.
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override
    {
        if (desc) {
            delete[] desc->lprgelemdescParam;
            delete desc;
        }
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { delete desc; }

  private:
    static constexpr HRESULT TYPE_E_BADMODULEKIND = static_cast<HRESULT>(0x800288BD);
    const TypeDef& type() const;
    // Starts at 1: that reference belongs to whoever asked for the object.
    std::atomic<ULONG> refs{1};
    TypeLib* lib;
    UINT index;
};

// Owns the parsed library and hands out TypeInfo objects, a new one for each request. It keeps no
// list of them, so references run one way, from type info to library, and no cycle arises.
class TypeLib final : public ITypeLib {
  public:
    explicit TypeLib(std::unique_ptr<Library> l) : library(std::move(l)) { ++liveTypeObjects; }
    ~TypeLib() { --liveTypeObjects; }
    const Library& lib() const { return *library; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *out = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs;
        if (n == 0) delete this;
        return n;
    }
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(library->types.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index >= library->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = new TypeInfo(this, index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* out) override
    {
        if (!out) return E_INVALIDARG;
        if (index >= library->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = library->types[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        for (UINT i = 0; i < library->types.size(); ++i)
            if (library->types[i].guid == guid) return GetTypeInfo(i, out);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = new TLIBATTR{library->guid,  library->lcid,  SYS_WIN32,
                            library->major, library->minor, LIBFLAG_FHASDISKIMAGE};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                               BSTR* helpFile) override
    {
        // A negative index means the library itself; RegisterTypeLib passes -1.
        const std::u16string* n = &library->name;
        const std::u16string* d = &library->help;
        if (index >= 0) {
            if (static_cast<size_t>(index) >= library->types.size()) return TYPE_E_ELEMENTNOTFOUND;
            n = &library->types[static_cast<size_t>(index)].name;
            d = &library->types[static_cast<size_t>(index)].help;
        }
        if (name) *name = bstrOf(*n);
        if (doc) *doc = bstrOf(*d);
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }
    // Ignores case and looks at type and member names, not at parameter names. The caller's
    // spelling is left as it is.
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override
    {
        if (!name || !found) return E_INVALIDARG;
        const std::u16string wanted = foldCase(std::u16string(name));
        *found = FALSE;
        for (const TypeDef& t : library->types) {
            if (foldCase(t.name) == wanted) *found = TRUE;
            for (const Member& m : t.members)
                if (foldCase(m.name) == wanted) *found = TRUE;
        }
        return S_OK;
    }
    // On entry count is the room in infos and ids, on return the number filled. A type gives at
    // most one hit; its own name beats its members and yields MEMBERID_NIL. The caller releases
    // the infos received.
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) override
    {
        if (!name || !infos || !ids || !count) return E_INVALIDARG;
        const std::u16string wanted = foldCase(std::u16string(name));
        USHORT found = 0;
        for (UINT i = 0; i < library->types.size() && found < *count; ++i) {
            const TypeDef& t = library->types[i];
            MEMBERID id = MEMBERID_NIL;
            bool hit = foldCase(t.name) == wanted;
            for (const Member& m : t.members)
                if (!hit && foldCase(m.name) == wanted) {
                    hit = true;
                    id = m.id;
                }
            if (hit) {
                GetTypeInfo(i, &infos[found]);
                ids[found] = id;
                ++found;
            }
        }
        *count = found;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  private:
    std::atomic<ULONG> refs{1};
    std::unique_ptr<Library> library;
};

TypeInfo::TypeInfo(TypeLib* l, UINT i) : lib(l), index(i)
{
    lib->AddRef();
    ++liveTypeObjects;
}

TypeInfo::~TypeInfo()
{
    // This may delete the library, so nothing of it may be used afterwards; the counter is a
    // global.
    lib->Release();
    --liveTypeObjects;
}

// The reference stays good for the life of this object, as the vector does not change after
// parsing.
const TypeDef& TypeInfo::type() const { return lib->lib().types[index]; }

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** out)
{
    if (!out) return E_INVALIDARG;
    const TypeDef& t = type();
    auto* a = new TYPEATTR{};
    a->guid = t.guid;
    a->lcid = lib->lib().lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->cbSizeInstance = sizeof(void*);
    a->typekind = t.kind;
    a->cFuncs = static_cast<WORD>(t.members.size());
    a->cImplTypes = static_cast<WORD>(t.kind == TKIND_COCLASS ? t.impls.size() : 1);
    // In bytes: two members on IDispatch give (7 + 2) * 8 = 72 with 8-byte pointers. A coclass has
    // neither and gives 0.
    a->cbSizeVft = static_cast<WORD>((t.baseSlots + t.members.size()) * sizeof(void*));
    a->cbAlignment = alignof(void*);
    a->wTypeFlags = t.flags;
    a->wMajorVerNum = lib->lib().major;
    a->wMinorVerNum = lib->lib().minor;
    *out = a;
    return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT i, FUNCDESC** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const TypeDef& t = type();
    if (i >= t.members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Member& m = t.members[i];
    auto* d = new FUNCDESC{};
    d->memid = m.id;
    d->funckind = FUNC_PUREVIRTUAL;
    d->invkind = m.kind;
    d->callconv = CC_STDCALL;
    d->cParams = static_cast<SHORT>(m.params.size());
    // Byte offset of the slot: 7 becomes 56 with 8-byte pointers.
    d->oVft = static_cast<SHORT>(m.slot * static_cast<SHORT>(sizeof(void*)));
    d->elemdescFunc.tdesc.vt = VT_HRESULT;
    if (!m.params.empty()) {
        d->lprgelemdescParam = new ELEMDESC[m.params.size()]{};
        for (size_t p = 0; p < m.params.size(); ++p) {
            // A pointer parameter is described by its pointee's type tag.
            d->lprgelemdescParam[p].tdesc.vt = m.params[p].pointer ? static_cast<VARTYPE>(VT_PTR) : m.params[p].vt;
            d->lprgelemdescParam[p].paramdesc.wParamFlags = m.params[p].flags;
        }
    }
    *out = d;
    return S_OK;
}

// Gives the member's name, then its parameters' names in order, as far as maxNames reaches. When
// accessors share an id, the first one declared answers.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count)
{
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    for (const Member& m : type().members) {
        if (m.id != memid) continue;
        if (maxNames > 0) names[(*count)++] = bstrOf(m.name);
        for (const Param& p : m.params)
            if (*count < maxNames) names[(*count)++] = bstrOf(p.name);
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

// Reference handles: the library index of the implemented type.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT i, HREFTYPE* out)
{
    if (!out) return E_INVALIDARG;
    const TypeDef& t = type();
    if (t.kind != TKIND_COCLASS) {
        // Dual interfaces: -1 is the interface's own vtable side.
        if (i == 0xFFFFFFFFu && (t.flags & TYPEFLAG_FDUAL)) {
            *out = index;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (i >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    // Turns the name into a library index. parseLibrary has checked that an interface of that name
    // exists, so the search succeeds.
    const auto& types = lib->lib().types;
    for (UINT k = 0; k < types.size(); ++k)
        if (types[k].kind != TKIND_COCLASS && types[k].name == t.impls[i].name) {
            *out = k;
            return S_OK;
        }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT i, INT* out)
{
    if (!out) return E_INVALIDARG;
    const TypeDef& t = type();
    if (t.kind != TKIND_COCLASS || i >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = t.impls[i].flags;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out)
{
    if (!out) return E_INVALIDARG;
    // The handle is the library index, so the lookup is GetTypeInfo's, including its range check.
    return lib->GetTypeInfo(ref, out);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** out, UINT* i)
{
    if (!out) return E_INVALIDARG;
    lib->AddRef();
    *out = lib;
    if (i) *i = index;
    return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile)
{
    const TypeDef& t = type();
    const std::u16string* n = nullptr;
    const std::u16string* d = nullptr;
    // MEMBERID_NIL asks for the type itself, another id for the first member that has it.
    if (memid == MEMBERID_NIL) {
        n = &t.name;
        d = &t.help;
    } else {
        for (const Member& m : t.members)
            if (m.id == memid && !n) {
                n = &m.name;
                d = &m.help;
            }
        if (!n) return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = bstrOf(*n);
    if (doc) *doc = bstrOf(*d);
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
}

// names[0] is a member and the rest are its parameters. The member's id goes to ids[0], and
// parameter positions, counted from 0, go to the others. Case does not matter.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids)
{
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Set first, so each entry has a defined value on the failures below.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    const std::u16string wanted = foldCase(std::u16string(names[0]));
    for (const Member& m : type().members) {
        if (foldCase(m.name) != wanted) continue;
        ids[0] = m.id;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i) {
            // A null name becomes empty text and matches nothing, since parseParam refuses
            // nameless parameters.
            const std::u16string p = names[i] ? foldCase(std::u16string(names[i])) : std::u16string();
            for (size_t k = 0; k < m.params.size(); ++k)
                if (foldCase(m.params[k].name) == p) ids[i] = static_cast<MEMBERID>(k);
            // One unknown parameter fails the call, but the others are still looked up and filled
            // in.
            if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    return DISP_E_UNKNOWNNAME;
}

// The argument as the parameter's type, in a register-sized slot.
HRESULT argumentOf(const VARIANT& v, const Param& p, std::intptr_t& slot)
{
    const VARIANT* value = &v;
    if (value->vt == (VT_VARIANT | VT_BYREF) && value->pvarVal) value = value->pvarVal;
    const bool byRef = (value->vt & VT_BYREF) != 0;
    // No conversion takes place: a VT_I2 for a VT_I4 parameter is a mismatch. The by-reference bit
    // is left out of the comparison and judged below.
    if ((value->vt & ~VT_BYREF) != p.vt) return DISP_E_TYPEMISMATCH;
    if (p.pointer) {
        if (!byRef) return DISP_E_TYPEMISMATCH;
        slot = reinterpret_cast<std::intptr_t>(value->byref);
        return S_OK;
    }
    // A by-reference value for a plain parameter is read through its pointer below, so null cannot
    // be accepted.
    if (byRef && !value->byref) return DISP_E_TYPEMISMATCH;
    switch (p.vt) {
    case VT_BSTR:
        slot = reinterpret_cast<std::intptr_t>(byRef ? *static_cast<BSTR*>(value->byref) : value->bstrVal);
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        slot = reinterpret_cast<std::intptr_t>(byRef ? *static_cast<IUnknown**>(value->byref) : value->punkVal);
        return S_OK;
    // Assigning to the wider slot extends the sign: a LONG of -1 fills the slot with ones. The
    // unsigned cases fill up with zeros.
    case VT_I4:
    case VT_INT: slot = byRef ? *static_cast<LONG*>(value->byref) : value->lVal; return S_OK;
    case VT_UI4:
    case VT_UINT: slot = byRef ? *static_cast<ULONG*>(value->byref) : value->ulVal; return S_OK;
    case VT_I2:
    case VT_BOOL: slot = byRef ? *static_cast<SHORT*>(value->byref) : value->iVal; return S_OK;
    case VT_UI2: slot = byRef ? *static_cast<USHORT*>(value->byref) : value->uiVal; return S_OK;
    case VT_UI1: slot = byRef ? *static_cast<BYTE*>(value->byref) : value->bVal; return S_OK;
    // Types that parseType knows but that have no case here, such as HRESULT, cannot be passed by
    // value.
    default: return DISP_E_BADVARTYPE;
    }
}

using Call5 = HRESULT (*)(void*, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);

// The member through the instance's vtable. Every parameter is an integer
// or pointer, so five register-sized arguments carry any of our signatures.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
HRESULT
callSlot(void* instance, SHORT slot, const std::intptr_t* a)
{
    // instance must point at the interface this type describes: its first word is read as the
    // vtable address, and the slot is used as an index into that table.
    void** vtable = *static_cast<void***>(instance);
    auto fn = reinterpret_cast<Call5>(vtable[slot]);
    // All five are passed whatever the member takes; unused ones are zero and the callee ignores
    // them. With instance they make six, as many as x86-64 Linux passes in integer registers.
    return fn(instance, a[0], a[1], a[2], a[3], a[4]);
}

// Finds the member by id and kind, checks the argument count, packs each VARIANT into a slot,
// calls through the vtable and turns the retval parameter into result. The checks come before the
// call, so a refused argument has no effect on the instance.
HRESULT TypeInfo::Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr)
{
    if (!instance || !params) return E_INVALIDARG;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    const TypeDef& t = type();
    const Member* member = nullptr;
    for (const Member& m : t.members) {
        if (m.id != memid) continue;
        // flags may name more than one kind, for example method and property get together; the
        // first member that fits, in declaration order, is taken.
        const bool fits = ((flags & DISPATCH_PROPERTYPUT) && m.kind == INVOKE_PROPERTYPUT) ||
                          ((flags & DISPATCH_PROPERTYPUTREF) && m.kind == INVOKE_PROPERTYPUTREF) ||
                          ((flags & DISPATCH_PROPERTYGET) && m.kind == INVOKE_PROPERTYGET) ||
                          ((flags & DISPATCH_METHOD) && m.kind == INVOKE_FUNC);
        if (fits && !member) member = &m;
    }
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const bool put = member->kind == INVOKE_PROPERTYPUT || member->kind == INVOKE_PROPERTYPUTREF;
    // A property put must name exactly one argument, DISPID_PROPERTYPUT, the new value. Other
    // kinds accept no named arguments, so arguments are matched by position throughout.
    if (put) {
        if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    // The retval parameter is supplied here and not by the caller, so it is left out of the count.
    // Arguments cannot be omitted: the counts must be equal.
    UINT inputs = 0;
    for (const Param& p : member->params)
        if (!(p.flags & PARAMFLAG_FRETVAL)) ++inputs;
    if (params->cArgs != inputs) return DISP_E_BADPARAMCOUNT;

    std::intptr_t slots[5] = {};
    std::intptr_t retval = 0;  // large enough for any of the return types
    const Param* retParam = nullptr;
    UINT next = 0;  // rgvarg holds the arguments last first
    for (size_t k = 0; k < member->params.size(); ++k) {
        const Param& p = member->params[k];
        if (p.flags & PARAMFLAG_FRETVAL) {
            retParam = &p;
            slots[k] = reinterpret_cast<std::intptr_t>(&retval);
            continue;
        }
        // With three arguments the positions run 2, 1, 0. next grows only here, so a retval
        // parameter does not shift the others.
        const UINT position = params->cArgs - 1 - next++;
        const HRESULT hr = argumentOf(params->rgvarg[position], p, slots[k]);
        if (FAILED(hr)) {
            // This is the index into rgvarg, not the parameter's number.
            if (argErr) *argErr = position;
            return hr;
        }
    }
    const HRESULT hr = callSlot(instance, member->slot, slots);
    // The member's own failure code goes into excep, and the caller sees DISP_E_EXCEPTION; without
    // excep the code is lost. Success codes other than S_OK come back as S_OK.
    if (FAILED(hr)) {
        if (excep) {
            std::memset(excep, 0, sizeof *excep);
            excep->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    if (retParam) {
        VARIANT v;
        VariantInit(&v);
        v.vt = retParam->vt;
        // The integer cases copy only the bytes the callee wrote, from the start of retval. BSTRs
        // and interfaces are moved as pointers, without a copy or an AddRef.
        switch (retParam->vt) {
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN: v.byref = reinterpret_cast<void*>(retval); break;
        case VT_I2:
        case VT_BOOL:
        case VT_UI2: std::memcpy(&v.iVal, &retval, sizeof(SHORT)); break;
        case VT_UI1: std::memcpy(&v.bVal, &retval, 1); break;
        default: std::memcpy(&v.lVal, &retval, sizeof(LONG)); break;
        }
        // result takes over the value and is overwritten without being cleared, so it must hold
        // nothing that needs freeing. When the caller wants no result, the value is released here.
        if (result)
            *result = v;
        else
            VariantClear(&v);
    } else if (result) {
        VariantInit(result);
    }
    return S_OK;
}

// ---- loading ----

std::string narrowPath(LPCOLESTR file)
{
    // UTF-8 with forward slashes, so the search for / in LoadTypeLib also covers paths written
    // with backslashes.
    std::string p = toUtf8(file);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sets out only on success; the new TypeLib's first reference belongs to the caller. A failed
// parse frees the half-filled Library.
HRESULT fromText(const std::string& text, ITypeLib** out)
{
    auto lib = std::make_unique<Library>();
    if (!parseLibrary(text, *lib)) return TYPE_E_UNSUPFORMAT;
    *out = new TypeLib(std::move(lib));
    return S_OK;
}

// The TYPELIB resource of a module, loading it for the call when needed.
HRESULT fromModule(const std::string& path, WORD resource, ITypeLib** out)
{
    // A module already loaded is used as it is; loaded stays null then, so that only a load made
    // here is undone below.
    HMODULE module = GetModuleHandleA(path.c_str());
    HMODULE loaded = nullptr;
    if (!module) {
        loaded = LoadLibraryA(path.c_str());
        module = loaded;
    }
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resource), "TYPELIB")) {
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        const DWORD size = SizeofResource(module, found);
        // The bytes are copied into a string before parsing, so the TypeLib does not depend on the
        // module after FreeLibrary.
        hr = data ? fromText(std::string(data, size), out) : TYPE_E_CANTLOADLIBRARY;
    }
    if (loaded) FreeLibrary(loaded);
    return hr;
}

}  // namespace

extern "C" {

// Tries szFile as a file first and as a module with a resource number second. The content then
// decides: text with the format mark is parsed directly, and other files are opened as modules.
PLATFORM_API HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib)
{
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!szFile || !*szFile) return E_INVALIDARG;
    std::string path = narrowPath(szFile);
    WORD resource = 1;
    if (!isFile(path)) {
        // "module\N": resource N of the module.
        const size_t slash = path.find_last_of('/');
        const std::string last = slash == std::string::npos ? "" : path.substr(slash + 1);
        // At most five digits keeps stoul from overflowing; 65536 to 99999 pass here and fail the
        // next test. An empty last also covers a path with no slash, so slash is valid for the
        // resize below.
        if (last.empty() || last.size() > 5 || last.find_first_not_of("0123456789") != std::string::npos)
            return TYPE_E_CANTLOADLIBRARY;
        const unsigned long n = std::stoul(last);
        if (n == 0 || n > 0xFFFF) return TYPE_E_CANTLOADLIBRARY;
        resource = static_cast<WORD>(n);
        path.resize(slash);
        if (!isFile(path)) return TYPE_E_CANTLOADLIBRARY;
    }
    std::ifstream in(path, std::ios::binary);
    char head[10] = {};
    in.read(head, sizeof head);
    if (in.gcount() == sizeof head && std::memcmp(head, "TVLTYPELIB", sizeof head) == 0) {
        // The ten bytes already read go back in front, since parseLibrary expects the mark on the
        // first line.
        std::string text(head, sizeof head);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return fromText(text, pptlib);
    }
    return fromModule(path, resource, pptlib);
}

PLATFORM_API HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    const HRESULT hr = LoadTypeLib(szFile, pptlib);
    // Only REGKIND_REGISTER writes to the registry; other kinds merely load.
    if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
    const HRESULT reg = RegisterTypeLib(*pptlib, szFile, nullptr);
    if (FAILED(reg)) {
        (*pptlib)->Release();
        *pptlib = nullptr;
        return reg;
    }
    return S_OK;
}

// Finds the version and path in the registry and loads from there. The major version must be
// equal; the highest minor not below wVerMinor wins. Asked for 1.2 with 1.0, 1.3 and 1.a present,
// it takes 1.a.
PLATFORM_API HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    const std::u16string libKey = u"TypeLib\\" + guidText(rguid);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    int bestMinor = -1;
    char16_t name[64];
    for (DWORD i = 0;; ++i) {
        // Reset for each key, because the call replaces it with the length of the name.
        DWORD length = 64;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        unsigned major = 0, minor = 0;
        char tail = 0;
        // %c catches trailing characters: 1.0x converts three items and is passed over. Both
        // numbers are hexadecimal, as versionText writes them.
        if (std::sscanf(toUtf8(name).c_str(), "%x.%x%c", &major, &minor, &tail) == 2 && major == wVerMajor &&
            minor >= wVerMinor && static_cast<int>(minor) > bestMinor)
            bestMinor = static_cast<int>(minor);
    }
    RegCloseKey(key);
    if (bestMinor < 0) return TYPE_E_LIBNOTREGISTERED;
    char version[32];
    std::snprintf(version, sizeof version, "%x.%x", wVerMajor, static_cast<unsigned>(bestMinor));
    const std::u16string versionKey = libKey + u"\\" + toUtf16(version);
    std::u16string path;
    // The exact locale, then its primary language, then neutral: 0x409 is followed by 9 and 0.
    // win32 is tried before win64 in each, and the first path found stays.
    const LCID tries[] = {lcid, lcid & 0x3FF, 0};
    for (LCID l : tries) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", l);
        for (const char16_t* platformName : {u"win32", u"win64"})
            if (path.empty())
                platform::readRegistryText(HKEY_CLASSES_ROOT, versionKey + u"\\" + toUtf16(hex) + u"\\" + platformName,
                                           u"", path);
    }
    if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(path.c_str(), pptlib);
}

}  // extern "C"

namespace {
// Creates the key if needed and writes one text value. An empty name means the key's default
// value.
LSTATUS setDefault(const std::u16string& path, const std::u16string& name, const std::u16string& value)
{
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) return s;
    // The size is in bytes and includes the end mark: abc takes (3 + 1) * 2 = 8.
    s = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return s;
}

// Hexadecimal without padding: major 1 and minor 16 become 1.10. LoadRegTypeLib builds its key in
// the same form, so the two must change together.
std::u16string versionText(WORD major, WORD minor)
{
    char v[32];
    std::snprintf(v, sizeof v, "%x.%x", major, minor);
    return toUtf16(v);
}
}  // namespace

extern "C" {

// Writes the library under TypeLib and its automation interfaces under Interface. The first failed
// write ends the work, and the keys written until then remain.
PLATFORM_API HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (!ptlib || !szFullPath || !*szFullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    const GUID guid = attr->guid;
    const WORD major = attr->wMajorVerNum, minor = attr->wMinorVerNum;
    const LCID lcid = attr->lcid;
    ptlib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    // The help text serves as title; the library name stands in when it is missing or empty.
    const std::u16string title = doc && *doc ? std::u16string(doc) : std::u16string(name ? name : u"");
    SysFreeString(name);
    SysFreeString(doc);

    const std::u16string path(szFullPath);
    std::u16string helpDir = szHelpDir ? std::u16string(szHelpDir) : std::u16string();
    // Null asks for the directory of the file; an empty szHelpDir is stored as given.
    if (!szHelpDir) {
        const size_t slash = path.find_last_of(u"/\\");
        helpDir = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
    }
    const std::u16string libKey = u"TypeLib\\" + guidText(guid) + u"\\" + versionText(major, minor);
    char lc[16];
    std::snprintf(lc, sizeof lc, "%x", lcid);
    LSTATUS s = setDefault(libKey, u"", title);
    if (s == ERROR_SUCCESS) s = setDefault(libKey + u"\\FLAGS", u"", u"0");
    if (s == ERROR_SUCCESS) s = setDefault(libKey + u"\\HELPDIR", u"", helpDir);
    // Stored as given, so a resource number at the end of the path is kept and used again when
    // LoadRegTypeLib passes it to LoadTypeLib.
    if (s == ERROR_SUCCESS) s = setDefault(libKey + u"\\" + toUtf16(lc) + u"\\win32", u"", path);
    for (UINT i = 0; s == ERROR_SUCCESS && i < ptlib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
        TYPEATTR* ta = nullptr;
        info->GetTypeAttr(&ta);
        BSTR typeName = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr);
        // Coclasses carry neither mark and are skipped.
        if (ta && (ta->typekind == TKIND_DISPATCH || (ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION))) {
            // Automation's proxy for dual and automation interfaces.
            const std::u16string key = u"Interface\\" + guidText(ta->guid);
            const std::u16string proxy = u"{00020424-0000-0000-C000-000000000046}";
            s = setDefault(key, u"", typeName ? typeName : u"");
            if (s == ERROR_SUCCESS) s = setDefault(key + u"\\ProxyStubClsid", u"", proxy);
            if (s == ERROR_SUCCESS) s = setDefault(key + u"\\ProxyStubClsid32", u"", proxy);
            if (s == ERROR_SUCCESS) s = setDefault(key + u"\\TypeLib", u"", guidText(guid));
            if (s == ERROR_SUCCESS) s = setDefault(key + u"\\TypeLib", u"Version", versionText(major, minor));
        }
        SysFreeString(typeName);
        if (ta) info->ReleaseTypeAttr(ta);
        info->Release();
    }
    return s == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Removes one version with all its locales; the locale and system kind arguments are not looked
// at.
PLATFORM_API HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID, SYSKIND)
{
    const std::u16string guidKey = u"TypeLib\\" + guidText(libID);
    const std::u16string version = versionText(wVerMajor, wVerMinor);
    HKEY key = nullptr;
    // Opened only to learn whether the version is registered; nothing is deleted if it is not.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (guidKey + u"\\" + version).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    RegCloseKey(key);
    // Interfaces that name this library and version.
    std::vector<std::u16string> interfaces;
    // Names are gathered first and deleted after the loop, because deleting during enumeration
    // would shift the indexes.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char16_t name[64];
        for (DWORD i = 0;; ++i) {
            DWORD length = 64;
            if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            std::u16string lib, ver;
            const std::u16string sub = u"Interface\\" + std::u16string(name) + u"\\TypeLib";
            // An interface whose key now names another library or version does not match and is
            // kept.
            if (platform::readRegistryText(HKEY_CLASSES_ROOT, sub, u"", lib) &&
                platform::readRegistryText(HKEY_CLASSES_ROOT, sub, u"Version", ver) &&
                foldCase(lib) == foldCase(guidText(libID)) && ver == version)
                interfaces.push_back(name);
        }
        RegCloseKey(key);
    }
    for (const std::u16string& i : interfaces) RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Interface\\" + i).c_str());
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, (guidKey + u"\\" + version).c_str()) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    // The library key goes with its last version.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, guidKey.c_str());
    return S_OK;
}

PLATFORM_API HRESULT WINAPI DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid)
{
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

PLATFORM_API HRESULT WINAPI DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags,
                                       DISPPARAMS* pparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr)
{
    if (!ptinfo) return E_INVALIDARG;
    return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}

// Back at 0 once all type libraries and type infos are released.
PLATFORM_API LONG WINAPI PlatformLiveTypeObjectCount(void) { return liveTypeObjects.load(); }

}  // extern "C"
