// Cost of one import run (open, import one 67,296-byte file, close) against
// the size of the archive's table. The figure that matters is the ratio
// between 20,000 and 2,000 entries, measured in the same process: the
// placement search and the compaction order must not grow quadratically.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/big_format.h"
#include "archive/zariz.h"
#include "tests/support/big_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Workspace {
    std::string dir;
    Workspace() {
        std::string base = fs::temp_directory_path().string() + "/zariz_bench_XXXXXX";
        std::vector<char> buffer(base.begin(), base.end());
        buffer.push_back('\0');
        dir = ::mkdtemp(buffer.data());
        Bytes source(67296);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>((i * 131) >> 3);
        Write(dir + "/source.bin", source);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static void Write(const std::string& path, const Bytes& b) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // A compacted archive of `count` entries of 16 bytes, names "00000.big"...
    std::string Pristine(int count) {
        const std::string path = dir + "/pristine" + std::to_string(count) + ".big";
        if (fs::exists(path)) return path;
        std::vector<support::BigFile> files;
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%05d.big", i);
            files.push_back({name, Bytes(16, static_cast<std::uint8_t>('a' + i % 26))});
        }
        Write(path, support::BuildBig(files));
        return path;
    }
};

Workspace& Space() {
    static Workspace space;
    return space;
}

// Process CPU time: on a shared machine it is far steadier than the wall
// clock, and the work measured here is CPU and page-cache bound.
double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run of the tool's import: returns CPU seconds for open+import+close
// and, through `importOnly`, for the import call alone.
double ImportRun(int entries, double* importOnly) {
    const std::string work = Space().dir + "/work.big";
    fs::copy_file(Space().Pristine(entries), work, fs::copy_options::overwrite_existing);
    const double t0 = CpuSeconds();
    archive::ZARiz z;
    z.Open(work);
    const double t1 = CpuSeconds();
    const bool ok = z.Import("15610.big", Space().dir + "/source.bin", false);
    const double t2 = CpuSeconds();
    z.Close();
    const double t3 = CpuSeconds();
    if (!ok) std::abort();
    if (importOnly) *importOnly = t2 - t1;
    return t3 - t0;
}

void BM_ImportRun(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    Space().Pristine(entries);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string work = Space().dir + "/work.big";
        fs::copy_file(Space().Pristine(entries), work, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        archive::ZARiz z;
        z.Open(work);
        z.Import("15610.big", Space().dir + "/source.bin", false);
        z.Close();
    }
}
BENCHMARK(BM_ImportRun)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Both sizes alternately in one benchmark, so that the ratio is taken under
// the same machine load; memcpy of the source's size is the reference.
void BM_ImportScaling(benchmark::State& state) {
    Space().Pristine(2000);
    Space().Pristine(20000);
    std::vector<double> small, large, smallImport, largeImport;
    for (auto _ : state) {
        double a = 0, b = 0;
        small.push_back(ImportRun(2000, &a));
        large.push_back(ImportRun(20000, &b));
        smallImport.push_back(a);
        largeImport.push_back(b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Bytes from(67296, 1), to(67296);
    const double t0 = CpuSeconds();
    constexpr int kCopies = 2000;
    for (int i = 0; i < kCopies; ++i) {
        from[static_cast<std::size_t>(i) % from.size()] = static_cast<std::uint8_t>(i);
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    const double memcpySeconds = (CpuSeconds() - t0) / kCopies;
    state.counters["run_ratio_20000_to_2000"] = median(large) / median(small);
    state.counters["import_ratio_20000_to_2000"] = median(largeImport) / median(smallImport);
    state.counters["run2000_in_memcpys"] = median(small) / memcpySeconds;
    state.counters["run20000_in_memcpys"] = median(large) / memcpySeconds;
}
BENCHMARK(BM_ImportScaling)->Iterations(31)->Unit(benchmark::kMillisecond);

// A game-sized table: 3,000 entries whose data lies 32 KiB apart, as
// portraits do, so that every compression mark sits on a page of its own
// (the file is sparse). Compares an open that touches one entry, as an
// import does, with one that asks for every mark, as a listing does; the
// first must not pay for the second.
std::string SpreadArchive() {
    constexpr int kCount = 3000;
    constexpr std::int64_t kSpacing = 32768;
    const std::string path = Space().dir + "/spread.big";
    if (fs::exists(path)) return path;
    // Every name is "00000.big" long: the table's size is known up front.
    const std::int64_t start = archive::AlignUp16(archive::kHeaderSize + archive::kTerminatorSize +
                                                  kCount * archive::RecordSize(9));
    const std::int64_t length = start + kSpacing * kCount;
    std::vector<support::BigRecord> records;
    for (int i = 0; i < kCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.big", i);
        records.push_back({name, start + kSpacing * i, 16});
    }
    const Bytes head = support::BigHeaderAndTable(records, length);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    // A RefPack signature at the start of every entry.
    const std::uint8_t mark[16] = {0x10, 0xFB, 0, 1, 0};
    for (int i = 0; i < kCount; ++i) {
        out.seekp(start + kSpacing * i);
        out.write(reinterpret_cast<const char*>(mark), sizeof mark);
    }
    out.seekp(length - 1);
    out.put(0);
    return path;
}

double OpenRun(const std::string& path, bool allMarks) {
    const double t0 = CpuSeconds();
    archive::ZARiz z;
    if (!z.Open(path)) std::abort();
    if (allMarks) {
        benchmark::DoNotOptimize(z.Entries().back().unpackedSize);
    } else {
        benchmark::DoNotOptimize(z.EntryAt(z.GetEntry("01500.big")).unpackedSize);
    }
    z.Close();
    return CpuSeconds() - t0;
}

void BM_OpenMarks(benchmark::State& state) {
    const std::string path = SpreadArchive();
    std::vector<double> one, all;
    for (auto _ : state) {
        one.push_back(OpenRun(path, false));
        all.push_back(OpenRun(path, true));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["open_one_mark_to_all_marks"] = median(one) / median(all);
}
BENCHMARK(BM_OpenMarks)->Iterations(31)->Unit(benchmark::kMillisecond);

void BM_Memcpy67296(benchmark::State& state) {
    Bytes from(67296, 1), to(67296);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 67296);
}
BENCHMARK(BM_Memcpy67296);

}  // namespace

BENCHMARK_MAIN();
