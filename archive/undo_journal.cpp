/*
 * Checks an undo journal, decides whether a file is in a state the journalled change could have
 * left, and writes the old bytes back. Load must succeed first: it verifies the records but keeps
 * only their positions and sizes, so Fits and PutBack read the bytes from the journal again, and
 * the File given to Load has to stay open and alive until they are done. PutBack does not test the
 * file's state itself, so Fits has to come before it.
 */
#include "archive/undo_journal.h"

#include <algorithm>
#include <cstring>

#include "archive/big_format.h"
#include "archive/work_names.h"
#include "base/bytes.h"

namespace archive {

namespace {

constexpr char kJournalMagic[8] = {'B', 'I', 'G', 'U', 'N', 'D', 'O', '2'};
constexpr std::size_t kRecordHeadSize = 16;
constexpr std::size_t kChecksumSize = 4;
// The longest file the format can describe: offsets are signed 32-bit.
constexpr std::int64_t kLongestFile = 0x7FFFFFFF;
// Old and new bytes are read and compared in blocks of this size.
constexpr std::size_t kBlock = 1 << 20;

// How many of the `count` bytes at `position` lie below the new length. For position 1000 and
// count 500, a new length of 1200 gives 200, 900 gives 0 and 2000 gives all 500.
std::int64_t Kept(std::int64_t position, std::int64_t count, std::int64_t newLength) {
    return std::clamp<std::int64_t>(newLength - position, 0, count);
}

}  // namespace

std::uint32_t JournalChecksum(std::span<const std::uint8_t> data, std::uint32_t hash) {
    return base::Fnv1a(data, hash);
}

bool JournalNameFor(std::string_view path, std::string& name) {
    return FormatPath(path, "%P\\~%F.undo", name);
}

bool JournalDraftNameFor(std::string_view path, std::string& name) {
    return FormatPath(path, "%P\\~%F.undo.part", name);
}

bool JournalReader::Load(platform::File& journal) {
    journal_ = &journal;
    // Records are added as they pass their checks, so after a false result the list may hold some
    // of them and must not be used.
    records_.clear();
    const std::int64_t size = journal.Length();
    std::uint8_t head[kJournalHeaderSize];
    if (size < static_cast<std::int64_t>(kJournalHeaderSize) ||
        journal.ReadAt(0, head, sizeof head) != sizeof head ||
        std::memcmp(head, kJournalMagic, 8) != 0 ||
        LoadLE32(head + 40) != JournalChecksum({head, 40}) || LoadLE32(head + 36) != 0) {
        return false;
    }
    const std::uint64_t oldLength = base::LoadLE64(head + 8);
    const std::uint64_t newLength = base::LoadLE64(head + 16);
    // Each record takes at least 20 bytes for its head and checksum, so a 1000-byte journal can
    // declare 50 at most. The bound below keeps a bad count from reserving memory out of
    // proportion to the journal.
    const std::uint32_t count = LoadLE32(head + 24);
    // A file shorter than a header was never an archive that opened, and
    // one of 2 GiB or more cannot be one.
    if (oldLength < kHeaderSize || oldLength > static_cast<std::uint64_t>(kLongestFile) ||
        newLength > static_cast<std::uint64_t>(kLongestFile) ||
        base::LoadLE64(head + 28) != static_cast<std::uint64_t>(size) || count == 0 ||
        count > static_cast<std::uint64_t>(size) / (kRecordHeadSize + kChecksumSize)) {
        return false;
    }
    oldLength_ = static_cast<std::int64_t>(oldLength);
    newLength_ = static_cast<std::int64_t>(newLength);

    std::int64_t at = kJournalHeaderSize;
    std::int64_t previousEnd = 0;
    std::vector<std::uint8_t> block;
    records_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t record[kRecordHeadSize];
        if (at + static_cast<std::int64_t>(kRecordHeadSize) > size ||
            journal.ReadAt(at, record, sizeof record) != sizeof record) {
            return false;
        }
        const std::uint64_t position = base::LoadLE64(record);
        const std::uint32_t bytes = LoadLE32(record + 8);
        const std::uint32_t kept = LoadLE32(record + 12);
        // The unsigned position is bounded first, so the signed casts after it cannot turn
        // negative. Ranges may touch but not overlap or go back, and `kept` has to equal the value
        // computed from the lengths.
        if (position > static_cast<std::uint64_t>(oldLength_) || bytes == 0 ||
            static_cast<std::int64_t>(position) < previousEnd ||
            static_cast<std::int64_t>(position) + bytes > oldLength_ ||
            kept != Kept(static_cast<std::int64_t>(position), bytes, newLength_) ||
            (i == 0 && (position != 0 || bytes < kHeaderSize))) {
            return false;
        }
        // Old bytes come first, then the kept new ones. A record at 44 with 100 old and 60 kept
        // bytes has its data at 60, its checksum at 220 and the next record at 224.
        const std::int64_t dataAt = at + static_cast<std::int64_t>(kRecordHeadSize);
        const std::int64_t end = dataAt + bytes + kept;
        if (end + static_cast<std::int64_t>(kChecksumSize) > size) return false;
        // The sum starts with the record's head and runs on through the data block by block, so a
        // large range need not be in memory whole.
        std::uint32_t sum = JournalChecksum(record);
        for (std::int64_t from = dataAt; from < end;) {
            const auto part = static_cast<std::size_t>(std::min<std::int64_t>(end - from, kBlock));
            block.resize(part);
            if (journal.ReadAt(from, block.data(), part) != part) return false;
            sum = JournalChecksum(block, sum);
            from += static_cast<std::int64_t>(part);
        }
        std::uint8_t tail[kChecksumSize];
        if (journal.ReadAt(end, tail, sizeof tail) != sizeof tail || LoadLE32(tail) != sum) {
            return false;
        }
        if (i == 0) {
            // What a rollback puts at the start must be an archive's start:
            // plain or packed.
            std::uint8_t first[kHeaderSize];
            if (journal.ReadAt(dataAt, first, sizeof first) != sizeof first) return false;
            if (!BigHeader::Decode(first).HasMagic() && !refpack::IsRefPack(first)) return false;
        }
        records_.push_back({static_cast<std::int64_t>(position), bytes, kept, dataAt});
        previousEnd = static_cast<std::int64_t>(position) + bytes;
        at = end + static_cast<std::int64_t>(kChecksumSize);
    }
    return at == size;
}

