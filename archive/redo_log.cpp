/*
 * Carries a change to an archive through a log: the writer streams new bytes into a draft and
 * seals it with an index, and the reader validates that log, compares a file with it and copies
 * the bytes into place. A writer must see Start succeed before it appends, and Seal comes last,
 * while the archive still holds its old content, because it reads the old bytes from there. A
 * reader goes through Load, Check and Apply in that order. Both sides derive the touched pieces
 * with PieceRanges and rebuild new content with OverlayRuns, so a change to either helper alters
 * writing and reading together.
 */
#include "archive/redo_log.h"

#include <algorithm>
#include <cstring>

#include "archive/work_names.h"
#include "base/bytes.h"

namespace archive {

namespace {

constexpr char kLogMagic[8] = {'B', 'I', 'G', 'R', 'E', 'D', 'O', '1'};
// The longest file the format can describe: offsets are signed 32-bit.
constexpr std::int64_t kLongestFile = 0x7FFFFFFF;
// Bytes are read, compared and copied in blocks of this size.
constexpr std::size_t kBlock = 1 << 20;
// 1048576 / 512 = 2048 pieces, so a full window is a whole number of pieces and no piece is split
// between two windows.
constexpr std::int64_t kPiecesPerWindow = static_cast<std::int64_t>(kBlock) / kLogPiece;

// `s` must lie between 1 and 63: at 0 the right shift would be by 64 bits, which is undefined.
inline std::uint64_t Rotl(std::uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }
// Copies through memcpy because `p` may sit at any alignment.
inline std::uint64_t Word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The pieces a log checks, as ranges of piece numbers: the first piece
// (the header, which tells this file from another) and every piece a run
// writes below the new length.
std::vector<std::pair<std::int64_t, std::int64_t>> PieceRanges(const std::vector<LogRun>& runs,
                                                               std::int64_t newLength) {
    // Starting with {0, 0} puts piece 0 in the list even when no run touches it, and it keeps
    // back() valid below. The runs must come sorted by position.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges{{0, 0}};
    for (const LogRun& run : runs) {
        const std::int64_t end = std::min(run.End(), newLength);
        if (end <= run.position) continue;
        const std::int64_t first = run.position / kLogPiece;
        // `end` is exclusive, hence the - 1. A run at 1000 with 100 bytes ends at 1100 and touches
        // pieces 1000 / 512 = 1 to 1099 / 512 = 2; one that ends at 1024 stops at piece 1.
        const std::int64_t last = (end - 1) / kLogPiece;
        // The + 1 joins neighbouring ranges as well as overlapping ones, so a piece shared by two
        // runs is listed once and there is a gap between any two ranges. Load depends on this to
        // know the exact sequence of piece numbers.
        if (first <= ranges.back().second + 1) {
            ranges.back().second = std::max(ranges.back().second, last);
        } else {
            ranges.emplace_back(first, last);
        }
    }
    return ranges;
}

// Lays the runs' bytes that fall into [from, from + out.size()) over `out`.
// `next` is the first run that may still reach that far; windows come in
// ascending order.
bool OverlayRuns(platform::File& log, const std::vector<LogRun>& runs, std::size_t& next,
                 std::int64_t from, std::span<std::uint8_t> out) {
    const std::int64_t to = from + static_cast<std::int64_t>(out.size());
    while (next < runs.size() && runs[next].End() <= from) ++next;
    // Walks with its own index, since a run may reach past this window and must still be found by
    // the next one; `next` moves only over runs that end at or before `from`.
    for (std::size_t r = next; r < runs.size() && runs[r].position < to; ++r) {
        const std::int64_t a = std::max(from, runs[r].position);
        const std::int64_t b = std::min(to, runs[r].End());
        if (a >= b) continue;
        const auto n = static_cast<std::size_t>(b - a);
        // The same distance into the run applies to the log. For a run at position 1000 stored at
        // 8, a window from 1024 reads at 8 + 24 = 32 and fills `out` from its first byte.
        if (log.ReadAt(runs[r].at + (a - runs[r].position), out.data() + (a - from), n) != n)
            return false;
    }
    return true;
}

// Whether the runs from `next` on cover [from, to) without a gap.
bool Covered(const std::vector<LogRun>& runs, std::size_t next, std::int64_t from,
             std::int64_t to) {
    while (next < runs.size() && runs[next].End() <= from) ++next;
    // Everything in [from, cursor) is covered. A run that starts exactly at the cursor extends it,
    // and one that starts later leaves a gap and ends the walk. `next` is a copy here, so the
    // caller's position stays put.
    std::int64_t cursor = from;
    for (; next < runs.size() && runs[next].position <= cursor && cursor < to; ++next)
        cursor = std::max(cursor, runs[next].End());
    return cursor >= to;
}

// The field order and widths must match what Load decodes: position at 0, count at 8, place in the
// log at 16.
void PutRun(std::vector<std::uint8_t>& out, const LogRun& run) {
    std::uint8_t bytes[kLogRunSize];
    base::StoreLE64(bytes, static_cast<std::uint64_t>(run.position));
    base::StoreLE64(bytes + 8, static_cast<std::uint64_t>(run.count));
    base::StoreLE64(bytes + 16, static_cast<std::uint64_t>(run.at));
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

}  // namespace

// Takes 32 bytes a round into four lanes, folds the lanes into one value, then adds the remaining
// 8-byte words and single bytes: 100 bytes make 3 rounds, no word and 4 single bytes. The results
// are stored in logs, so a different constant, rotation or order would make Check refuse logs
// already written.
std::uint32_t PieceChecksum(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull;
    constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
    constexpr std::uint64_t k3 = 0x165667B19E3779F9ull;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    // Four independent lanes keep the multiplier busy.
    std::uint64_t lane[4] = {k1 + k2, k2, 0, 0 - k1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l) lane[l] = Rotl(lane[l] + Word(p + i + 8 * l) * k2, 31) * k1;
    }
    std::uint64_t h = Rotl(lane[0], 1) + Rotl(lane[1], 7) + Rotl(lane[2], 12) + Rotl(lane[3], 18);
    h += static_cast<std::uint64_t>(n);
    for (; i + 8 <= n; i += 8) h = Rotl(h ^ (Rotl(Word(p + i) * k2, 31) * k1), 27) * k1 + k3;
    for (; i < n; ++i) h = Rotl(h ^ (p[i] * k3), 11) * k1;
    // Only the low 32 bits are returned, so these shifts and multiplications first bring the high
    // bits down into them.
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    h *= k3;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
}

bool LogNameFor(std::string_view path, std::string& name) {
    return FormatPath(path, "%P\\~%F.log", name);
}

bool LogDraftNameFor(std::string_view path, std::string& name, int n) {
    return FormatPath(
        path,
        n == 0 ? std::string("%P\\~%F.log.part") : "%P\\~%F.log." + std::to_string(n) + ".part",
        name);
}

bool LogStaleNameFor(std::string_view path, std::string& name) {
    return FormatPath(path, "%P\\~%F.log.stale", name);
}

bool LooksLikeLogDraft(std::span<const std::uint8_t> head, std::int64_t fileLength) {
    // The draft is never synced before it is sealed: a power cut may lose
    // its first piece, which holds the magic, while later ones reached the
    // disk, and the file system gives zeros there. A piece is written
    // whole or not at all, so once the magic was written every version of
    // that piece on the disk starts with it.
    const auto first = static_cast<std::size_t>(std::min<std::int64_t>(fileLength, kLogPiece));
    // The length test matters because all_of is true for an empty range; an empty file is left to
    // the prefix test below. A `head` shorter than the first piece cannot prove that the piece is
    // all zeros.
    if (fileLength > 0 && head.size() >= first &&
        std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(first),
                    [](std::uint8_t b) { return b == 0; }))
        return true;
    const std::size_t n = std::min(head.size(), sizeof kLogMagic);
    if (fileLength < static_cast<std::int64_t>(sizeof kLogMagic) &&
        fileLength != static_cast<std::int64_t>(head.size()))
        return false;
    // Fewer than eight matching bytes count only when they are the entire file: a 3-byte file
    // "BIG" is a draft, while 5 matching bytes taken from a 20-byte file are not enough.
    return std::memcmp(head.data(), kLogMagic, n) == 0 &&
           (n == sizeof kLogMagic || fileLength == static_cast<std::int64_t>(n));
}

