// Compaction of an archive of about 400 MB by the built impbig under a
// 512 MB address-space limit: players keep archives of hundreds of
// megabytes, so no change may hold an archive's content in memory. The
// archive is made of a few large entries, stored out of name order behind a
// hole (the places of replaced entries), so that compaction moves every
// byte; the result must be the compacted image the format defines, computed
// here independently, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/big_format.h"
#include "base/ascii.h"
#include "tests/support/big_builder.h"
#include "tests/tools/spawn_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMiB = 1 << 20;
// The address space impbig may use, in KiB (ulimit -v).
constexpr int kLimitKiB = 524288;

struct Entry {
    std::string name;
    std::int64_t size;
    std::uint64_t seed;  // its bytes; entries with one seed share their bytes on the disk
};

// Large entries that make up the bulk, small and empty ones, names whose
// order changes when letters fold ("_" sorts between upper and lower case),
// and two records that share one place (compaction gives each a copy).
const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {"Zeta.fsh", 96 * kMiB + 5, 1},
        {"alpha.bin", 80 * kMiB + 3, 2},
        {"BETA.dat", 64 * kMiB + 11, 3},
        {"gamma", 56 * kMiB, 4},
        {"_under", 48 * kMiB + 7, 5},
        {"delta.big", 40 * kMiB + 1, 6},
        {"Omega.ebo", 16 * kMiB + 9, 7},
        {"a.small", 1000, 8},
        {"B.small", 17, 9},
        {"c", 0, 10},
        {"x.shared", 4099, 11},
        {"Y.shared", 4099, 11},
    };
    return entries;
}

// Entry bytes as a function of (seed, position), so any range can be made
// again for the comparison without holding the entry.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
void EntryBytes(std::uint64_t seed, std::int64_t from, std::uint8_t* out, std::size_t count) {
    std::int64_t word = -1;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t at = from + static_cast<std::int64_t>(i);
        if (at / 8 != word) {
            word = at / 8;
            value = Mix(seed << 40 ^ static_cast<std::uint64_t>(word));
        }
        out[i] = static_cast<std::uint8_t>(value >> (8 * (at % 8)));
    }
    // Never the signature of a packed stream at an entry's start.
    if (from == 0 && count > 0) out[0] = 'D';
}

// A file as consecutive pieces: fixed bytes (header and table), zeros, or
// an entry's bytes.
struct Piece {
    std::int64_t length;
    Bytes fixed;             // when not empty
    std::int64_t seed = -1;  // an entry's bytes when >= 0, else zeros
};

void Render(const std::vector<Piece>& pieces, std::int64_t from, std::uint8_t* out,
            std::size_t count) {
    std::int64_t start = 0;
    for (const Piece& p : pieces) {
        const std::int64_t end = start + p.length;
        const std::int64_t a = std::max(start, from);
        const std::int64_t b = std::min(end, from + static_cast<std::int64_t>(count));
        if (a < b) {
            std::uint8_t* to = out + (a - from);
            const auto n = static_cast<std::size_t>(b - a);
            if (!p.fixed.empty()) {
                std::memcpy(to, p.fixed.data() + (a - start), n);
            } else if (p.seed >= 0) {
                EntryBytes(static_cast<std::uint64_t>(p.seed), a - start, to, n);
            } else {
                std::memset(to, 0, n);
            }
        }
        start = end;
    }
}

std::int64_t Length(const std::vector<Piece>& pieces) {
    std::int64_t n = 0;
    for (const Piece& p : pieces) n += p.length;
    return n;
}

std::int64_t HeaderEnd() {
    std::int64_t headerLength = archive::kHeaderSize + archive::kTerminatorSize;
    for (const Entry& e : Entries()) headerLength += archive::RecordSize(e.name.size());
    return archive::AlignUp16(headerLength);
}

// The archive to compact: the table in reverse name order, a 24 MB hole
// after the header, the data in reverse name order at odd places, the
// shared pair at one place.
std::vector<Piece> Scattered() {
    std::vector<Entry> order = Entries();
    std::reverse(order.begin(), order.end());
    std::vector<support::BigRecord> records;
    std::vector<Piece> data;
    std::int64_t at = HeaderEnd() + 24 * kMiB + 3;
    data.push_back({at - HeaderEnd(), {}});
    std::vector<std::pair<std::uint64_t, std::int64_t>> placed;  // seed, offset
    for (const Entry& e : order) {
        const auto same = std::find_if(placed.begin(), placed.end(),
                                       [&](const auto& p) { return p.first == e.seed; });
        if (same != placed.end()) {
            records.push_back({e.name, same->second, e.size});
            continue;
        }
        records.push_back({e.name, at, e.size});
        placed.emplace_back(e.seed, at);
        data.push_back({e.size, {}, static_cast<std::int64_t>(e.seed)});
        data.push_back({5, {}});
        at += e.size + 5;
    }
    std::vector<Piece> pieces = {{HeaderEnd(), support::BigHeaderAndTable(records, at)}};
    pieces.insert(pieces.end(), data.begin(), data.end());
    return pieces;
}

