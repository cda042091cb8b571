#include "archive_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "big_format.h"
#include "byte_ranges.h"
#include "folder.h"
#include "undo_journal.h"
#include "work_names.h"

namespace archive {

namespace {
constexpr std::chrono::milliseconds kNoWait{0};
}  // namespace

ArchiveFile::~ArchiveFile() { Close(); }

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept { *this = std::move(other); }

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
    if (this != &other) {
        Close();
        kind_ = other.kind_;
        settings_ = other.settings_;
        real_ = std::move(other.real_);
        file_ = std::move(other.file_);
        lock_ = std::move(other.lock_);
        journalLock_ = std::move(other.journalLock_);
        writable_ = std::exchange(other.writable_, false);
        segments_ = std::move(other.segments_);
        base_ = other.base_;
        length_ = other.length_;
        cut_ = other.cut_;
        other.Reset();
    }
    return *this;
}

void ArchiveFile::Reset() {
    segments_.clear();
    real_.clear();
    writable_ = false;
    base_ = length_ = cut_ = 0;
}

platform::File ArchiveFile::OpenFile(const std::string& path, platform::Mode mode) const {
    return settings_.utf8 ? platform::File::OpenUtf8(path, mode) : platform::File::Open(path, mode);
}

bool ArchiveFile::Remove(const std::string& path) const {
    return settings_.utf8 ? platform::RemoveFileUtf8(path) : platform::RemoveFile(path);
}

namespace {
bool Exists(const std::string& path, bool utf8) {
    return utf8 ? platform::FileSize(path).has_value() : platform::CanOpenForReading(path);
}
}  // namespace

// --- Opening ---------------------------------------------------------------

bool ArchiveFile::Lock(std::string_view path, const Settings& settings, Reporter& messages,
                       std::string_view shown) {
    Close();
    settings_ = settings;
    kind_ = Kind::Archive;
    // The journal and the working files live beside the file itself, not
    // beside a link to it: every name then finds them.
    real_ = platform::FinalPath(path, settings.utf8);
    const std::string name(shown);
    switch (lock_.Acquire(real_, settings.lockWait, settings.utf8)) {
        case platform::FileLock::Result::Locked:
            return true;
        case platform::FileLock::Result::Busy:
            Report(messages, kError, "Can't open %s - it is in use by another run", name.c_str());
            break;
        case platform::FileLock::Result::CannotOpen:
            if (Exists(real_, settings.utf8)) {
                // Without the lock a pending journal could be another run's:
                // neither roll back nor begin one.
                Report(messages, kError, "Can't lock %s; it is left as it is", name.c_str());
            } else {
                Report(messages, kError, "Can't open %s for reading", name.c_str());
            }
            break;
    }
    Reset();
    return false;
}

bool ArchiveFile::Open(std::string_view path, const Settings& settings, Reporter& messages) {
    if (!Lock(path, settings, messages, path)) return false;
    RemoveLeftovers(false);
    switch (Recover(messages, path)) {
        case Recovery::None:
        case Recovery::Restored:
        case Recovery::Unchanged:
        case Recovery::SetAside:
            break;
        case Recovery::Busy:
        case Recovery::Unreadable:
        case Recovery::Failed:
            Close();
            return false;
    }
    if (!settings.readOnly) file_ = OpenFile(real_, platform::Mode::Update);
    writable_ = file_.IsOpen();
    if (!writable_) file_ = OpenFile(real_, platform::Mode::Read);
    if (!file_) {
        Report(messages, kError, "Can't open %s for reading", std::string(path).c_str());
        Close();
        return false;
    }
    // A journal beside one name could not be found through the other.
    if (writable_ && platform::LinkCount(real_, settings.utf8) > 1) {
        Report(messages, kWarning,
               "%s has more than one name (hard links); it is opened for reading only",
               std::string(path).c_str());
        writable_ = false;
    }
    base_ = length_ = cut_ = std::max<std::int64_t>(file_.Length(), 0);
    return true;
}

bool ArchiveFile::OpenToReplace(std::string_view path, const Settings& settings,
                                Reporter& messages) {
    if (!Lock(path, settings, messages, path)) return false;
    file_ = OpenFile(real_, platform::Mode::Update);
    if (!file_) {
        Report(messages, kError, "Can't open %s for writing", std::string(path).c_str());
        Close();
        return false;
    }
    writable_ = true;
    base_ = length_ = cut_ = std::max<std::int64_t>(file_.Length(), 0);
    return true;
}

