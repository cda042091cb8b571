// ArchiveFile: the lock, and what killed runs left beside the archive. A
// name beside an archive is also the name of any file a player may keep
// there, so a leftover goes only when it is provably this tool's and holds
// nothing that exists nowhere else; anything else stays, and the run says
// what it found and why it kept it.
#include <algorithm>
#include <cstring>

#include "archive/archive_file.h"
#include "archive/big_format.h"
#include "archive/undo_journal.h"
#include "archive/work_names.h"
#include "refpack/refpack.h"

namespace archive {

namespace {
constexpr std::chrono::milliseconds kNoWait{0};
constexpr char kUndoMagic[8] = {'B', 'I', 'G', 'U', 'N', 'D', 'O', '2'};
// A packed archive's content is unpacked for the comparison only up to
// this size (the format's packed archives hold at most 16 MB).
constexpr std::uint32_t kLongestUnpacked = 1u << 25;

platform::File OpenForReading(const std::string& path, bool utf8) {
    return utf8 ? platform::File::OpenUtf8(path, platform::Mode::Read)
                : platform::File::Open(path, platform::Mode::Read);
}

// A log's draft: its magic or the start of it (a run stopped while writing
// it), nothing at all (stopped just after creating it), or a first piece
// of zeros (a power cut lost it).
bool IsLogDraft(const std::string& path, bool utf8) {
    platform::File file = OpenForReading(path, utf8);
    if (!file) return false;
    std::uint8_t head[kLogPiece];
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    return LooksLikeLogDraft({head, got}, file.Length());
}

// The same for the undo journal's draft of earlier versions.
bool IsUndoDraft(const std::string& path, bool utf8) {
    platform::File file = OpenForReading(path, utf8);
    if (!file) return false;
    std::uint8_t head[sizeof kUndoMagic];
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    const std::int64_t length = file.Length();
    if (got < sizeof head && length != static_cast<std::int64_t>(got)) return false;
    return std::memcmp(head, kUndoMagic, got) == 0;
}

enum class Copy { Redundant, Changed, Other };

// Whether the file at `path` holds the unpacked archive `content`, or the
// start of it (an unpacking cut short), and nothing else: then it exists
// elsewhere and may go. An empty file proves nothing.
Copy CompareWorkingCopy(const std::string& path, bool utf8,
                        const std::vector<std::uint8_t>& content) {
    platform::File file = OpenForReading(path, utf8);
    if (!file) return Copy::Other;
    const std::int64_t length = file.Length();
    std::uint8_t head[4] = {};
    const auto got = static_cast<std::int64_t>(file.ReadAt(0, head, 4));
    if (length <= 0 || got != std::min<std::int64_t>(length, 4) ||
        std::memcmp(head, kMagic, static_cast<std::size_t>(got)) != 0)
        return Copy::Other;
    if (content.empty() || length > static_cast<std::int64_t>(content.size()))
        return length < 4 ? Copy::Other : Copy::Changed;
    std::vector<std::uint8_t> block(1 << 16);
    for (std::int64_t at = 0; at < length;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(length - at, static_cast<std::int64_t>(block.size())));
        if (file.ReadAt(at, block.data(), n) != n ||
            std::memcmp(block.data(), content.data() + at, n) != 0)
            return Copy::Changed;
        at += static_cast<std::int64_t>(n);
    }
    return Copy::Redundant;
}
}  // namespace

bool ArchiveFile::Lock(std::string_view path, const Settings& settings, Reporter& messages) {
    Close();
    settings_ = settings;
    messages_ = &messages;
    kind_ = Kind::Archive;
    shown_ = std::string(path);
    // The log and the working files live beside the file itself, not
    // beside a link to it: every name then finds them.
    real_ = platform::FinalPath(path, settings.utf8);
    switch (lock_.Acquire(real_, settings.lockWait, settings.utf8)) {
        case platform::FileLock::Result::Locked:
            return true;
        case platform::FileLock::Result::Busy:
            Report(messages, kError, "Can't open %s - it is in use by another run%s",
                   shown_.c_str(), platform::ReasonSuffix().c_str());
            break;
        case platform::FileLock::Result::CannotOpen: {
            const platform::Failure why = platform::LastFailure();
            if (Exists(real_)) {
                // Without the lock a pending log could be another run's:
                // neither apply it nor begin one.
                Report(messages, kError, "Can't lock %s; it is left as it is%s", shown_.c_str(),
                       platform::ReasonSuffix(why).c_str());
            } else {
                ReportFailure(messages, kError, why, "Can't open %s for reading", shown_.c_str());
            }
            break;
        }
    }
    Reset();
    return false;
}

