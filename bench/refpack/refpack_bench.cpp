// RefPack throughput against zlib (level 6 deflate, inflate) and memcpy on
// the same bytes in the same run. The machine is shared, so absolute figures
// drift; the ratios printed at the end are what we track.
//
// Data sets:
//   portraits  50 portrait-like archives of 67,296 bytes, one call each
//   mixed      one ~15 MB block: text-like, structured binary, random, runs
//   text       ~5 MB of this machine's documentation (one block)
//   binaries   ~5 MB of this machine's shared libraries (one block)
//   compressed ~5 MB of this machine's already compressed files (one block)
//   packed     a packed portrait archive: 120 compressed portraits in one
//              BIG archive, ~3.3 MB, as one block; also compressed in
//              window-sized pieces to show what a long input costs
// The three machine sets are read at run time, file by file in sorted path
// order, so they hold the same bytes from run to run on one machine; their
// sum is reported as "real".
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "refpack/refpack.h"
#include "tests/support/big_builder.h"
#include "tests/support/portrait_like.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Blocks = std::vector<Bytes>;

std::uint32_t NextRandom(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

Blocks Portraits() {
    Blocks blocks;
    for (std::uint32_t k = 0; k < 50; ++k)
        blocks.push_back(portrait_like::MakePortraitLikeArchive(127 + k * 197));
    return blocks;
}

// Kept below the callers' bound of 0xF00000 bytes for one block.
Blocks Mixed() {
    Bytes b;
    b.reserve(15000000);
    std::uint32_t x = 2463534242u;
    // Text-like: words from a small vocabulary with numbers, like logs or
    // scripts.
    static const char* const kWords[] = {"entry",  "archive",  "portrait", "offset", "size",
                                         "header", "player",   "texture",  "the",    "of",
                                         "import", "compress", "name",     "table",  "game"};
    while (b.size() < 4500000) {
        const char* w = kWords[NextRandom(x) % 15];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(NextRandom(x) % 7 == 0 ? '\n' : ' ');
        if (NextRandom(x) % 5 == 0) {
            const std::string n = std::to_string(NextRandom(x) % 100000);
            b.insert(b.end(), n.begin(), n.end());
            b.push_back(' ');
        }
    }
    // Structured binary: fixed 32-byte records with counters, small values
    // and a few random fields.
    for (std::uint32_t r = 0; b.size() < 9000000; ++r) {
        std::uint8_t rec[32] = {};
        std::memcpy(rec, &r, 4);
        const std::uint32_t v = r * 16 % 65536;
        std::memcpy(rec + 4, &v, 4);
        rec[8] = static_cast<std::uint8_t>(r % 5);
        const std::uint32_t noise = NextRandom(x);
        std::memcpy(rec + 12, &noise, 4);
        rec[20] = 0x3F;
        b.insert(b.end(), rec, rec + 32);
    }
    // Random bytes: incompressible.
    while (b.size() < 12000000) b.push_back(static_cast<std::uint8_t>(NextRandom(x) >> 24));
    // Runs of one value, of varied lengths.
    while (b.size() < 15000000) {
        b.insert(b.end(), 1 + NextRandom(x) % 3000, static_cast<std::uint8_t>(NextRandom(x) % 4));
    }
    b.resize(15000000);
    return {b};
}

// Files under `root` in sorted path order that `take` accepts, each at most
// `perFile` bytes (longer ones are skipped so that many files contribute),
// appended until the block holds `want` bytes.
Bytes FilesUnder(const char* root, std::size_t want, std::size_t perFile,
                 const std::function<bool(const std::filesystem::path&, const Bytes&)>& take) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const auto size = it->file_size(ec);
        if (!ec && size > 0 && size <= perFile) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    Bytes block;
    for (const fs::path& path : paths) {
        if (block.size() >= want) break;
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file.empty() || !take(path, file)) continue;
        block.insert(
            block.end(), file.begin(),
            file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), want - block.size())));
    }
    if (block.size() < want / 2) {
        std::fprintf(stderr, "only %zu bytes of files found under %s\n", block.size(), root);
        std::abort();
    }
    return block;
}

constexpr std::size_t kRealSetSize = 5000000;

bool EndsWith(const std::filesystem::path& path, std::initializer_list<const char*> suffixes) {
    const std::string name = path.filename().string();
    for (const char* s : suffixes) {
        const std::size_t n = std::strlen(s);
        if (name.size() >= n && name.compare(name.size() - n, n, s) == 0) return true;
    }
    return false;
}

