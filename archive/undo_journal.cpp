#include "undo_journal.h"

#include <algorithm>
#include <cstring>

#include "byte_ranges.h"
#include "work_names.h"

namespace archive {

namespace {

constexpr char kJournalMagic[8] = {'B', 'I', 'G', 'U', 'N', 'D', 'O', '1'};
constexpr std::size_t kJournalHeaderSize = 20;
constexpr std::size_t kRecordHeadSize = 12;
constexpr std::size_t kChecksumSize = 4;

// FNV-1a: enough to tell a record cut off by a kill from a whole one.
std::uint32_t Checksum(const std::uint8_t* data, std::size_t size,
                       std::uint32_t hash = 2166136261u) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

void Store64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Store32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SavedRange {
    std::int64_t position;
    std::uint32_t count;
    std::int64_t at;  // where its bytes start in the journal
};

// Reads the journal's whole records. False when its header is not whole:
// then nothing of the file was changed yet.
bool ReadJournal(platform::File& journal, std::int64_t& length, std::vector<SavedRange>& ranges) {
    const std::int64_t size = journal.Length();
    std::uint8_t head[kJournalHeaderSize];
    if (size < static_cast<std::int64_t>(kJournalHeaderSize) ||
        journal.ReadAt(0, head, sizeof head) != sizeof head ||
        std::memcmp(head, kJournalMagic, 8) != 0 || Load32(head + 16) != Checksum(head, 16)) {
        return false;
    }
    length = static_cast<std::int64_t>(Load64(head + 8));
    if (length < 0) return false;
    std::int64_t at = kJournalHeaderSize;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        std::uint8_t record[kRecordHeadSize];
        if (at + static_cast<std::int64_t>(kRecordHeadSize) > size ||
            journal.ReadAt(at, record, sizeof record) != sizeof record) {
            break;
        }
        const auto position = static_cast<std::int64_t>(Load64(record));
        const std::uint32_t count = Load32(record + 8);
        const std::int64_t dataAt = at + static_cast<std::int64_t>(kRecordHeadSize);
        if (position < 0 || position + count > length ||
            dataAt + count + static_cast<std::int64_t>(kChecksumSize) > size) {
            break;
        }
        bytes.resize(count + kChecksumSize);
        if (journal.ReadAt(dataAt, bytes.data(), bytes.size()) != bytes.size()) break;
        const std::uint32_t sum = Checksum(bytes.data(), count, Checksum(record, sizeof record));
        if (sum != Load32(bytes.data() + count)) break;
        ranges.push_back({position, count, dataAt});
        at = dataAt + count + static_cast<std::int64_t>(kChecksumSize);
    }
    return true;
}

// Newest first, so that a range saved twice ends with its oldest bytes.
bool PutBack(platform::File& journal, platform::File& target, std::int64_t length,
             const std::vector<SavedRange>& ranges) {
    std::vector<std::uint8_t> bytes;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        bytes.resize(it->count);
        if (journal.ReadAt(it->at, bytes.data(), bytes.size()) != bytes.size()) return false;
        if (!target.Seek(it->position) || !target.Write(bytes.data(), bytes.size())) return false;
    }
    return target.Truncate(length);
}

}  // namespace

bool UndoJournal::NameFor(std::string_view path, std::string& name) {
    return FormatPath(path, "%P\\~%F.undo", name);
}

UndoJournal::Recovery UndoJournal::Recover(const std::string& target,
                                           const std::string& journalPath, bool durable) {
    platform::File journal = platform::File::Open(journalPath, platform::Mode::Read);
    if (!journal) return Recovery::None;
    std::int64_t length = 0;
    std::vector<SavedRange> ranges;
    if (ReadJournal(journal, length, ranges)) {
        platform::File file = platform::File::Open(target, platform::Mode::Update);
        if (!file || !PutBack(journal, file, length, ranges)) return Recovery::Failed;
        if (durable ? !file.Sync() : !file.Flush()) return Recovery::Failed;
        if (!file.Close()) return Recovery::Failed;
    }
    journal.Close();
    return platform::RemoveFile(journalPath) ? Recovery::Restored : Recovery::Failed;
}

bool UndoJournal::Begin(const std::string& journalPath, std::int64_t length, bool durable) {
    Abandon();
    platform::File journal = platform::File::Open(journalPath, platform::Mode::CreateUpdate);
    if (!journal) return false;
    std::uint8_t head[kJournalHeaderSize];
    std::memcpy(head, kJournalMagic, 8);
    Store64(head + 8, static_cast<std::uint64_t>(length));
    Store32(head + 16, Checksum(head, 16));
    bool ok = journal.Write(head, sizeof head);
    // The journal must be found after a power cut: its folder entry too.
    if (durable) ok = ok && journal.Sync() && platform::SyncFolderOf(journalPath);
    if (!ok) {
        journal.Close();
        platform::RemoveFile(journalPath);
        return false;
    }
    journal_ = std::move(journal);
    name_ = journalPath;
    length_ = length;
    end_ = kJournalHeaderSize;
    durable_ = durable;
    return true;
}

bool UndoJournal::Save(platform::File& target, std::int64_t from, std::int64_t to) {
    if (!Active()) return false;
    to = std::min(to, length_);
    if (from >= to) return true;
    // The parts of [from, to) not saved yet.
    const std::vector<ByteRange> missing = Uncovered(saved_, from, to);
    if (missing.empty()) return true;

    std::vector<std::uint8_t> block;
    for (const auto& [start, stop] : missing) {
        const auto count = static_cast<std::size_t>(stop - start);
        const std::size_t head = block.size();
        block.resize(head + kRecordHeadSize + count + kChecksumSize);
        Store64(&block[head], static_cast<std::uint64_t>(start));
        Store32(&block[head + 8], static_cast<std::uint32_t>(count));
        if (target.ReadAt(start, &block[head + kRecordHeadSize], count) != count) return false;
        Store32(&block[head + kRecordHeadSize + count],
                Checksum(&block[head], kRecordHeadSize + count));
    }
    if (!journal_.Seek(end_) || !journal_.Write(block.data(), block.size())) return false;
    if (durable_ && !journal_.Sync()) return false;
    end_ += static_cast<std::int64_t>(block.size());
    saved_.insert(saved_.end(), missing.begin(), missing.end());
    MergeRanges(saved_);
    return true;
}

bool UndoJournal::Commit() {
    if (!Active()) return true;
    journal_.Close();
    const bool removed = platform::RemoveFile(name_);
    if (!removed) {
        // Still on disk: the next open would undo the committed change.
        // Reopen it so that the caller can undo it now instead.
        journal_ = platform::File::Open(name_, platform::Mode::Update);
        return false;
    }
    Abandon();
    return true;
}

bool UndoJournal::Undo(platform::File& target) {
    if (!Active()) return true;
    std::int64_t length = 0;
    std::vector<SavedRange> ranges;
    if (ReadJournal(journal_, length, ranges) && (!PutBack(journal_, target, length, ranges) ||
                                                  (durable_ ? !target.Sync() : !target.Flush()))) {
        return false;
    }
    journal_.Close();
    if (!platform::RemoveFile(name_)) return false;
    Abandon();
    return true;
}

void UndoJournal::Abandon() {
    if (journal_.IsOpen()) journal_.Close();
    name_.clear();
    saved_.clear();
    length_ = 0;
    end_ = 0;
}

}  // namespace archive
