// The reference for the tools benchmark: reads each named file and
// compresses it through the library, as an import with "/c" must, and
// nothing else.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "refpack/refpack.h"

int main(int argc, char** argv) {
    std::uint64_t in = 0, out = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (!f) return 1;
        std::fseek(f, 0, SEEK_END);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        const bool complete = std::fread(block.data(), 1, block.size(), f) == block.size();
        std::fclose(f);
        if (!complete) return 1;
        in += block.size();
        if (!refpack::RefPackCompress(block)) return 1;
        out += block.size();
    }
    std::printf("compressed %d files, %llu -> %llu bytes (%.1f%%)\n", argc - 1,
                static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
                in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0.0);
    return 0;
}