// Removes `name` when it exists, no live run holds it and `ours` proves it
// this tool's. False when something stays there.
bool ArchiveFile::RemoveIfOurs(const std::string& name, bool (*ours)(const std::string&, bool)) {
    // A symbolic link at one of this tool's names is never followed; the
    // link goes and what it points at stays.
    if (platform::FinalPath(name, settings_.utf8) != name) return Remove(name);
    if (!Exists(name)) return true;
    platform::FileLock held;
    if (held.Acquire(name, kNoWait, settings_.utf8) == platform::FileLock::Result::Busy)
        return false;
    if (ours != nullptr && !ours(name, settings_.utf8)) {
        Report(*messages_, kWarning, "%s is not a file of this tool's; it is left as it is",
               name.c_str());
        return false;
    }
    held.Release();
    return Remove(name);
}

// Drafts of killed runs never became logs: nothing was applied from them.
// When the whole content is being replaced, a named log belongs to the
// content that goes and would be applied onto the new one: it goes too.
void ArchiveFile::RemoveLeftovers(bool replacing) {
    std::string name;
    for (int n = 0; n < kLogDraftNames; ++n) {
        if (LogDraftNameFor(real_, name, n)) RemoveIfOurs(name, IsLogDraft);
    }
    if (JournalDraftNameFor(real_, name)) RemoveIfOurs(name, IsUndoDraft);
    if (replacing) {
        if (LogNameFor(real_, name)) RemoveIfOurs(name, nullptr);
        if (JournalNameFor(real_, name)) RemoveIfOurs(name, nullptr);
    }
    RemoveWorkingCopies(replacing);
}

// A packed archive's working copies: each goes when it holds exactly the
// packed content (or the start of it), and stays when it holds changes
// that could not be packed again, or is not a copy at all. When the whole
// content is being replaced (the restore), a copy with changes goes too:
// its changes are to the content that goes.
void ArchiveFile::RemoveWorkingCopies(bool replacing) {
    // Working copies take the first free work name, so the leftovers are a
    // run of names from the first.
    std::vector<std::string> copies;
    std::string work, draft;
    for (int k = -1; k <= 98; ++k) {
        if (!WorkNameCandidate(real_, k, work)) break;
        // The draft of a change to a copy was never applied to anything.
        if (LogDraftNameFor(work, draft) && Exists(draft) && IsLogDraft(draft, settings_.utf8))
            RemoveIfOurs(draft, IsLogDraft);
        if (!Exists(work)) break;
        copies.push_back(work);
    }
    if (copies.empty()) return;
    platform::File packed = OpenForReading(real_, settings_.utf8);
    const std::int64_t length = packed ? packed.Length() : -1;
    std::vector<std::uint8_t> content(kHeaderSize);
    if (length < static_cast<std::int64_t>(kHeaderSize) ||
        packed.ReadAt(0, content.data(), content.size()) != content.size() ||
        !refpack::IsRefPack(content.data())) {
        return;  // not packed: nothing beside it is a working copy of it
    }
    const std::uint32_t declared = refpack::RefPackDeclaredSize(content.data());
    content.clear();
    if (declared <= kLongestUnpacked && length <= 2 * static_cast<std::int64_t>(kLongestUnpacked)) {
        std::vector<std::uint8_t> stream(static_cast<std::size_t>(length));
        if (packed.ReadAt(0, stream.data(), stream.size()) == stream.size() &&
            !refpack::RefPackDecompress(stream, content)) {
            content.clear();
        }
    }
    packed.Close();
    for (const std::string& copy : copies) {
        platform::FileLock held;
        if (held.Acquire(copy, kNoWait, settings_.utf8) == platform::FileLock::Result::Busy)
            continue;  // a live run's
        switch (CompareWorkingCopy(copy, settings_.utf8, content)) {
            case Copy::Redundant:
                held.Release();
                Remove(copy);
                break;
            case Copy::Changed:
                if (replacing) {
                    held.Release();
                    Remove(copy);
                    break;
                }
                Report(*messages_, kWarning,
                       "%s holds changes that are not in %s; it is kept (delete it when they are "
                       "not wanted)",
                       copy.c_str(), shown_.c_str());
                break;
            case Copy::Other:
                Report(*messages_, kWarning, "%s is not a working copy of %s; it is left as it is",
                       copy.c_str(), shown_.c_str());
                break;
        }
    }
}

}  // namespace archive
