// ArchiveFile: its states, the content a change sees, and the commit.
#include "archive/archive_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/big_format.h"
#include "platform/folder.h"

namespace archive {

namespace {
constexpr std::chrono::milliseconds kNoWait{0};
// Bytes are compared with what the file holds in blocks of this size, and
// a run of identical bytes is left out of the log only from this length
// on, so that a change does not crumble into tiny runs.
constexpr std::size_t kCompareBlock = 1 << 20;
constexpr std::int64_t kSkipAtLeast = 4096;
}  // namespace

ArchiveFile::~ArchiveFile() { Close(); }

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept { *this = std::move(other); }

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
    if (this != &other) {
        Close();
        kind_ = other.kind_;
        state_ = std::exchange(other.state_, State::Closed);
        settings_ = other.settings_;
        messages_ = other.messages_;
        shown_ = std::move(other.shown_);
        real_ = std::move(other.real_);
        file_ = std::move(other.file_);
        lock_ = std::move(other.lock_);
        writable_ = std::exchange(other.writable_, false);
        readOnlyCause_ = other.readOnlyCause_;
        refusedWrite_ = other.refusedWrite_;
        overlay_ = other.overlay_;
        draft_ = std::move(other.draft_);
        draftName_ = std::move(other.draftName_);
        logLock_ = std::move(other.logLock_);
        draftEnd_ = std::exchange(other.draftEnd_, 0);
        other.Reset();
    }
    return *this;
}

void ArchiveFile::Reset() {
    state_ = State::Closed;
    overlay_.Reset(0);
    real_.clear();
    shown_.clear();
    draftName_.clear();
    draftEnd_ = 0;
    writable_ = false;
    readOnlyCause_ = ReadOnlyCause::None;
    refusedWrite_ = {};
}

bool ArchiveFile::Expect(State state) const { return state_ == state; }

platform::Failure ArchiveFile::ReadOnlyReason() const {
    switch (readOnlyCause_) {
        case ReadOnlyCause::Refused:
            return refusedWrite_;
        case ReadOnlyCause::Links: {
            platform::Failure links;
            links.call = "link count";
            links.path = real_;
            links.text = shown_ + " has more than one name (hard links)";
            return links;
        }
        case ReadOnlyCause::None:
        case ReadOnlyCause::Asked:
            break;
    }
    return {};
}

platform::File ArchiveFile::OpenFile(const std::string& path, platform::Mode mode) const {
    return settings_.utf8 ? platform::File::OpenUtf8(path, mode) : platform::File::Open(path, mode);
}

bool ArchiveFile::Remove(const std::string& path) const {
    return settings_.utf8 ? platform::RemoveFileUtf8(path) : platform::RemoveFile(path);
}

bool ArchiveFile::SyncOrFlush(platform::File& file) const {
    // Nothing outside the run relies on a scratch file.
    return settings_.durable && kind_ == Kind::Archive ? file.Sync() : file.Flush();
}

// A question, not a failure: a missing file leaves the reason of the
// last failure as it was.
bool ArchiveFile::Exists(const std::string& path) const {
    const platform::Failure kept = platform::LastFailure();
    const bool exists =
        settings_.utf8 ? platform::FileSize(path).has_value() : platform::CanOpenForReading(path);
    platform::RestoreFailure(kept);
    return exists;
}

// --- Opening and closing -------------------------------------------------