bool IsCompressedName(const std::filesystem::path& path) {
    return EndsWith(path, {".gz", ".xz", ".bz2", ".zst", ".zip", ".jar", ".png", ".jpg"});
}

// Licences, changelogs, read-mes: plain text files.
Blocks Text() {
    return {FilesUnder(
        "/usr/share/doc", kRealSetSize, 256 * 1024, [](const auto& path, const Bytes& file) {
            return !IsCompressedName(path) && std::find(file.begin(), file.end(), 0) == file.end();
        })};
}

// Shared libraries and other executables.
Blocks Binaries() {
    return {FilesUnder("/usr/lib", kRealSetSize, 1024 * 1024, [](const auto&, const Bytes& file) {
        return file.size() > 4 && std::memcmp(file.data(),
                                              "\x7f"
                                              "ELF",
                                              4) == 0;
    })};
}

// Compressed documentation, then whatever else is compressed under /usr/lib.
Blocks Compressed() {
    const auto take = [](const auto& path, const Bytes&) { return IsCompressedName(path); };
    Bytes block = FilesUnder("/usr/share/doc", kRealSetSize, 1024 * 1024, take);
    if (block.size() < kRealSetSize) {
        const Bytes more = FilesUnder("/usr/lib", kRealSetSize - block.size(), 1024 * 1024, take);
        block.insert(block.end(), more.begin(), more.end());
    }
    return {block};
}

// A packed portrait archive's content: a BIG archive whose entries are
// RefPack-compressed portrait archives, as the install leaves the game's
// portrait archive. Long and self-similar: every entry resembles the others.
Bytes PackedPortraitArchive() {
    std::vector<support::BigFile> files;
    for (std::uint32_t k = 0; k < 120; ++k) {
        Bytes stream;
        if (!refpack::RefPackCompress(portrait_like::MakePortraitLikeArchive(127 + k * 83), stream))
            std::abort();
        files.push_back({std::to_string(1000 + k * 83) + ".fsh", std::move(stream)});
    }
    return support::BuildBig(files);
}

Blocks Packed() { return {PackedPortraitArchive()}; }

// The packed set cut into window-sized pieces.
Blocks PackedPieces() {
    const Bytes whole = PackedPortraitArchive();
    Blocks pieces;
    for (std::size_t at = 0; at < whole.size(); at += 131072)
        pieces.emplace_back(
            whole.begin() + static_cast<std::ptrdiff_t>(at),
            whole.begin() + static_cast<std::ptrdiff_t>(std::min(whole.size(), at + 131072)));
    return pieces;
}

struct DataSet {
    Blocks plain;
    Blocks refpack;  // compressed once up front for the decoder benchmarks
    Blocks zlib;
    std::size_t bytes = 0;
};

DataSet Prepare(Blocks plain) {
    DataSet d;
    for (const Bytes& p : plain) {
        Bytes r;
        if (!refpack::RefPackCompress(p, r)) std::abort();
        d.refpack.push_back(std::move(r));
        uLongf zsize = compressBound(p.size());
        Bytes z(zsize);
        if (compress2(z.data(), &zsize, p.data(), p.size(), 6) != Z_OK) std::abort();
        z.resize(zsize);
        d.zlib.push_back(std::move(z));
        d.bytes += p.size();
    }
    d.plain = std::move(plain);
    return d;
}

std::size_t Total(const Blocks& blocks) {
    std::size_t n = 0;
    for (const Bytes& b : blocks) n += b.size();
    return n;
}

DataSet& Get(const std::string& name) {
    static std::map<std::string, DataSet> sets;
    auto it = sets.find(name);
    if (it == sets.end()) {
        static const std::map<std::string, Blocks (*)()> kMakers = {
            {"portraits", Portraits},       {"mixed", Mixed},           {"text", Text},
            {"binaries", Binaries},         {"compressed", Compressed}, {"packed", Packed},
            {"packed-pieces", PackedPieces}};
        it = sets.emplace(name, Prepare(kMakers.at(name)())).first;
    }
    return it->second;
}

