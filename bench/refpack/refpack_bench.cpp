// RefPack throughput against zlib (level 6 deflate, inflate) and memcpy on
// the same bytes in the same run. The machine is shared, so absolute figures
// drift; the ratios printed at the end are what we track.
//
// Data sets:
//   portraits  50 portrait-like archives of 67,296 bytes, one call each
//   mixed      one ~15 MB block: text-like, structured binary, random, runs
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "portrait_like.h"
#include "refpack.h"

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
    for (std::uint32_t k = 0; k < 50; ++k) blocks.push_back(portrait_like::MakePortraitLikeArchive(127 + k * 197));
    return blocks;
}

// Kept below the callers' bound of 0xF00000 bytes for one block.
Blocks Mixed() {
    Bytes b;
    b.reserve(15000000);
    std::uint32_t x = 2463534242u;
    // Text-like: words from a small vocabulary with numbers, like logs or
    // scripts.
    static const char* const kWords[] = {"entry",  "archive", "portrait", "offset", "size",
                                         "header", "player",  "texture",  "the",    "of",
                                         "import", "compress", "name",    "table",  "game"};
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
        if (!archive::RefPackCompress(p, r)) std::abort();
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
    if (it == sets.end()) it = sets.emplace(name, Prepare(name == "portraits" ? Portraits() : Mixed())).first;
    return it->second;
}

void RefPackCompress(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out;
    for (auto _ : state) {
        for (const Bytes& p : d.plain) {
            if (!archive::RefPackCompress(p, out)) state.SkipWithError("compress failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
    state.counters["size%"] = 100.0 * static_cast<double>(Total(d.refpack)) / static_cast<double>(d.bytes);
}

void RefPackDecompress(benchmark::State& state, const std::string& set) {
    DataSet& d = Get(set);
    Bytes out;
    for (auto _ : state) {
        for (const Bytes& r : d.refpack) {
            if (!archive::RefPackDecompress(r, out)) state.SkipWithError("decompress failed");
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
            if (compress2(out.data(), &size, p.data(), p.size(), 6) != Z_OK) state.SkipWithError("deflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
    state.counters["size%"] = 100.0 * static_cast<double>(Total(d.zlib)) / static_cast<double>(d.bytes);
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
        for (const char* set : {"portraits", "mixed"}) {
            const double rc = Rate(set, "refpack_compress"), rd = Rate(set, "refpack_decompress");
            const double zc = Rate(set, "zlib6_compress"), zd = Rate(set, "zlib_inflate");
            const double mc = Rate(set, "memcpy");
            // Each line needs only its own three rates, so a filtered run
            // (say, decompression only) still gets its ratios.
            if (rc != 0 && zc != 0 && mc != 0) {
                std::printf("%-9s compress   %8.1f MB/s = %5.2fx zlib-6 (%7.1f MB/s), %.4f of memcpy\n", set,
                            rc / 1e6, rc / zc, zc / 1e6, rc / mc);
            }
            if (rd != 0 && zd != 0 && mc != 0) {
                std::printf("%-9s decompress %8.1f MB/s = %5.2fx inflate (%7.1f MB/s), %.4f of memcpy (%.1f MB/s)\n",
                            set, rd / 1e6, rd / zd, zd / 1e6, rd / mc, mc / 1e6);
            }
        }
    }

private:
    struct Entry {
        double rate = 0;
        bool fromMedian = false;
    };
    double Rate(const std::string& set, const std::string& what) const {
        const auto it = rates_.find(set + "/" + what);
        return it == rates_.end() ? 0 : it->second.rate;
    }
    std::map<std::string, Entry> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const std::string set : {"portraits", "mixed"}) {
        benchmark::RegisterBenchmark((set + "/refpack_compress").c_str(), RefPackCompress, set);
        benchmark::RegisterBenchmark((set + "/zlib6_compress").c_str(), ZlibCompress, set);
        benchmark::RegisterBenchmark((set + "/refpack_decompress").c_str(), RefPackDecompress, set);
        benchmark::RegisterBenchmark((set + "/zlib_inflate").c_str(), ZlibInflate, set);
        benchmark::RegisterBenchmark((set + "/memcpy").c_str(), Memcpy, set);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
