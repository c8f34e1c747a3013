// One built-in reader alone, on a CFile positioned at the start of the input.
// A reader that answers "not my format" must leave both blocks empty.
#include <exception>
#include <string>

#include "fuzz/targets/DecodeCheck.h"
#include "graphic/CFile.h"

namespace {

bool RunReader(CGraphicLoader& loader, CFile& file)
{
#if defined(FUZZ_READER_BMP)
    return loader.ReadBmp(file);
#elif defined(FUZZ_READER_JPEG)
    return loader.ReadJpeg(file);
#elif defined(FUZZ_READER_PNG)
    return loader.ReadPng(file);
#elif defined(FUZZ_READER_TGA)
    return loader.ReadTga(file);
#else
#error "no reader chosen"
#endif
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::ScratchDir() + "image.bin";
    if (!fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the scratch file");

    CGraphicLoader loader;
    CFile file(path.c_str(), "rb");
    if (file.handle == nullptr) fuzz::Fail("cannot open the scratch file");
    bool recognised = false;
    try {
        recognised = RunReader(loader, file);
    } catch (const std::exception&) {
        fuzz::NoteOutcome(false);  // blocks made before the failure go with the loader
        return 0;
    } catch (...) {
        fuzz::Fail("reader threw something that is not an exception");
    }
    if (!recognised) {
        if (loader.infoBlock != nullptr || loader.bitsBlock != nullptr)
            fuzz::Fail("reader allocated although the data is not its format");
        fuzz::NoteOutcome(false);
        return 0;
    }
    fuzz::Decoded decoded;
    fuzz::ReadBack(loader, size, decoded);
    fuzz::NoteOutcome(true);
    return 0;
}