bool ArchiveFile::Open(std::string_view path, const Settings& settings, Reporter& messages) {
    // A reason left by an earlier call is not this open's.
    platform::ClearFailure();
    if (!Lock(path, settings, messages)) return false;
    // The log first: a working copy is judged against the archive as its
    // last change left it.
    switch (Recover()) {
        case Recovery::None:
        case Recovery::Applied:
        case Recovery::Done:
        case Recovery::SetAside:
            break;
        case Recovery::Busy:
        case Recovery::Unreadable:
        case Recovery::Failed:
            Close();
            return false;
    }
    RemoveLeftovers(false);
    readOnlyCause_ = ReadOnlyCause::Asked;
    if (!settings.readOnly) {
        file_ = OpenFile(real_, platform::Mode::Update);
        if (!file_) {
            readOnlyCause_ = ReadOnlyCause::Refused;
            refusedWrite_ = platform::LastFailure();
        }
    }
    writable_ = file_.IsOpen();
    if (!writable_) file_ = OpenFile(real_, platform::Mode::Read);
    if (!file_) {
        ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for reading",
                      shown_.c_str());
        Close();
        return false;
    }
    if (writable_) readOnlyCause_ = ReadOnlyCause::None;
    // A log beside one name could not be found through the other.
    if (writable_ && platform::LinkCount(real_, settings.utf8) > 1) {
        Report(messages, kWarning,
               "%s has more than one name (hard links); it is opened for reading only",
               shown_.c_str());
        writable_ = false;
        readOnlyCause_ = ReadOnlyCause::Links;
    }
    overlay_.Reset(std::max<std::int64_t>(file_.Length(), 0));
    state_ = State::Clean;
    return true;
}

bool ArchiveFile::OpenToReplace(std::string_view path, const Settings& settings,
                                Reporter& messages) {
    if (!Lock(path, settings, messages)) return false;
    file_ = OpenFile(real_, platform::Mode::Update);
    if (!file_) {
        ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for writing",
                      shown_.c_str());
        Close();
        return false;
    }
    writable_ = true;
    overlay_.Reset(std::max<std::int64_t>(file_.Length(), 0));
    state_ = State::Clean;
    return true;
}

bool ArchiveFile::ReplaceWith(std::span<const std::uint8_t> content, Reporter& messages) {
    if (!IsOpen() || !writable_) return false;
    messages_ = &messages;
    Discard();
    RemoveLeftovers(true);
    if (!Write(0, content) || !Truncate(static_cast<std::int64_t>(content.size()))) {
        Discard();
        return false;
    }
    return Commit() == Outcome::Committed;
}

bool ArchiveFile::CreateScratch(std::string_view path, std::span<const std::uint8_t> content,
                                const Settings& settings, Reporter& messages) {
    Close();
    settings_ = settings;
    messages_ = &messages;
    kind_ = Kind::Scratch;
    real_ = std::string(path);
    shown_ = real_;
    file_ = OpenFile(real_, platform::Mode::CreateNew);
    if (!file_) {
        Reset();
        return false;
    }
    // Locked, so that a run of another file of the same name never takes
    // it for a killed run's leftover.
    lock_.Acquire(real_, kNoWait, settings.utf8);
    state_ = State::Clean;
    if (!file_.Write(content.data(), content.size()) || !file_.Flush()) {
        CloseAndRemove();
        return false;
    }
    writable_ = true;
    overlay_.Reset(static_cast<std::int64_t>(content.size()));
    return true;
}

void ArchiveFile::Close() {
    DropDraft();
    if (file_.IsOpen()) file_.Close();
    lock_.Release();
    logLock_.Release();
    Reset();
}

bool ArchiveFile::CloseAndRemove() {
    const std::string path = real_;
    Close();
    return path.empty() || Remove(path);
}

// --- The content --------------------------------------------------------------

std::size_t ArchiveFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
    if (!IsOpen()) return 0;
    return overlay_.Read(file_, draft_, position, buffer, count);
}

std::size_t ArchiveFile::ReadCommittedAt(std::int64_t position, void* buffer, std::size_t count) {
    const std::int64_t base = overlay_.Base();
    if (!IsOpen() || position < 0 || position >= base) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(count, base - position));
    return file_.ReadAt(position, buffer, count);
}

// The log's draft, created new and locked on the change's first write.
bool ArchiveFile::StartChange() {
    if (state_ == State::Changing) return true;
    platform::ClearFailure();
    if (!Expect(State::Clean) || !writable_) return false;
    if (!LogDraftNameFor(real_, draftName_)) {
        Report(*messages_, kError, "Can't create a log beside %s: its name is too long",
               shown_.c_str());
        return false;
    }
    // A name held by a file that is not ours passes to the next one.
    for (int n = 0; n < kLogDraftNames; ++n) {
        std::string name;
        if (!LogDraftNameFor(real_, name, n)) break;
        draft_ = OpenFile(name, platform::Mode::CreateNew);
        if (n == 0 || draft_) draftName_ = std::move(name);
        if (draft_) break;
    }
    if (draft_) logLock_.Acquire(draftName_, kNoWait, settings_.utf8);
    LogWriter writer(draft_);
    if (!draft_ || !writer.Start()) {
        Report(*messages_, kError, "Can't create the log %s%s", draftName_.c_str(),
               platform::ReasonSuffix().c_str());
        DropDraft();
        return false;
    }
    draftEnd_ = writer.End();
    state_ = State::Changing;
    return true;
}