// --- Writing -----------------------------------------------------------------

bool LogWriter::Start() {
    // Stays 0 if the write below fails, and Append, AppendZeros and Seal all refuse to work while
    // it is 0.
    end_ = 0;
    if (!log_.Seek(0) || !log_.Write(kLogMagic, sizeof kLogMagic)) return false;
    end_ = static_cast<std::int64_t>(sizeof kLogMagic);
    return true;
}

// `end_` moves only after a complete write, so after a failure the next append seeks back to the
// same place and writes over any partial bytes.
std::int64_t LogWriter::Append(const void* data, std::size_t count) {
    const std::int64_t at = end_;
    if (end_ <= 0 || !log_.Seek(at) || !log_.Write(data, count)) return -1;
    end_ += static_cast<std::int64_t>(count);
    return at;
}

// A negative count is refused before the cast to std::size_t would turn it into a huge one.
std::int64_t LogWriter::AppendZeros(std::int64_t count) {
    const std::int64_t at = end_;
    if (end_ <= 0 || count < 0 || !log_.Seek(at) ||
        !log_.WriteZeros(static_cast<std::size_t>(count)))
        return -1;
    end_ += count;
    return at;
}

bool LogWriter::Seal(platform::File& archive, const std::vector<LogRun>& runs,
                     std::int64_t oldLength, std::int64_t newLength) {
    if (end_ <= 0 || !log_.Seek(end_)) return false;
    // The new bytes stop here and the index starts; Load requires that the bytes of each run end
    // at or before this point.
    const std::int64_t runsAt = end_;
    std::uint32_t sum = base::kFnv1aStart;
    std::vector<std::uint8_t> out;
    out.reserve(64 * 1024);
    // Chains the checksum from block to block. FNV-1a takes one byte at a time, so Load gets the
    // same sum although it reads in blocks of other sizes.
    auto flush = [&] {
        sum = base::Fnv1a(out, sum);
        const bool ok = log_.Write(out.data(), out.size());
        end_ += static_cast<std::int64_t>(out.size());
        out.clear();
        return ok;
    };
    for (const LogRun& run : runs) {
        PutRun(out, run);
        if (out.size() >= 60 * 1024 && !flush()) return false;
    }

    // The new content of each touched piece: old bytes where no run
    // writes, read only for windows the runs do not cover whole.
    std::uint32_t pieces = 0;
    // Grown to what a window needs: a small change zero-fills no megabyte.
    std::vector<std::uint8_t> window;
    // Shared by all windows: the ranges and the windows within them ascend, so runs that have been
    // passed are not searched again.
    std::size_t next = 0;
    for (const auto& [first, last] : PieceRanges(runs, newLength)) {
        for (std::int64_t k0 = first; k0 <= last; k0 += kPiecesPerWindow) {
            const std::int64_t k1 = std::min(last, k0 + kPiecesPerWindow - 1);
            const std::int64_t from = k0 * kLogPiece;
            // The outer max gives an empty window when the new length is 0, since piece 0 is
            // listed even then. With a new length of 1100, pieces 0 to 2 give to = min(1536, 1100)
            // = 1100, and the last piece has 76 bytes.
            const std::int64_t to = std::max(from, std::min((k1 + 1) * kLogPiece, newLength));
            const auto count = static_cast<std::size_t>(to - from);
            if (window.size() < count) window.resize(count);
            // When the runs cover the window whole, whatever it still holds from the previous
            // round is overwritten by the overlay, so the archive need not be read.
            if (!Covered(runs, next, from, to)) {
                const auto oldCount = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(oldLength - from, 0, to - from));
                if (archive.ReadAt(from, window.data(), oldCount) != oldCount) return false;
                // Past the old end there is nothing to read, and without the zeros bytes of an
                // earlier window would enter the checksum.
                std::memset(window.data() + oldCount, 0, count - oldCount);
            }
            if (!OverlayRuns(log_, runs, next, from, {window.data(), count})) return false;
            for (std::int64_t k = k0; k <= k1; ++k) {
                const auto a = std::min(static_cast<std::size_t>(k * kLogPiece - from), count);
                const std::size_t b = std::min(a + static_cast<std::size_t>(kLogPiece), count);
                std::uint8_t record[kLogPieceSize];
                base::StoreLE32(record, static_cast<std::uint32_t>(k));
                base::StoreLE32(record + 4, PieceChecksum({window.data() + a, b - a}));
                out.insert(out.end(), record, record + sizeof record);
                ++pieces;
            }
            if (out.size() >= 60 * 1024 && !flush()) return false;
        }
    }
    // The header's old bytes: with them the first piece is checked byte
    // for byte, a torn write in it included.
    const auto head = static_cast<std::size_t>(std::min(oldLength, kLogPiece));
    const std::size_t at = out.size();
    out.resize(at + head);
    // This flush also writes the run and piece records still waiting in `out`, and it brings
    // `end_` to the start of the trailer, which the declared length below relies on.
    if (archive.ReadAt(0, out.data() + at, head) != head || !flush()) return false;

    std::uint8_t trailer[kLogTrailerSize] = {};
    std::memcpy(trailer, kLogMagic, sizeof kLogMagic);
    base::StoreLE64(trailer + 8, static_cast<std::uint64_t>(oldLength));
    base::StoreLE64(trailer + 16, static_cast<std::uint64_t>(newLength));
    base::StoreLE64(trailer + 24, static_cast<std::uint64_t>(runsAt));
    base::StoreLE32(trailer + 32, static_cast<std::uint32_t>(runs.size()));
    base::StoreLE32(trailer + 36, pieces);
    base::StoreLE64(trailer + 40, static_cast<std::uint64_t>(end_ + kLogTrailerSize));
    base::StoreLE32(trailer + 48, sum);
    // Must come after the other fields are stored, as it covers all 52 bytes before it.
    base::StoreLE32(trailer + 52, base::Fnv1a({trailer, 52}));
    if (!log_.Write(trailer, sizeof trailer)) return false;
    end_ += static_cast<std::int64_t>(kLogTrailerSize);
    return true;
}

