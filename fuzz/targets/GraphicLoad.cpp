// CGraphicLoader::Load with every built-in reader, on a file that is just
// the input and on a container holding the same bytes at an offset: both
// must come out the same, and every failure must be the loader's one
// wrapped message.
#include <cstring>
#include <exception>
#include <string>

#include "fuzz/targets/DecodeCheck.h"

namespace {

constexpr LONG containerOffset = 37;  // odd, so nothing lines up by accident

fuzz::Decoded Decode(const std::string& path, LONG offset, size_t variant)
{
    fuzz::Decoded result;
    CGraphicLoader loader;
    try {
        loader.Load(path.c_str(), offset, nullptr);
    } catch (const std::exception& e) {
        if (std::strncmp(e.what(), "ErrorMsg=", 9) != 0) fuzz::Fail("failure not wrapped by Load");
        return result;
    } catch (...) {
        fuzz::Fail("Load threw something that is not an exception");
    }
    fuzz::ReadBack(loader, variant, result);
    return result;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const std::string plain = fuzz::ScratchDir() + "image.bin";
    static const std::string boxed = fuzz::ScratchDir() + "container.bin";
    std::string container(size_t(containerOffset), '\xA5');
    container.append(reinterpret_cast<const char*>(data), size);
    if (!fuzz::WriteFile(plain, data, size) || !fuzz::WriteFile(boxed, container.data(), container.size()))
        fuzz::Fail("cannot write the scratch files");

    fuzz::Decoded atStart = Decode(plain, 0, size);
    fuzz::Decoded inside = Decode(boxed, containerOffset, size);
    if (atStart.ok != inside.ok) fuzz::Fail("an offset inside a container changes whether the image loads");
    if (atStart.ok && (atStart.width != inside.width || atStart.height != inside.height || atStart.argb != inside.argb))
        fuzz::Fail("an offset inside a container changes the image");
    fuzz::NoteOutcome(atStart.ok);
    return 0;
}
