// Writes the data of the tools benchmark into a folder:
//   portapt.viv  a game archive of 3,000 portrait entries stored compressed
//                ("<id>.big", about 80 MB, data 16-byte aligned, sorted)
//   p<id>.big    390 portrait archives of 67,296 bytes to import (new names)
//   list.txt     the import list for "/il": "<name> <file> /c" per line
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "refpack/refpack.h"
#include "tests/support/big_builder.h"
#include "tests/support/portrait_like.h"

namespace {

constexpr int kArchiveEntries = 3000;
constexpr int kImports = 390;
// The archive's entries cycle through this many distinct compressed
// portraits: the open cost does not depend on the bytes, only on the sizes.
constexpr int kDistinct = 60;

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<std::vector<std::uint8_t>> streams;
    for (int i = 0; i < kDistinct; ++i) {
        std::vector<std::uint8_t> block = portrait_like::MakePortraitLikeArchive(100000 + i);
        if (!refpack::RefPackCompress(block)) return 1;
        streams.push_back(std::move(block));
    }

    std::vector<support::BigFile> files;
    for (int i = 0; i < kArchiveEntries; ++i) {
        files.push_back({std::to_string(10000 + i) + ".big", streams[i % kDistinct]});
    }
    const std::vector<std::uint8_t> viv = support::BuildBig(files);
    if (!WriteFile(dir + "/portapt.viv", viv)) return 1;

    std::string list;
    for (int i = 0; i < kImports; ++i) {
        const std::string name = std::to_string(20000 + i) + ".big";
        if (!WriteFile(dir + "/" + name, portrait_like::MakePortraitLikeArchive(20000 + i))) {
            return 1;
        }
        list += name + " " + name + " /c\r\n";
    }
    if (!WriteFile(dir + "/list.txt", std::vector<std::uint8_t>(list.begin(), list.end()))) {
        return 1;
    }
    std::printf("%s/portapt.viv: %lld bytes, %d entries; %d portraits to import\n", dir.c_str(),
                static_cast<long long>(viv.size()), kArchiveEntries, kImports);
    return 0;
}