// --- Reading -----------------------------------------------------------------

bool LogReader::Load(platform::File& log) {
    // Cleared first and set again only when every test has passed, so after a failed Load, Check
    // answers Damaged and Apply returns false.
    log_ = nullptr;
    runs_.clear();
    const std::int64_t length = log.Length();
    if (length < static_cast<std::int64_t>(kLogHeadSize + kLogTrailerSize)) return false;
    std::uint8_t head[kLogHeadSize];
    std::uint8_t trailer[kLogTrailerSize];
    if (log.ReadAt(0, head, sizeof head) != sizeof head ||
        std::memcmp(head, kLogMagic, sizeof kLogMagic) != 0 ||
        log.ReadAt(length - static_cast<std::int64_t>(kLogTrailerSize), trailer, sizeof trailer) !=
            sizeof trailer ||
        std::memcmp(trailer, kLogMagic, sizeof kLogMagic) != 0 ||
        base::LoadLE32(trailer + 52) != base::Fnv1a({trailer, 52})) {
        return false;
    }
    const auto oldLength = static_cast<std::int64_t>(base::LoadLE64(trailer + 8));
    const auto newLength = static_cast<std::int64_t>(base::LoadLE64(trailer + 16));
    const auto runsAt = static_cast<std::int64_t>(base::LoadLE64(trailer + 24));
    const std::uint32_t runCount = base::LoadLE32(trailer + 32);
    const std::uint32_t pieceCount = base::LoadLE32(trailer + 36);
    const auto declared = static_cast<std::int64_t>(base::LoadLE64(trailer + 40));
    // These bounds come before the offsets are computed from the values, which keeps the sums
    // below within 64 bits even for the largest 32-bit counts.
    if (oldLength < 16 || oldLength > kLongestFile || newLength < 0 || newLength > kLongestFile ||
        declared != length || runsAt < static_cast<std::int64_t>(kLogHeadSize) || runsAt > length ||
        pieceCount == 0) {
        return false;
    }
    const auto headSize = static_cast<std::size_t>(std::min(oldLength, kLogPiece));
    const std::int64_t piecesAt =
        runsAt + std::int64_t{runCount} * static_cast<std::int64_t>(kLogRunSize);
    const std::int64_t headAt =
        piecesAt + std::int64_t{pieceCount} * static_cast<std::int64_t>(kLogPieceSize);
    // An exact match ties both counts to the real length before memory is reserved for them. With
    // an old length of 2000 and one run of 100 bytes at position 1000, the runs start at 108, the
    // 3 pieces at 132, the old header at 156 and the trailer at 668, for a length of 724.
    if (headAt + static_cast<std::int64_t>(headSize + kLogTrailerSize) != length) return false;

    // The records, read once for their checksum, their order and whether
    // the pieces are exactly those the runs touch.
    std::uint32_t sum = base::kFnv1aStart;
    std::vector<std::uint8_t> block;
    std::vector<LogRun> runs;
    runs.reserve(runCount);
    std::int64_t at = runsAt;
    // `at` and `sum` carry over between calls, so the runs must be read before the pieces. Blocks
    // hold whole records, 43690 runs or 131072 pieces, so no record is split.
    auto readRecords = [&](std::int64_t count, std::size_t size, auto&& each) {
        const std::size_t perBlock = kBlock / size;
        while (count > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(count, static_cast<std::int64_t>(perBlock)));
            block.resize(n * size);
            if (log.ReadAt(at, block.data(), block.size()) != block.size()) return false;
            sum = base::Fnv1a(block, sum);
            for (std::size_t i = 0; i < n; ++i) {
                if (!each(block.data() + i * size)) return false;
            }
            at += static_cast<std::int64_t>(block.size());
            count -= static_cast<std::int64_t>(n);
        }
        return true;
    };
    const bool runsOk = readRecords(runCount, kLogRunSize, [&](const std::uint8_t* p) {
        LogRun run;
        run.position = static_cast<std::int64_t>(base::LoadLE64(p));
        run.count = static_cast<std::int64_t>(base::LoadLE64(p + 8));
        run.at = static_cast<std::int64_t>(base::LoadLE64(p + 16));
        const std::int64_t lastEnd = runs.empty() ? 0 : runs.back().End();
        // The order of the tests matters: `count` is known to lie between 1 and the new length
        // before it is subtracted. Comparing with the previous end keeps runs sorted and disjoint,
        // though they may touch, and rejects negative positions.
        if (run.position < lastEnd || run.count < 1 || run.count > newLength ||
            run.position > newLength - run.count ||
            run.at < static_cast<std::int64_t>(kLogHeadSize) || run.at > runsAt - run.count) {
            return false;
        }
        runs.push_back(run);
        return true;
    });
    if (!runsOk) return false;
    // Every byte the file gains is in the log.
    std::int64_t covered = oldLength;
    // From an old length of 1000, runs over 900 to 1100 and 1100 to 1200 move `covered` to 1100
    // and then 1200. Were the second to start at 1101, it would stay at 1100 and a new length of
    // 1200 would be refused. A file that shrinks passes at once.
    for (const LogRun& run : runs) {
        if (run.position <= covered && run.End() > covered) covered = run.End();
    }
    if (covered < newLength) return false;

    const auto ranges = PieceRanges(runs, newLength);
    std::size_t range = 0;
    std::int64_t expected = ranges[0].first;
    const bool piecesOk = readRecords(pieceCount, kLogPieceSize, [&](const std::uint8_t* p) {
        if (range >= ranges.size() || base::LoadLE32(p) != static_cast<std::uint64_t>(expected))
            return false;
        // Steps through the ranges piece by piece: {0, 0} and {4, 5} expect 0, 4, 5. After the
        // last piece `range` equals the number of ranges, so the test below also catches a list
        // that stops early.
        if (++expected > ranges[range].second && ++range < ranges.size())
            expected = ranges[range].first;
        return true;
    });
    std::vector<std::uint8_t> oldHead(headSize);
    if (!piecesOk || range != ranges.size() ||
        log.ReadAt(headAt, oldHead.data(), headSize) != headSize ||
        base::LoadLE32(trailer + 48) != base::Fnv1a(oldHead, sum)) {
        return false;
    }
    // Keeps a pointer, so the log file must stay open and alive through Check and Apply.
    log_ = &log;
    oldLength_ = oldLength;
    newLength_ = newLength;
    piecesAt_ = piecesAt;
    pieceCount_ = pieceCount;
    runs_ = std::move(runs);
    oldHead_ = std::move(oldHead);
    return true;
}

