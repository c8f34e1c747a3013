// tovalune-dig: packs a folder into a data.dig archive, lists or unpacks one.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/dig/DigArchive.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: tovalune-dig pack DIR OUT.dig\n"
                         "       tovalune-dig list ARCHIVE\n"
                         "       tovalune-dig extract ARCHIVE DIR\n");
    return 2;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "tovalune-dig: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    std::string error;
    if (cmd == "pack" && argc == 4) {
        if (!dig::Pack(argv[2], argv[3], error)) return Fail(error);
        return 0;
    }
    if (cmd == "list" && argc == 3) {
        dig::Listing listing;
        bool ok = dig::List(argv[2], listing, error);
        for (const dig::Entry& e : listing.entries) {
            // Escaped, so a name holding a tab or a line break stays one field of one line.
            std::printf("%s\t%u\t%llu\t%s\n", dig::EscapeName(e.name).c_str(), e.offset,
                        static_cast<unsigned long long>(e.size), e.inRange ? e.format.c_str() : "out-of-range");
        }
        return ok ? 0 : Fail(error);
    }
    if (cmd == "extract" && argc == 4) {
        if (!dig::Extract(argv[2], argv[3], error)) return Fail(error);
        return 0;
    }
    return Usage();
}