bool ArchiveFile::ReplaceWith(std::span<const std::uint8_t> content, Reporter& messages) {
    if (!IsOpen() || !writable_) return false;
    // A killed run's journal and working files belong to the content that
    // is being replaced: rolled back onto the new content they would
    // destroy it.
    RemoveLeftovers(true);
    Discard();
    if (!Write(0, content.data(), content.size()) ||
        !Truncate(static_cast<std::int64_t>(content.size()))) {
        return false;
    }
    return Commit(messages, real_) == Outcome::Committed;
}

bool ArchiveFile::CreateScratch(std::string_view path, std::span<const std::uint8_t> content,
                                const Settings& settings) {
    Close();
    settings_ = settings;
    kind_ = Kind::Scratch;
    real_ = std::string(path);
    file_ = OpenFile(real_, platform::Mode::CreateNew);
    if (!file_) {
        Reset();
        return false;
    }
    // Locked, so that a run of another file of the same name never takes
    // it for a killed run's leftover.
    lock_.Acquire(real_, kNoWait, settings.utf8);
    if (!file_.Write(content.data(), content.size()) || !file_.Flush()) {
        CloseAndRemove();
        return false;
    }
    writable_ = true;
    base_ = length_ = cut_ = static_cast<std::int64_t>(content.size());
    return true;
}

void ArchiveFile::Close() {
    segments_.clear();
    if (file_.IsOpen()) file_.Close();
    lock_.Release();
    journalLock_.Release();
    Reset();
}

bool ArchiveFile::CloseAndRemove() {
    const std::string path = real_;
    Close();
    return path.empty() || Remove(path);
}

namespace {
// The first bytes of the file, or nothing.
std::vector<std::uint8_t> Head(const std::string& path, bool utf8) {
    platform::File file = utf8 ? platform::File::OpenUtf8(path, platform::Mode::Read)
                               : platform::File::Open(path, platform::Mode::Read);
    std::vector<std::uint8_t> head(kHeaderSize);
    head.resize(file ? file.ReadAt(0, head.data(), head.size()) : 0);
    return head;
}

// Whether the file at `path` is what an unpacking run writes: an archive,
// or the start of one that a kill cut short (down to an empty file, which
// a run killed just after creating it leaves). A file that cannot be read
// is nobody's leftover.
bool IsWorkingCopy(const std::string& path, bool utf8) {
    platform::File file = utf8 ? platform::File::OpenUtf8(path, platform::Mode::Read)
                               : platform::File::Open(path, platform::Mode::Read);
    if (!file) return false;
    std::uint8_t head[4];
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    if (got < sizeof head && file.Length() != static_cast<std::int64_t>(got)) return false;
    return std::memcmp(head, kMagic, got) == 0;
}
}  // namespace

// Files of killed runs of this archive, each removed only when no live run
// holds it (a run of a file that has since been replaced by a rename may).
// A journal draft is ours by its name. A working name is also the name of
// any file a player may keep there: it counts as a killed run's working
// copy only when it holds an unpacked archive (or the start of one) and the
// archive beside it is packed, or when the archive's whole content is being
// replaced.
void ArchiveFile::RemoveLeftovers(bool replacing) {
    auto removeIfFree = [&](const std::string& name) {
        if (!Exists(name, settings_.utf8)) return;
        platform::FileLock held;
        if (held.Acquire(name, kNoWait, settings_.utf8) == platform::FileLock::Result::Busy) return;
        Remove(name);
    };
    std::string name;
    if (JournalDraftNameFor(real_, name)) removeIfFree(name);
    if (replacing && JournalNameFor(real_, name)) removeIfFree(name);
    std::string work;
    if (!WorkNameCandidate(real_, -1, work) || !Exists(work, settings_.utf8)) return;
    if (!replacing) {
        const std::vector<std::uint8_t> head = Head(real_, settings_.utf8);
        if (head.size() < kHeaderSize || !IsRefPack(head.data())) return;
    }
    // Working copies take the first free work name, so the leftovers are a
    // run of names from the first.
    for (int k = -1; k <= 98; ++k) {
        if (!WorkNameCandidate(real_, k, work) || !Exists(work, settings_.utf8)) break;
        if (!IsWorkingCopy(work, settings_.utf8)) continue;
        removeIfFree(work);
        // Its own journal and draft, which earlier versions kept.
        if (JournalNameFor(work, name)) removeIfFree(name);
        if (JournalDraftNameFor(work, name)) removeIfFree(name);
    }
}

