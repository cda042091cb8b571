#include "installer/restore.h"

#include <algorithm>
#include <functional>
#include <map>

#include "archive/redo_log.h"
#include "archive/reporter.h"
#include "archive/undo_journal.h"
#include "archive/work_names.h"
#include "base/path.h"
#include "installer/backup_manifest.h"
#include "installer/checked_copy.h"
#include "installer/install_transaction.h"
#include "installer/message_text.h"
#include "installer/restore_script.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace installer {

namespace {

void Say(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

bool IsGameArchive(std::string_view name) {
    return std::find(kGameArchives.begin(), kGameArchives.end(), name) != kGameArchives.end();
}

// " (the system's reason)" for the end of a restore's line, or nothing.
std::string Why() { return platform::ReasonSuffix(); }

// The engine's messages, kept for the restore's own lines, each with its
// reason.
class KeptMessages : public archive::Reporter {
public:
    std::string Text() const { return text_; }

protected:
    void Output(const char* text, int) override {
        if (!text_.empty()) text_ += "; ";
        text_ += text;
    }
    void OutputReason(const char* reason, int) override {
        text_ += " (";
        text_ += reason;
        text_ += ")";
    }

private:
    std::string text_;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadAll(FileSystem& files, const std::string& path) {
    const std::optional<std::uint64_t> size = files.Size(path);
    std::unique_ptr<InputFile> in = files.OpenRead(path);
    if (!size || !in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::size_t n = in->Read(std::span<std::uint8_t>(bytes).subspan(got));
        if (n == 0) break;
        got += n;
    }
    // One byte more than its size was asked for: a file that grew is no copy.
    if (got != *size) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// True when both files can be read and hold the same bytes.
bool SameContent(FileSystem& files, const std::string& a, const std::string& b) {
    const std::optional<std::vector<std::uint8_t>> one = ReadAll(files, a);
    const std::optional<std::vector<std::uint8_t>> other = ReadAll(files, b);
    return one && other && *one == *other;
}

// An install stopped before its backup was complete: the manifest, written
// last, is missing, and the installer had not yet written anything else.
// When every copy there is is the game's file as it is now, its bytes exist
// there too: the unfinished backup and the restore script written before
// the manifest are cleared away. A copy's temporary ("NAME.part") never
// held a copy: it is synced and renamed into place once it holds one, and
// a power cut may leave pieces of it unwritten, so it goes unread, as the
// next backup also removes it. Nothing when there is no unfinished backup;
// false, with the reason on `err` and nothing deleted, when a copy differs
// from the game's file.
std::optional<bool> ClearUnfinishedBackup(FileSystem& files, const std::string& folder,
                                          std::FILE* out, std::FILE* err) {
    const std::string dir = BackupFolder(folder);
    const std::string part(platform::kPartSuffix);
    std::vector<std::string> found;
    for (std::string_view name : kKeptFiles) {
        const std::string game = base::JoinPath(folder, name);
        for (const std::string& copy :
             {base::JoinPath(dir, name), base::JoinPath(dir, name) + part}) {
            if (!files.Size(copy)) continue;
            if (!copy.ends_with(part) && !SameContent(files, copy, game)) {
                Say(err, Cat("Nothing restored: there is no complete backup in \"", ShownPath(dir),
                             "\", and its copy \"", ShownPath(copy),
                             "\" is not the game's file as it is now, so it is kept."));
                return false;
            }
            found.push_back(copy);
        }
    }
    const std::string script = base::JoinPath(folder, kRestoreScript);
    for (const std::string& extra : {ManifestPath(folder) + part, script + part, script}) {
        if (files.Size(extra)) found.push_back(extra);
    }
    bool clean = true;
    for (const std::string& path : found) clean = files.Remove(path) && clean;
    files.RemoveFolder(base::JoinPath(dir, "fe"));
    files.RemoveFolder(base::JoinPath(dir, "preload"));
    // An empty backup folder is an unfinished backup too.
    const bool folderGone = files.RemoveFolder(dir);
    if (found.empty() && !folderGone) return std::nullopt;
    Say(out, Cat("The install stopped before its backup in \"", ShownPath(dir),
                 "\" was complete: the game's files were never changed."));
    if (!clean || !folderGone) {
        Say(err, Cat("The unfinished backup \"", ShownPath(dir),
                     "\" could not be cleared away completely."));
        return false;
    }
    Say(out, Cat("Cleared away the unfinished backup ", ShownPath(dir)));
    return true;
}

// Releases the locks on every way out.
struct ReleaseOnExit {
    GameArchives& archives;
    ~ReleaseOnExit() { archives.ReleaseAll(); }
};

}  // namespace

// --- The archives on the disk ----------------------------------------------

archive::ArchiveFile::Settings DiskArchives::Settings() const {
    archive::ArchiveFile::Settings settings;
    settings.lockWait = lockWait_;
    settings.utf8 = true;
    return settings;
}

GameArchives::Lock DiskArchives::LockScript(const std::string& path) {
    switch (script_.Acquire(path, lockWait_, true)) {
        case platform::FileLock::Result::Locked:
            return Lock::Held;
        case platform::FileLock::Result::Busy:
            return Lock::Busy;
        case platform::FileLock::Result::CannotOpen:
            break;
    }
    return Lock::Unavailable;
}

bool DiskArchives::NamesFit(const std::string& path) {
    // Every name the engine builds beside the archive: the log, its drafts
    // and the name a log is set aside under, the undo journal of earlier
    // versions and its draft, a packed archive's working copy and that
    // copy's log drafts and journals.
    const std::string name = EngineName(path);
    std::string work, built;
    const auto fits = [&](const std::string& of) {
        return archive::LogNameFor(of, built) && archive::LogStaleNameFor(of, built) &&
               archive::LogDraftNameFor(of, built, archive::kLogDraftNames - 1) &&
               archive::JournalNameFor(of, built) && archive::JournalDraftNameFor(of, built);
    };
    return fits(name) && archive::WorkNameCandidate(name, -1, work) && fits(work);
}

bool DiskArchives::IsReadOnlyFile(const std::string& path) {
    return platform::ProbeFileWrite(path) == platform::FileWrite::ReadOnly;
}

std::string DiskArchives::EngineName(const std::string& path) {
    const std::string inside = folder_ + "\\";
    if (folder_.empty() || path.rfind(inside, 0) != 0) return path;
    if (!left_) {
        const std::string current = platform::CurrentDirectory();
        if (current.empty() || !platform::ChangeDirectory(folder_)) return path;
        left_ = current;
    }
    return path.substr(inside.size());
}

bool DiskArchives::LockArchive(const std::string& path, std::string& problem) {
    const std::string name = EngineName(path);
    KeptMessages messages;
    archive::ArchiveFile file;
    if (!file.OpenToReplace(name, Settings(), messages)) {
        problem = messages.Text();
        return false;
    }
    archives_[path] = std::move(file);
    return true;
}

bool DiskArchives::ReplaceArchive(const std::string& path, std::span<const std::uint8_t> content,
                                  std::string& problem) {
    const auto it = archives_.find(path);
    if (it == archives_.end()) return false;
    KeptMessages messages;
    if (!it->second.ReplaceWith(content, messages)) {
        problem = messages.Text();
        return false;
    }
    // The journal of a packed archive's working copy, which the owner
    // removes only beside the copy itself: with the copy gone it is left
    // over from earlier versions and would be rolled back onto the next
    // working copy.
    std::string work, name;
    if (archive::WorkNameCandidate(it->second.RealPath(), -1, work)) {
        for (const bool draft : {false, true}) {
            if ((draft ? archive::JournalDraftNameFor(work, name)
                       : archive::JournalNameFor(work, name)) &&
                platform::FileSize(name)) {
                platform::RemoveFileUtf8(name);
            }
        }
    }
    return true;
}

void DiskArchives::ReleaseAll() {
    archives_.clear();
    script_.Release();
    if (left_) platform::ChangeDirectory(*left_);
    left_.reset();
}

// --- The restore -------------------------------------------------------------

std::string RestoreSummary(std::size_t restored, std::size_t removed) {
    return Cat(std::to_string(restored), restored == 1 ? " file" : " files",
               " of the game put back from ", ShownPath(kBackupFolder), ", ",
               std::to_string(removed), removed == 1 ? " file" : " files",
               " of the add-on deleted; the backup is deleted, so the add-on is gone.");
}

namespace {

// Why a file of the game could not be put back: the file that could not be
// read or written, and what the archive engine said.
struct PutBackFailure {
    std::string failedPath;
    bool readFailed = false;
    std::string problem;
};

// One restore of the game folder `folder` from its backup in `dir`, which
// `manifest` describes: its steps, in the order RestoreGame (restore.h)
// takes them. A step prints what it did on `out`; one that fails says why
// on `err` and returns false or nothing, and the restore stops there.
struct RestoreRun {
    FileSystem& files;
    GameArchives& archives;
    const std::string& folder;
    const std::string dir;
    const Manifest& manifest;
    std::FILE* out;
    std::FILE* err;

    bool CheckCopies() const;
    bool LockScript(const std::string& startFile) const;
    bool CheckNamesFit() const;
    bool LockArchives() const;
    // How many files were deleted.
    std::optional<std::size_t> DeleteAddOnFiles(const std::vector<std::string>& addOnFiles) const;
    // How many files were put back.
    std::optional<std::size_t> PutOriginalsBack() const;
    std::optional<PutBackFailure> PutBack(const KeptFile& f) const;
    bool RemoveHeaderFiles() const;
    bool SyncChangedFolders(const std::vector<std::string>& addOnFiles) const;
    bool DeleteBackup() const;
};

// Every copy is checked before the first file changes.
bool RestoreRun::CheckCopies() const {
    for (const KeptFile& f : manifest) {
        if (!f.present) continue;
        const std::string copy = base::JoinPath(dir, f.name);
        const std::optional<FileSum> crc = FileCrc(files, copy);
        std::string problem;
        if (!crc)
            problem = "cannot be read" + Why();
        else if (crc->length != f.size)
            problem = "has " + std::to_string(crc->length) + " bytes, the manifest " +
                      std::to_string(f.size);
        else if (crc->crc != f.crc)
            problem = "does not match its checksum in the manifest";
        if (!problem.empty()) {
            Say(err,
                Cat("Nothing restored: the backup copy \"", ShownPath(copy), "\" ", problem, "."));
            return false;
        }
    }
    Say(out, Cat("Backup in \"", ShownPath(dir), "\" checked"));
    return true;
}

// A running install script holds its own file's lock: its next tool would
// change an archive after it was put back.
bool RestoreRun::LockScript(const std::string& startFile) const {
    const std::string script = base::JoinPath(folder, startFile);
    if (!startFile.empty() && files.Size(script) &&
        archives.LockScript(script) == GameArchives::Lock::Busy) {
        Say(err, Cat("Nothing restored: the install script \"", ShownPath(script),
                     "\" is still running. Run the restore again when it has ended."));
        return false;
    }
    return true;
}

bool RestoreRun::CheckNamesFit() const {
    for (const KeptFile& f : manifest) {
        if (f.present && IsGameArchive(f.name) &&
            !archives.NamesFit(base::JoinPath(folder, f.name))) {
            Say(err, Cat("Nothing restored: the path of ", ShownPath(f.name),
                         " in this folder is too long for the names of the archive tools' "
                         "working files. Move the game to a folder with a shorter path and run "
                         "the restore again."));
            return false;
        }
    }
    return true;
}

bool RestoreRun::LockArchives() const {
    std::vector<std::string> madeEmpty;
    for (const KeptFile& f : manifest) {
        if (!f.present || !IsGameArchive(f.name)) continue;
        const std::string target = base::JoinPath(folder, f.name);
        // An archive gone from the game folder comes back in a new file
        // that is locked like the others.
        if (!files.Size(target)) {
            std::unique_ptr<OutputFile> empty = files.Create(target);
            if (empty && empty->Close()) madeEmpty.push_back(target);
        }
        std::string problem;
        if (!archives.LockArchive(target, problem)) {
            for (const std::string& path : madeEmpty) files.Remove(path);
            Say(err, Cat("Nothing restored: ", ShownPath(f.name), " cannot be locked",
                         problem.empty() ? "" : " (", problem, problem.empty() ? "" : ")",
                         archives.IsReadOnlyFile(target)
                             ? ". It is a read-only file (as files copied from a disc are): clear "
                               "its read-only attribute (in its Properties) and run the restore "
                               "again."
                             : ". Close the game and the add-on's tools and run the restore "
                               "again."));
            return false;
        }
    }
    return true;
}

// Room for the originals, and no tool left for an install that still runs.
std::optional<std::size_t> RestoreRun::DeleteAddOnFiles(
    const std::vector<std::string>& addOnFiles) const {
    std::size_t removed = 0;
    for (const std::string& name : addOnFiles) {
        const std::string path = base::JoinPath(folder, name);
        if (!files.Size(path)) continue;
        if (!files.Remove(path)) {
            Say(err, Cat("Cannot delete the add-on's file \"", ShownPath(path), "\"", Why(),
                         ". The game's files are not changed yet; the backup stays in \"",
                         ShownPath(dir), "\"; run the restore again."));
            return std::nullopt;
        }
        ++removed;
    }
    Say(out, "Deleted the add-on's files (" + std::to_string(removed) + ")");
    return removed;
}

std::optional<std::size_t> RestoreRun::PutOriginalsBack() const {
    std::size_t restored = 0;
    for (const KeptFile& f : manifest) {
        if (!f.present) continue;
        platform::ClearFailure();
        if (std::optional<PutBackFailure> failure = PutBack(f)) {
            auto& [failedPath, readFailed, problem] = *failure;
            if (problem.empty()) problem = platform::FailureReason();
            Say(err, Cat("Restoring ", ShownPath(f.name), " failed: cannot ",
                         readFailed ? "read" : "write", " \"", ShownPath(failedPath), "\"",
                         problem.empty() ? "" : " (", problem, problem.empty() ? "" : ")",
                         ". The backup stays in \"", ShownPath(dir), "\"; run the restore again."));
            return std::nullopt;
        }
        Say(out, Cat("Restored ", ShownPath(f.name)));
        ++restored;
    }
    return restored;
}

// A copy is checked against its CRC-32 as it is put back: it may have
// changed since CheckCopies read it.
std::optional<PutBackFailure> RestoreRun::PutBack(const KeptFile& f) const {
    const std::string copy = base::JoinPath(dir, f.name);
    const std::string target = base::JoinPath(folder, f.name);
    if (IsGameArchive(f.name)) {
        const std::optional<std::vector<std::uint8_t>> content = ReadAll(files, copy);
        if (!content || Crc32(*content) != f.crc) return PutBackFailure{copy, true, {}};
        std::string problem;
        if (!archives.ReplaceArchive(target, *content, problem))
            return PutBackFailure{target, false, problem};
        return std::nullopt;
    }
    const CopyResult copied = CopyWithCrc(files, copy, target, nullptr);
    if (!copied.crc) return PutBackFailure{copied.failedPath, copied.readFailed, {}};
    if (*copied.crc != f.crc) return PutBackFailure{copy, true, {}};
    return std::nullopt;
}

// The header file the tools write: a temporary that a killed genbhnhl
// left, and the header itself when the game had none.
bool RestoreRun::RemoveHeaderFiles() const {
    if (const std::string part =
            base::JoinPath(folder, kHeaderFile) + std::string(platform::kPartSuffix);
        files.Size(part) && !files.Remove(part)) {
        Say(err, Cat("Cannot delete \"", ShownPath(part), "\"", Why(), "."));
        return false;
    }
    for (const KeptFile& f : manifest) {
        if (f.present || f.name != kHeaderFile) continue;
        const std::string target = base::JoinPath(folder, f.name);
        if (files.Size(target)) {
            if (!files.Remove(target)) {
                Say(err, Cat("Cannot delete \"", ShownPath(target), "\"", Why(),
                             "; the game had none."));
                return false;
            }
            Say(out, Cat("Deleted ", ShownPath(f.name), ": the game had none"));
        }
    }
    return true;
}

// What the steps before changed by name (the add-on's files and the tools'
// working files deleted, the header file put back or deleted) goes on the
// disk before the backup starts to go: once the backup is gone, a power cut
// must bring none of it back.
bool RestoreRun::SyncChangedFolders(const std::vector<std::string>& addOnFiles) const {
    std::map<std::string, std::string, std::less<>> changedFolders;  // a folder, a path in it
    for (const std::string& name : addOnFiles) {
        const std::string path = base::JoinPath(folder, name);
        changedFolders.emplace(base::SplitPath(path).folder, path);
    }
    for (const KeptFile& f : manifest) {
        const std::string path = base::JoinPath(folder, f.name);
        changedFolders.emplace(base::SplitPath(path).folder, path);
    }
    for (const auto& [changed, path] : changedFolders) {
        if (!files.SyncFolderOf(path)) {
            Say(err, Cat("The game's files are back, but the changes in \"", ShownPath(changed),
                         "\" cannot be put on the disk", Why(), ". The backup stays in \"",
                         ShownPath(dir), "\"; run the restore again."));
            return false;
        }
    }
    return true;
}

// The mark of an install under way first (the install is undone now), then
// the manifest: a backup left half-deleted is never taken for a complete
// one. The copies go once the manifest's deletion is on the disk, so that no
// power cut leaves a manifest without them.
bool RestoreRun::DeleteBackup() const {
    // (A kill while the mark was written leaves its temporary name.)
    const std::string mark = InstallMarkPath(folder);
    const std::string markPart = mark + std::string(platform::kPartSuffix);
    bool clean = !files.Size(markPart) || files.Remove(markPart);
    clean = (!files.Size(mark) || files.Remove(mark)) && clean;
    clean = files.Remove(ManifestPath(folder)) && files.SyncFolderOf(ManifestPath(folder)) && clean;
    if (clean) {
        for (const KeptFile& f : manifest) {
            if (f.present) clean = files.Remove(base::JoinPath(dir, f.name)) && clean;
        }
        files.RemoveFolder(base::JoinPath(dir, "fe"));
        files.RemoveFolder(base::JoinPath(dir, "preload"));
        clean = files.RemoveFolder(dir) && clean;
    }
    if (!clean) {
        Say(err, Cat("The game's files are back, but \"", ShownPath(dir),
                     "\" could not be deleted completely."));
        return false;
    }
    Say(out, Cat("Deleted the backup ", ShownPath(dir)));
    return true;
}

// No manifest to restore from: an unfinished backup is cleared away when
// it holds nothing but the game's files as they are; else the refusal.
bool RestoreWithoutManifest(FileSystem& files, const std::string& folder, bool damaged,
                            std::FILE* out, std::FILE* err) {
    if (!damaged) {
        if (const std::optional<bool> cleared = ClearUnfinishedBackup(files, folder, out, err))
            return *cleared;
    }
    Say(err, damaged ? Cat("Nothing restored: \"", ShownPath(ManifestPath(folder)),
                           "\" is not a backup manifest.")
                     : Cat("Nothing restored: there is no complete backup in \"",
                           ShownPath(BackupFolder(folder)), "\"."));
    return false;
}

}  // namespace

bool RestoreGame(FileSystem& files, GameArchives& archives, const std::string& folder,
                 const std::vector<std::string>& addOnFiles, const std::string& startFile,
                 std::FILE* out, std::FILE* err) {
    // A reason left by an earlier call is not this restore's.
    platform::ClearFailure();
    bool damaged = false;
    const std::optional<Manifest> manifest = ReadManifest(files, folder, damaged);
    if (!manifest) return RestoreWithoutManifest(files, folder, damaged, out, err);
    const RestoreRun run{files, archives, folder, BackupFolder(folder), *manifest, out, err};
    if (!run.CheckCopies()) return false;

    // 1. The locks.
    ReleaseOnExit release{archives};
    if (!run.LockScript(startFile) || !run.CheckNamesFit() || !run.LockArchives()) return false;
    // 2. The add-on's own files.
    const std::optional<std::size_t> removed = run.DeleteAddOnFiles(addOnFiles);
    if (!removed) return false;
    // 3. The originals, and the header file the tools wrote.
    const std::optional<std::size_t> restored = run.PutOriginalsBack();
    if (!restored || !run.RemoveHeaderFiles()) return false;
    // 4. The backup, last, once the changes above are on the disk.
    if (!run.SyncChangedFolders(addOnFiles) || !run.DeleteBackup()) return false;
    Say(out, "The game's files are as they were before the add-on.");
    Say(out, RestoreSummary(*restored, *removed));
    return true;
}

}  // namespace installer