bool ArchiveFile::Append(std::int64_t position, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    LogWriter writer(draft_, draftEnd_);
    const std::int64_t at = writer.Append(bytes.data(), bytes.size());
    if (at < 0) {
        Report(*messages_, kError, "Can't write the log %s%s", draftName_.c_str(),
               platform::ReasonSuffix().c_str());
        return false;
    }
    draftEnd_ = writer.End();
    overlay_.Add(position, static_cast<std::int64_t>(bytes.size()), at);
    return true;
}

bool ArchiveFile::Write(std::int64_t position, std::span<const std::uint8_t> bytes) {
    if (position < 0 || !StartChange()) return false;
    const auto count = static_cast<std::int64_t>(bytes.size());
    // What the file holds already is left out: a header rewritten whole
    // mostly repeats itself, and a compacted archive compacts to itself.
    // Compared in 512-byte pieces of the file; only runs of identical
    // bytes of kSkipAtLeast or more are skipped.
    const std::int64_t comparable = std::clamp<std::int64_t>(Length() - position, 0, count);
    std::int64_t pending = 0;  // start (in `bytes`) of what is still to go into the log
    std::int64_t same = -1;    // start of the current run of identical bytes
    for (std::int64_t block = 0; block < comparable;) {
        const std::int64_t n =
            std::min<std::int64_t>(comparable - block, static_cast<std::int64_t>(kCompareBlock));
        compare_.resize(static_cast<std::size_t>(n));
        if (ReadAt(position + block, compare_.data(), compare_.size()) != compare_.size()) {
            same = -1;
            break;  // compared no further: the rest goes in whole
        }
        for (std::int64_t at = 0; at < n;) {
            const std::int64_t next = std::min(
                n, ((position + block + at) / kLogPiece + 1) * kLogPiece - position - block);
            const bool equal = std::memcmp(compare_.data() + at, bytes.data() + block + at,
                                           static_cast<std::size_t>(next - at)) == 0;
            const std::int64_t here = block + at;
            if (equal) {
                if (same < 0) same = here;
            } else if (same >= 0) {
                if (same == pending) {
                    pending = here;  // identical from the start: nothing to log yet
                } else if (here - same >= kSkipAtLeast) {
                    if (!Append(position + pending, bytes.subspan(pending, same - pending)))
                        return false;
                    pending = here;
                }
                same = -1;
            }
            at = next;
        }
        block += n;
    }
    if (same >= 0) {
        // Identical up to the end of what could be compared.
        if (same == pending || comparable - same >= kSkipAtLeast) {
            if (same > pending &&
                !Append(position + pending, bytes.subspan(pending, same - pending)))
                return false;
            pending = comparable;
        }
    }
    return Append(position + pending, bytes.subspan(pending));
}

bool ArchiveFile::WriteZeros(std::int64_t position, std::size_t count) {
    static const std::uint8_t zeros[4096] = {};
    while (count > 0) {
        const std::size_t part = std::min(count, sizeof zeros);
        if (!Write(position, zeros, part)) return false;
        position += static_cast<std::int64_t>(part);
        count -= part;
    }
    return position >= 0 && StartChange();
}

bool ArchiveFile::Truncate(std::int64_t length) {
    if (length < 0 || !StartChange()) return false;
    overlay_.Truncate(length);
    return true;
}

void ArchiveFile::DropDraft() {
    // Created by this change: closed first (Windows deletes no open file).
    const bool created = draft_.IsOpen();
    if (created) draft_.Close();
    if (created && !draftName_.empty()) Remove(draftName_);
    draftName_.clear();
    draftEnd_ = 0;
    logLock_.Release();
}

void ArchiveFile::Discard() {
    if (state_ == State::Changing) {
        DropDraft();
        state_ = State::Clean;
    }
    overlay_.Reset(overlay_.Base());
}