bool JournalReader::Fits(platform::File& file, bool& unchanged) {
    const std::int64_t length = file.Length();
    if (length < std::min(oldLength_, newLength_) || length > std::max(oldLength_, newLength_))
        return false;
    unchanged = length == oldLength_;
    std::vector<std::uint8_t> now, before, after;
    for (const Record& r : records_) {
        // Where the file is already cut, only the part of the range that still exists can be
        // compared.
        const std::int64_t end = std::min(r.position + r.count, length);
        for (std::int64_t from = r.position; from < end;) {
            const auto part = static_cast<std::size_t>(std::min<std::int64_t>(end - from, kBlock));
            const auto offset = static_cast<std::size_t>(from - r.position);
            now.resize(part);
            before.resize(part);
            if (file.ReadAt(from, now.data(), part) != part ||
                journal_->ReadAt(r.at + static_cast<std::int64_t>(offset), before.data(), part) !=
                    part) {
                return false;
            }
            // New bytes exist up to `kept`; past it the change cut the file.
            const std::size_t newPart =
                offset < r.kept ? std::min<std::size_t>(part, r.kept - offset) : 0;
            after.resize(newPart);
            if (newPart > 0 && journal_->ReadAt(r.at + r.count + static_cast<std::int64_t>(offset),
                                                after.data(), newPart) != newPart) {
                return false;
            }
            // Piece by piece, at the file's 512-byte boundaries: new bytes
            // up to some point, old bytes from there.
            std::size_t i = 0;
            while (i < part) {
                const std::int64_t at = from + static_cast<std::int64_t>(i);
                // Pieces follow offsets in the file, not in the range: a range at 700 ends its
                // first piece after 324 bytes, at 1024.
                const std::size_t stop = std::min<std::size_t>(
                    part, i + static_cast<std::size_t>(kJournalPiece - at % kJournalPiece));
                // Taking the longest run of new bytes is enough: if an earlier switch to old bytes
                // fits, everything beyond it matches the old bytes, so the rest after the longer
                // run does too. With new AAAA and old BBBB, AABB passes and ABAB fails.
                std::size_t k = i;
                while (k < stop && k < newPart && now[k] == after[k]) ++k;
                for (std::size_t j = k; j < stop; ++j) {
                    if (now[j] != before[j]) return false;
                }
                if (std::memcmp(&now[i], &before[i], stop - i) != 0) unchanged = false;
                i = stop;
            }
            from += static_cast<std::int64_t>(part);
        }
    }
    return true;
}

bool JournalReader::PutBack(platform::File& file) {
    std::vector<std::uint8_t> block;
    for (const Record& r : records_) {
        for (std::int64_t done = 0; done < r.count;) {
            const auto part =
                static_cast<std::size_t>(std::min<std::int64_t>(r.count - done, kBlock));
            block.resize(part);
            if (journal_->ReadAt(r.at + done, block.data(), part) != part ||
                !file.Seek(r.position + done) || !file.Write(block.data(), part)) {
                return false;
            }
            done += static_cast<std::int64_t>(part);
        }
    }
    // The length comes last. Bytes that a longer new file added past the old end are in no record,
    // so cutting is what removes them.
    return file.Length() == oldLength_ || file.Truncate(oldLength_);
}

}  // namespace archive