// The compacted image: names sorted with letters folded, each entry at the
// next multiple of 16 after the header end or the previous entry.
std::vector<Piece> Compacted() {
    std::vector<Entry> sorted = Entries();
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return base::FoldedAscii(a.name) < base::FoldedAscii(b.name);
    });
    std::vector<support::BigRecord> records;
    std::vector<Piece> data;
    std::int64_t end = HeaderEnd();
    for (const Entry& e : sorted) {
        const std::int64_t at = archive::AlignUp16(end);
        if (at > end) data.push_back({at - end, {}});
        records.push_back({e.name, at, e.size});
        data.push_back({e.size, {}, static_cast<std::int64_t>(e.seed)});
        end = at + e.size;
    }
    std::vector<Piece> pieces = {{HeaderEnd(), support::BigHeaderAndTable(records, end)}};
    pieces.insert(pieces.end(), data.begin(), data.end());
    return pieces;
}

// Writes the pieces; long runs of zeros stay holes in the file.
void WritePieces(const std::vector<Piece>& pieces, const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Bytes buffer(4 * kMiB);
    std::int64_t at = 0;
    for (const Piece& p : pieces) {
        if (p.fixed.empty() && p.seed < 0 && p.length >= kMiB) {
            ASSERT_EQ(fseeko(f, static_cast<off_t>(at + p.length), SEEK_SET), 0);
        } else {
            for (std::int64_t done = 0; done < p.length;) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                    p.length - done, static_cast<std::int64_t>(buffer.size())));
                Render(pieces, at + done, buffer.data(), n);
                ASSERT_EQ(std::fwrite(buffer.data(), 1, n, f), n);
                done += static_cast<std::int64_t>(n);
            }
        }
        at += p.length;
    }
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(at)), 0);
    ASSERT_EQ(std::fclose(f), 0);
}

// The first offset where the file differs from the pieces; -1 when equal.
std::int64_t FirstDifference(const fs::path& path, const std::vector<Piece>& pieces) {
    std::ifstream in(path, std::ios::binary);
    const std::int64_t length = Length(pieces);
    Bytes got(4 * kMiB), want(4 * kMiB);
    for (std::int64_t at = 0; at < length;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(length - at, static_cast<std::int64_t>(got.size())));
        in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n) return at + in.gcount();
        Render(pieces, at, want.data(), n);
        const auto diff =
            std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin());
        if (diff.first != got.begin() + static_cast<std::ptrdiff_t>(n))
            return at + (diff.first - got.begin());
        at += static_cast<std::int64_t>(n);
    }
    return in.peek() == std::ifstream::traits_type::eof() ? -1 : length;
}

TEST(ToolsLargeArchive, CompactsFourHundredMegabytesUnderHalfAGigabyteOfAddressSpace) {
    // Hundreds of megabytes of files: removed however the test ends.
    struct Folder {
        fs::path path =
            fs::temp_directory_path() / ("facepack_large_" + std::to_string(::getpid()));
        Folder() {
            fs::remove_all(path);
            fs::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    const fs::path& dir = folder.path;
    const std::vector<Piece> scattered = Scattered(), compacted = Compacted();
    ASSERT_GT(Length(scattered), 400 * kMiB);
    WritePieces(scattered, dir / "big.big");

    const std::string script = "ulimit -v " + std::to_string(kLimitKiB) + " && exec '" +
                               FACEPACK_IMPBIG_PATH + "' /r big.big";
    const pid_t pid =
        tools_test::StartProgram({"/bin/sh", "-c", script}, dir, dir / "out.txt", true);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream out(dir / "out.txt");
    const std::string printed((std::istreambuf_iterator<char>(out)), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "impbig /r printed:\n" << printed;
    const std::int64_t diff = FirstDifference(dir / "big.big", compacted);
    EXPECT_EQ(diff, -1) << "the archive differs from its compacted image at byte " << diff
                        << " (it has " << fs::file_size(dir / "big.big") << " bytes, the image "
                        << Length(compacted) << ")";
}

}  // namespace