void BenchRefPackCompress(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out;
    for (auto _ : state) {
        for (const Bytes& p : d.plain) {
            if (!refpack::RefPackCompress(p, out)) state.SkipWithError("compress failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
    state.counters["size%"] =
        100.0 * static_cast<double>(Total(d.refpack)) / static_cast<double>(d.bytes);
}

void BenchRefPackDecompress(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out;
    for (auto _ : state) {
        for (const Bytes& r : d.refpack) {
            if (!refpack::RefPackDecompress(r, out)) state.SkipWithError("decompress failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}

void ZlibCompress(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out(compressBound(d.plain.front().size()) + 64);
    for (auto _ : state) {
        for (const Bytes& p : d.plain) {
            uLongf size = out.size();
            if (compress2(out.data(), &size, p.data(), p.size(), 6) != Z_OK)
                state.SkipWithError("deflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
    state.counters["size%"] =
        100.0 * static_cast<double>(Total(d.zlib)) / static_cast<double>(d.bytes);
}

void ZlibInflate(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out(d.plain.front().size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < d.zlib.size(); ++k) {
            uLongf size = out.size();
            if (uncompress(out.data(), &size, d.zlib[k].data(), d.zlib[k].size()) != Z_OK)
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}

void Memcpy(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out(d.plain.front().size());
    for (auto _ : state) {
        for (const Bytes& p : d.plain) {
            std::memcpy(out.data(), p.data(), p.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}

// Prints the normal console output, then the throughput ratios of each data
// set from the medians (or the single runs when not repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            Entry& e = rates_[r.run_name.function_name];
            if (median || !e.fromMedian) e = {it->second.value, median};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nThroughput ratios (MB/s = 1e6 bytes of uncompressed data per second)\n");
        for (const char* set :
             {"portraits", "mixed", "text", "binaries", "compressed", "real", "packed"}) {
            const double rc = Rate(set, "refpack_compress"), rd = Rate(set, "refpack_decompress");
            const double zc = Rate(set, "zlib6_compress"), zd = Rate(set, "zlib_inflate");
            const double mc = Rate(set, "memcpy");
            // Each line needs only its own three rates, so a filtered run
            // (say, decompression only) still gets its ratios.
            if (rc != 0 && zc != 0 && mc != 0) {
                std::printf(
                    "%-9s compress   %8.1f MB/s = %5.2fx zlib-6 (%7.1f MB/s), %.4f of memcpy\n",
                    set, rc / 1e6, rc / zc, zc / 1e6, rc / mc);
            }
            if (rd != 0 && zd != 0 && mc != 0) {
                std::printf(
                    "%-9s decompress %8.1f MB/s = %5.2fx inflate (%7.1f MB/s), %.4f of memcpy "
                    "(%.1f MB/s)\n",
                    set, rd / 1e6, rd / zd, zd / 1e6, rd / mc, mc / 1e6);
            }
        }
        const double whole = Rate("packed", "refpack_compress"),
                     pieces = Rate("packed-pieces", "refpack_compress");
        if (whole != 0 && pieces != 0) {
            std::printf(
                "packed    compress as one block: %.2fx the time per byte of window-sized pieces\n",
                pieces / whole);
        }
    }

private:
    struct Entry {
        double rate = 0;
        bool fromMedian = false;
    };
    double Rate(const std::string& set, const std::string& what) const {
        if (set == "real") {
            // The three machine sets as one: their bytes over their summed
            // times (the sets are of equal size).
            double seconds = 0;
            for (const char* part : {"text", "binaries", "compressed"}) {
                const double r = Rate(part, what);
                if (r == 0) return 0;
                seconds += 1 / r;
            }
            return 3 / seconds;
        }
        const auto it = rates_.find(set + "/" + what);
        return it == rates_.end() ? 0 : it->second.rate;
    }
    std::map<std::string, Entry> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const std::string set :
         {"portraits", "mixed", "text", "binaries", "compressed", "packed"}) {
        benchmark::RegisterBenchmark((set + "/refpack_compress").c_str(), BenchRefPackCompress,
                                     set);
        benchmark::RegisterBenchmark((set + "/zlib6_compress").c_str(), ZlibCompress, set);
        benchmark::RegisterBenchmark((set + "/refpack_decompress").c_str(), BenchRefPackDecompress,
                                     set);
        benchmark::RegisterBenchmark((set + "/zlib_inflate").c_str(), ZlibInflate, set);
        benchmark::RegisterBenchmark((set + "/memcpy").c_str(), Memcpy, set);
    }
    benchmark::RegisterBenchmark("packed-pieces/refpack_compress", BenchRefPackCompress,
                                 std::string("packed-pieces"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