ArchiveFile::Recovery ArchiveFile::Recover(Reporter& messages, std::string_view shown) {
    std::string name;
    if (!JournalNameFor(real_, name) || !Exists(name, settings_.utf8)) return Recovery::None;
    const std::string archiveName(shown);
    // A journal whose run is still going (a file replaced under it by a
    // rename) is that run's to finish.
    platform::FileLock held;
    switch (held.Acquire(name, settings_.lockWait, settings_.utf8)) {
        case platform::FileLock::Result::Locked:
            break;
        case platform::FileLock::Result::Busy:
            Report(messages, kError, "Can't open %s - it is in use by another run",
                   archiveName.c_str());
            return Recovery::Busy;
        case platform::FileLock::Result::CannotOpen:
            if (!Exists(name, settings_.utf8)) return Recovery::None;
            break;
    }
    platform::File journal = OpenFile(name, platform::Mode::Read);
    JournalReader reader;
    if (!journal || !reader.Load(journal)) {
        Report(messages, kError,
               "Can't read the undo journal %s; %s is left as it is and not opened until the "
               "journal is removed",
               name.c_str(), archiveName.c_str());
        return Recovery::Unreadable;
    }
    platform::File target = OpenFile(real_, platform::Mode::Update);
    bool unchanged = false;
    if (!target) {
        Report(messages, kError, "Can't restore %s from its undo journal %s", archiveName.c_str(),
               name.c_str());
        return Recovery::Failed;
    }
    if (!reader.Fits(target, unchanged)) {
        // Another file took the archive's place after the journal was
        // written (a copy, a restore, a rename): rolled back, it would be
        // destroyed. The journal is kept under a name no run reads.
        target.Close();
        journal.Close();
        for (int n = 1; n <= 99; ++n) {
            std::string aside;
            const std::string pattern = n == 1 ? std::string("%P\\~%F.undo.stale")
                                               : "%P\\~%F.undo.stale" + std::to_string(n);
            if (!FormatPath(real_, pattern, aside) || Exists(aside, settings_.utf8)) continue;
            if (platform::RenameNew(name, aside, settings_.utf8)) {
                Report(messages, kWarning,
                       "The undo journal %s was not written for %s as it is now; it is kept as "
                       "%s and the archive is left as it is",
                       name.c_str(), archiveName.c_str(), aside.c_str());
                return Recovery::SetAside;
            }
            break;
        }
        Report(messages, kError, "Can't set aside the undo journal %s, which does not belong to %s",
               name.c_str(), archiveName.c_str());
        return Recovery::Failed;
    }
    if (!unchanged) {
        const bool put = reader.PutBack(target) &&
                         (settings_.durable ? target.Sync() : target.Flush()) && target.Close();
        if (!put) {
            Report(messages, kError, "Can't restore %s from its undo journal %s",
                   archiveName.c_str(), name.c_str());
            return Recovery::Failed;
        }
    }
    target.Close();
    journal.Close();
    if (!Remove(name)) {
        Report(messages, kError, "Can't restore %s from its undo journal %s", archiveName.c_str(),
               name.c_str());
        return Recovery::Failed;
    }
    if (unchanged) {
        Report(messages, kWarning,
               "An interrupted run left %s unchanged; its undo journal %s is removed",
               archiveName.c_str(), name.c_str());
        return Recovery::Unchanged;
    }
    Report(messages, kWarning,
           "%s was left half changed by an interrupted run; its old content is restored",
           archiveName.c_str());
    return Recovery::Restored;
}

// --- The content ------------------------------------------------------------

std::size_t ArchiveFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
    if (!file_.IsOpen() || position < 0 || position >= length_ || count == 0) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(count, length_ - position));
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    const std::int64_t fromDisk = std::clamp<std::int64_t>(cut_ - position, 0, end - position);
    if (fromDisk > 0) {
        const std::size_t got = file_.ReadAt(position, out, static_cast<std::size_t>(fromDisk));
        if (got != static_cast<std::size_t>(fromDisk)) return got;
    }
    std::memset(out + fromDisk, 0, count - static_cast<std::size_t>(fromDisk));
    auto it = segments_.upper_bound(position);
    if (it != segments_.begin()) --it;
    for (; it != segments_.end() && it->first < end; ++it) {
        const std::int64_t segEnd = it->first + static_cast<std::int64_t>(it->second.size());
        const std::int64_t from = std::max(position, it->first);
        const std::int64_t to = std::min(end, segEnd);
        if (from >= to) continue;
        std::memcpy(out + (from - position), it->second.data() + (from - it->first),
                    static_cast<std::size_t>(to - from));
    }
    return count;
}

