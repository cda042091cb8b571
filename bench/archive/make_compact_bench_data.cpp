// Writes the archives of the compaction benchmark (compact_bench.sh) into a
// folder, in one of two shapes:
//   portraits  portapt.viv: 10,000 portrait entries stored compressed
//              ("<id>.big", about 280 MB, data 16-byte aligned, sorted),
//              and 390 portraits to import under new names (p<id>.big,
//              list.txt for "/il ... /c"): the grown table then moves every
//              entry's place in the compacted image.
//   large      big.viv: 14 uncompressed entries of 90 to 120 MB (about
//              1.5 GB), and r1.bin, r2.bin: two replacements of 125 MB,
//              larger than the entries they replace (e02.bin, e05.bin), so
//              that their imports leave holes.
// The large archive is written piece by piece; nothing holds it whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/big_format.h"
#include "refpack/refpack.h"
#include "tests/support/big_builder.h"
#include "tests/support/portrait_like.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPortraits = 10000;
constexpr int kImports = 390;
// The entries cycle through this many distinct compressed portraits: what
// compaction costs depends on the sizes, not on the bytes.
constexpr int kDistinct = 60;
constexpr std::int64_t kMB = 1000000;

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int Portraits(const std::string& dir) {
    std::vector<Bytes> streams;
    for (int i = 0; i < kDistinct; ++i) {
        Bytes block = portrait_like::MakePortraitLikeArchive(static_cast<std::uint32_t>(i));
        if (!refpack::RefPackCompress(block)) return 1;
        streams.push_back(std::move(block));
    }
    std::vector<support::BigFile> files;
    for (int i = 0; i < kPortraits; ++i)
        files.push_back({std::to_string(10000 + i) + ".big", streams[i % kDistinct]});
    const Bytes viv = support::BuildBig(files);
    if (!WriteFile(dir + "/portapt.viv", viv)) return 1;
    std::string list;
    for (int i = 0; i < kImports; ++i) {
        const std::string name = "p" + std::to_string(20000 + i) + ".big";
        if (!WriteFile(dir + "/" + name,
                       portrait_like::MakePortraitLikeArchive(static_cast<std::uint32_t>(i + 100))))
            return 1;
        list += name + " " + name + " /c\r\n";
    }
    if (!WriteFile(dir + "/list.txt", Bytes(list.begin(), list.end()))) return 1;
    std::printf("portapt.viv: %zu bytes, %d entries; %d portraits to import\n", viv.size(),
                kPortraits, kImports);
    return 0;
}

// Patterned bytes, different for each seed, never the start of a packed
// stream; cheap to make at disk speed.
void Fill(Bytes& block, std::uint32_t seed) {
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + (i >> 12)) & 0xFF);
    block[0] = 'D';
}

bool WritePatterned(std::FILE* f, std::int64_t size, std::uint32_t seed) {
    Bytes block(4 << 20);
    Fill(block, seed);
    for (std::int64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
        if (std::fwrite(block.data(), 1, n, f) != n) return false;
        done += static_cast<std::int64_t>(n);
    }
    return true;
}

int Large(const std::string& dir) {
    std::vector<support::BigRecord> records;
    std::int64_t headerLength = archive::kHeaderSize + archive::kTerminatorSize;
    for (int i = 0; i < 14; ++i) headerLength += archive::RecordSize(std::string("e00.bin").size());
    std::int64_t end = archive::AlignUp16(headerLength);
    for (int i = 0; i < 14; ++i) {
        const std::int64_t size = (90 + (i * 37) % 31) * kMB + i;
        char name[16];
        std::snprintf(name, sizeof name, "e%02d.bin", i);
        const std::int64_t at = archive::AlignUp16(end);
        records.push_back({name, at, size});
        end = at + size;
    }
    std::FILE* f = std::fopen((dir + "/big.viv").c_str(), "wb");
    if (!f) return 1;
    const Bytes head = support::BigHeaderAndTable(records, end);
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    for (std::size_t i = 0; ok && i < records.size(); ++i) {
        ok = WritePatterned(f, records[i].size, static_cast<std::uint32_t>(i));
        const std::int64_t at = records[i].offset + records[i].size;
        const std::int64_t next = i + 1 < records.size() ? records[i + 1].offset : at;
        for (std::int64_t z = at; ok && z < next; ++z) ok = std::fputc(0, f) != EOF;
    }
    ok = std::fclose(f) == 0 && ok;
    for (int r = 1; ok && r <= 2; ++r) {
        std::FILE* g = std::fopen((dir + "/r" + std::to_string(r) + ".bin").c_str(), "wb");
        ok = g && WritePatterned(g, (124 + r) * kMB, 100 + static_cast<std::uint32_t>(r));
        ok = g && std::fclose(g) == 0 && ok;
    }
    if (!ok) return 1;
    std::printf("big.viv: %lld bytes, 14 entries; r1.bin and r2.bin replace e02.bin and e05.bin\n",
                static_cast<long long>(end));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "portraits") != 0 && std::strcmp(argv[1], "large") != 0)) {
        std::fprintf(stderr, "usage: %s portraits|large <folder>\n", argv[0]);
        return 2;
    }
    return std::strcmp(argv[1], "portraits") == 0 ? Portraits(argv[2]) : Large(argv[2]);
}