// --- Commit -----------------------------------------------------------------

// A scratch file, or a file too short to have been an archive: nothing
// outside the run relies on its old content, so it is written straight
// from the draft.
ArchiveFile::Outcome ArchiveFile::WriteThrough(const std::vector<LogRun>& runs) {
    const std::int64_t length = overlay_.Length();
    const bool ok = CopyRuns(draft_, runs, file_) &&
                    (file_.Length() == length || file_.Truncate(length)) && SyncOrFlush(file_);
    DropDraft();
    if (!ok) {
        state_ = State::Unfinished;
        return Outcome::Unfinished;
    }
    overlay_.Reset(length);
    state_ = State::Clean;
    return Outcome::Committed;
}

ArchiveFile::Outcome ArchiveFile::Commit() {
    if (state_ == State::Clean) return Outcome::Committed;
    platform::ClearFailure();
    if (!Expect(State::Changing)) return Outcome::NotWritten;
    // Bytes the change cut off and then wrote past again are zeros.
    for (const auto& [from, to] : overlay_.Unwritten()) {
        LogWriter writer(draft_, draftEnd_);
        const std::int64_t at = writer.AppendZeros(to - from);
        if (at < 0) {
            Report(*messages_, kError, "Can't write the log %s%s", draftName_.c_str(),
                   platform::ReasonSuffix().c_str());
            Discard();
            return Outcome::NotWritten;
        }
        draftEnd_ = writer.End();
        overlay_.Add(from, to - from, at);
    }
    const std::vector<LogRun> runs = overlay_.Runs();
    const std::int64_t base = overlay_.Base();
    const std::int64_t length = overlay_.Length();
    if (runs.empty() && length == base) {
        Discard();
        return Outcome::Committed;
    }
    if (kind_ == Kind::Scratch || base < static_cast<std::int64_t>(kHeaderSize)) {
        return WriteThrough(runs);
    }

    // Room first: a full disk stops the change before the archive is touched.
    if (length > base && !file_.Reserve(length)) {
        Report(*messages_, kError,
               "Can't change %s: there is no room for %lld more bytes on the disk%s",
               shown_.c_str(), static_cast<long long>(length - base),
               platform::ReasonSuffix().c_str());
        Discard();
        return Outcome::NotWritten;
    }
    // The log, whole and on the disk before it has its name: a log under
    // its name is always complete.
    std::string name;
    LogWriter writer(draft_, draftEnd_);
    bool ok =
        LogNameFor(real_, name) && writer.Seal(file_, runs, base, length) && SyncOrFlush(draft_);
    ok = draft_.Close() && ok;
    ok = ok && platform::RenameNew(draftName_, name, settings_.utf8);
    if (!ok) {
        Report(*messages_, kError, "Can't write the log %s%s", draftName_.c_str(),
               platform::ReasonSuffix().c_str());
        Remove(draftName_);
        Discard();
        return Outcome::NotWritten;
    }
    state_ = State::Logged;
    draftName_.clear();
    // Its folder entry too, or a power cut could lose the named log.
    if (settings_.durable && !platform::SyncFolderOf(name)) {
        const platform::Failure why = platform::LastFailure();
        // The archive is untouched: the change can still be dropped.
        if (Remove(name)) {
            Report(*messages_, kError, "Can't write the log %s%s", name.c_str(),
                   platform::ReasonSuffix(why).c_str());
            state_ = State::Clean;
            logLock_.Release();
            overlay_.Reset(base);
            return Outcome::NotWritten;
        }
    }
    platform::File log = OpenFile(name, platform::Mode::Read);
    ok = log.IsOpen() && CopyRuns(log, runs, file_) &&
         (file_.Length() == length || file_.Truncate(length)) && SyncOrFlush(file_);
    log.Close();
    if (!ok) {
        state_ = State::Unfinished;
        logLock_.Release();
        return Outcome::Unfinished;
    }
    // The change is on the disk. The deletion needs no sync: a log that a
    // power cut brings back finds every piece new and only goes again.
    Remove(name);
    logLock_.Release();
    overlay_.Reset(length);
    state_ = State::Clean;
    return Outcome::Committed;
}

}  // namespace archive