bool ArchiveFile::Write(std::int64_t position, const void* data, std::size_t count) {
    if (count == 0) return writable_ && position >= 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return Write(position, std::vector<std::uint8_t>(bytes, bytes + count));
}

bool ArchiveFile::Write(std::int64_t position, std::vector<std::uint8_t>&& bytes) {
    if (!writable_ || !file_.IsOpen() || position < 0) return false;
    if (bytes.empty()) return true;
    const std::int64_t end = position + static_cast<std::int64_t>(bytes.size());
    auto first = segments_.upper_bound(position);
    if (first != segments_.begin()) {
        auto previous = std::prev(first);
        if (previous->first + static_cast<std::int64_t>(previous->second.size()) > position)
            first = previous;
    }
    auto last = first;
    std::int64_t start = position, stop = end;
    while (last != segments_.end() && last->first < end) {
        start = std::min(start, last->first);
        stop = std::max(stop, last->first + static_cast<std::int64_t>(last->second.size()));
        ++last;
    }
    if (first == last) {
        segments_.emplace(position, std::move(bytes));
    } else if (start == position && stop == end) {
        // Covers every run it meets: those simply go.
        segments_.erase(first, last);
        segments_.emplace(position, std::move(bytes));
    } else {
        std::vector<std::uint8_t> merged(static_cast<std::size_t>(stop - start));
        for (auto it = first; it != last; ++it) {
            std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
        }
        std::memcpy(merged.data() + (position - start), bytes.data(), bytes.size());
        segments_.erase(first, last);
        segments_.emplace(start, std::move(merged));
    }
    length_ = std::max(length_, end);
    return true;
}

bool ArchiveFile::WriteZeros(std::int64_t position, std::size_t count) {
    if (count == 0) return writable_ && position >= 0;
    return Write(position, std::vector<std::uint8_t>(count, 0));
}

bool ArchiveFile::Truncate(std::int64_t length) {
    if (!writable_ || !file_.IsOpen() || length < 0) return false;
    auto it = segments_.lower_bound(length);
    segments_.erase(it, segments_.end());
    if (!segments_.empty()) {
        auto& [start, bytes] = *segments_.rbegin();
        if (start + static_cast<std::int64_t>(bytes.size()) > length)
            bytes.resize(static_cast<std::size_t>(length - start));
    }
    if (length < length_) cut_ = std::min(cut_, length);
    length_ = length;
    return true;
}

void ArchiveFile::Discard() {
    segments_.clear();
    length_ = cut_ = base_;
}

// --- Commit ----------------------------------------------------------------

namespace {
bool NewBytesOf(void* context, std::int64_t position, std::uint8_t* out, std::size_t count) {
    return static_cast<ArchiveFile*>(context)->ReadAt(position, out, count) == count;
}
}  // namespace

bool ArchiveFile::WriteJournal(const std::string& name, Reporter& messages) {
    std::string draft;
    auto fail = [&] {
        Report(messages, kError, "Can't create the undo journal %s", name.c_str());
        return false;
    };
    if (!JournalDraftNameFor(real_, draft)) return fail();
    // Every range the change writes below the old length, the header's
    // first bytes always among them: they tell this file from another.
    std::vector<ByteRange> ranges;
    ranges.emplace_back(0, std::min<std::int64_t>(base_, kJournalPiece));
    for (const auto& [start, bytes] : segments_) {
        const std::int64_t stop = std::min(base_, start + static_cast<std::int64_t>(bytes.size()));
        if (start < stop) ranges.emplace_back(start, stop);
    }
    if (length_ < base_) ranges.emplace_back(length_, base_);
    MergeRanges(ranges);
    std::vector<JournalRange> records;
    records.reserve(ranges.size());
    for (const auto& [from, to] : ranges) records.push_back({from, to - from});

    platform::File out = OpenFile(draft, platform::Mode::CreateNew);
    if (!out) return fail();
    platform::FileLock draftLock;
    draftLock.Acquire(draft, kNoWait, settings_.utf8);
    bool ok = JournalWriter::Write(out, file_, base_, length_, records, NewBytesOf, this) &&
              (settings_.durable ? out.Sync() : out.Flush());
    ok = out.Close() && ok;
    // Named only when whole: a journal under its name is always complete.
    ok = ok && platform::RenameNew(draft, name, settings_.utf8);
    if (!ok) {
        Remove(draft);
        return fail();
    }
    // Found after a power cut: its folder entry too.
    if (settings_.durable && !platform::SyncFolderOf(name)) {
        Remove(name);
        return fail();
    }
    journalLock_ = std::move(draftLock);
    return true;
}