LogReader::Fit LogReader::Check(platform::File& file) {
    if (log_ == nullptr) return Fit::Damaged;
    const std::int64_t length = file.Length();
    // A stopped change can leave any length between the old and the new one: for 1000 growing to
    // 1200, a length of 1100 is accepted and 1300 is not.
    if (length < std::min(oldLength_, newLength_) || length > std::max(oldLength_, newLength_))
        return Fit::Foreign;
    std::vector<std::uint8_t> window;
    std::int64_t windowAt = -1;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> piece(kLogPiece);
    std::size_t next = 0;
    bool done = length == newLength_;
    std::int64_t at = piecesAt_;
    for (std::uint32_t left = pieceCount_; left > 0;) {
        const std::uint32_t n =
            std::min<std::uint32_t>(left, static_cast<std::uint32_t>(kBlock / kLogPieceSize));
        records.resize(std::size_t{n} * kLogPieceSize);
        if (log_->ReadAt(at, records.data(), records.size()) != records.size()) return Fit::Damaged;
        at += static_cast<std::int64_t>(records.size());
        left -= n;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* r = records.data() + std::size_t{i} * kLogPieceSize;
            const std::int64_t from = std::int64_t{base::LoadLE32(r)} * kLogPiece;
            const std::int64_t to = std::max(from, std::min(from + kLogPiece, newLength_));
            const std::uint32_t sum = base::LoadLE32(r + 4);
            // The first round always lands here, as the window is empty. Otherwise the file is
            // read again only when the piece is not wholly inside the window.
            if (from < windowAt || to > windowAt + static_cast<std::int64_t>(window.size())) {
                windowAt = from;
                window.resize(static_cast<std::size_t>(
                    std::clamp<std::int64_t>(length - from, 0, static_cast<std::int64_t>(kBlock))));
                window.resize(file.ReadAt(from, window.data(), window.size()));
            }
            // How many bytes of this piece the file really has; fewer than `count` when it has not
            // yet grown that far, and such a piece cannot count as new.
            const auto held = static_cast<std::size_t>(std::clamp<std::int64_t>(
                windowAt + static_cast<std::int64_t>(window.size()) - from, 0, kLogPiece));
            const std::uint8_t* now = window.data() + (from - windowAt);
            const auto count = static_cast<std::size_t>(to - from);
            const bool isNew = held >= count && PieceChecksum({now, count}) == sum;
            done = done && isNew;
            if (from == 0) {
                // The header: new bytes up to some point and old bytes
                // from there, checked byte for byte.
                std::memcpy(piece.data(), oldHead_.data(), std::min(oldHead_.size(), count));
                if (count > oldHead_.size())
                    std::memset(piece.data() + oldHead_.size(), 0, count - oldHead_.size());
                std::size_t ignored = 0;
                // This content comes from the log alone, so a mismatch is the log's fault and not
                // the file's.
                if (!OverlayRuns(*log_, runs_, ignored, 0, {piece.data(), count}) ||
                    PieceChecksum({piece.data(), count}) != sum) {
                    return Fit::Damaged;
                }
                if (isNew) continue;
                std::size_t same = 0;
                while (same < std::min(held, count) && now[same] == piece[same]) ++same;
                // If the first 40 bytes match the new content, every byte from 40 up to the end of
                // the old header must equal the old one. Any other mixture belongs to a different
                // file or state.
                for (std::size_t b = same; b < std::min(held, oldHead_.size()); ++b) {
                    if (now[b] != oldHead_[b]) return Fit::Foreign;
                }
                continue;
            }
            // Elsewhere the bytes no run writes must be what they were:
            // laid over them, the runs give the piece's new bytes. Checked
            // for a piece that holds them already too: the log's own bytes
            // are written over it.
            std::memcpy(piece.data(), now, std::min(held, count));
            if (held < count) std::memset(piece.data() + held, 0, count - held);
            if (!OverlayRuns(*log_, runs_, next, from, {piece.data(), count})) return Fit::Damaged;
            // For a run over 600 to 700, bytes 512 to 599 and 700 to 1023 come from the file, so a
            // half-written run does no harm but a change outside it alters the sum. If the file's
            // own piece matched and the overlaid one does not, the run bytes in the log are wrong.
            if (PieceChecksum({piece.data(), count}) != sum)
                return isNew ? Fit::Damaged : Fit::Foreign;
        }
    }
    // Pending also covers a file whose pieces are all new but whose length is not yet right.
    return done ? Fit::Done : Fit::Pending;
}

// Writes the same bytes to the same places each time, so a run stopped halfway can be repeated
// from the same log. The length is set after the copy, and only if it still differs.
bool LogReader::Apply(platform::File& file) {
    if (log_ == nullptr || !CopyRuns(*log_, runs_, file)) return false;
    return file.Length() == newLength_ || file.Truncate(newLength_);
}

bool CopyRuns(platform::File& log, const std::vector<LogRun>& runs, platform::File& file) {
    std::vector<std::uint8_t> block;
    for (const LogRun& run : runs) {
        // A run of 2500000 bytes goes in parts of 1048576, 1048576 and 402848. A failure leaves
        // the parts already copied in `file`.
        for (std::int64_t done = 0; done < run.count;) {
            const auto part =
                static_cast<std::size_t>(std::min<std::int64_t>(run.count - done, kBlock));
            block.resize(part);
            if (log.ReadAt(run.at + done, block.data(), part) != part ||
                !file.Seek(run.position + done) || !file.Write(block.data(), part)) {
                return false;
            }
            done += static_cast<std::int64_t>(part);
        }
    }
    return true;
}

}  // namespace archive