void ArchiveFile::DropUnchanged() {
    // Compared in blocks; differing blocks less than a block apart make one
    // run, so that a change does not crumble into tiny journal records.
    constexpr std::size_t kBlock = 64;
    std::map<std::int64_t, std::vector<std::uint8_t>> kept;
    std::vector<std::uint8_t> disk;
    for (auto& [start, bytes] : segments_) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        const auto below =
            static_cast<std::size_t>(std::clamp<std::int64_t>(base_ - start, 0, size));
        disk.resize(below);
        if (below == 0 || file_.ReadAt(start, disk.data(), below) != below) {
            kept.emplace(start, std::move(bytes));
            continue;
        }
        std::vector<ByteRange> runs;
        for (std::size_t at = 0; at < below; at += kBlock) {
            const std::size_t n = std::min(kBlock, below - at);
            if (std::memcmp(disk.data() + at, bytes.data() + at, n) == 0) continue;
            const auto from = static_cast<std::int64_t>(at);
            if (!runs.empty() && runs.back().second + static_cast<std::int64_t>(kBlock) >= from) {
                runs.back().second = from + static_cast<std::int64_t>(n);
            } else {
                runs.emplace_back(from, from + static_cast<std::int64_t>(n));
            }
        }
        if (below < bytes.size()) {
            const auto from = static_cast<std::int64_t>(below);
            if (!runs.empty() && runs.back().second + static_cast<std::int64_t>(kBlock) >= from) {
                runs.back().second = size;
            } else {
                runs.emplace_back(from, size);
            }
        }
        if (runs.size() == 1 && runs[0].first == 0 && runs[0].second == size) {
            kept.emplace(start, std::move(bytes));
            continue;
        }
        for (const auto& [from, to] : runs) {
            kept.emplace(start + from,
                         std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + to));
        }
    }
    segments_ = std::move(kept);
}

bool ArchiveFile::Apply() {
    for (const auto& [start, bytes] : segments_) {
        if (!file_.Seek(start) || !file_.Write(bytes.data(), bytes.size())) return false;
    }
    if (file_.Length() != length_ && !file_.Truncate(length_)) return false;
    return settings_.durable && kind_ == Kind::Archive ? file_.Sync() : file_.Flush();
}

bool ArchiveFile::UndoFromJournal(const std::string& name) {
    platform::File journal = OpenFile(name, platform::Mode::Read);
    JournalReader reader;
    if (!journal || !reader.Load(journal) || !reader.PutBack(file_) ||
        !(settings_.durable ? file_.Sync() : file_.Flush())) {
        return false;
    }
    journal.Close();
    return Remove(name);
}

ArchiveFile::Outcome ArchiveFile::Commit(Reporter& messages, std::string_view) {
    if (!Changed()) return Outcome::Committed;
    if (!writable_ || !file_.IsOpen()) {
        Discard();
        return Outcome::NotWritten;
    }
    // Bytes the change cut off and then wrote past again are zeros.
    const std::int64_t zeroTo = std::min(base_, length_);
    if (cut_ < zeroTo) {
        std::vector<ByteRange> covered;
        for (const auto& [start, bytes] : segments_)
            covered.emplace_back(start, start + static_cast<std::int64_t>(bytes.size()));
        for (const auto& [from, to] : Uncovered(covered, cut_, zeroTo))
            WriteZeros(from, static_cast<std::size_t>(to - from));
    }
    if (kind_ == Kind::Archive) DropUnchanged();
    Outcome outcome = Outcome::Committed;
    std::string journal;
    if (kind_ == Kind::Scratch || base_ < static_cast<std::int64_t>(kHeaderSize)) {
        // Scratch, or a file too short to have been an archive: nothing to
        // roll back to.
        if (!Apply()) outcome = Outcome::Stuck;
    } else if (!JournalNameFor(real_, journal) || !WriteJournal(journal, messages)) {
        outcome = Outcome::NotWritten;
    } else if (!Apply() || !Remove(journal)) {
        outcome = UndoFromJournal(journal) ? Outcome::Undone : Outcome::Stuck;
    }
    journalLock_.Release();
    if (outcome == Outcome::Committed) {
        base_ = cut_ = length_;
    } else if (outcome != Outcome::Stuck) {
        base_ = std::max<std::int64_t>(file_.Length(), 0);
    }
    segments_.clear();
    length_ = cut_ = base_;
    return outcome;
}

}  // namespace archive
