#include "installer/backup.h"

#include <cstdint>
#include <memory>
#include <span>

#include "base/path.h"
#include "installer/backup_manifest.h"
#include "installer/checked_copy.h"
#include "installer/install_transaction.h"
#include "installer/message_text.h"
#include "installer/restore_script.h"
#include "platform/file.h"

namespace installer {

namespace {

// Room for the manifest and the restore script beside the copies.
constexpr std::uint64_t kSpareBytes = 64 * 1024;

// Writes `text` to `path` whole, or leaves `path` as it was.
bool WriteWhole(FileSystem& files, const std::string& path, std::string_view text) {
    const std::unique_ptr<ReplacingOutput> out = files.CreateReplacing(path);
    return out->IsOpen() &&
           out->Write(std::span<const std::uint8_t>(
               reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) &&
           out->Commit();
}

// Removes the temporary files that a backup killed while writing left.
// A write makes a new temporary beside such a leftover, which would then
// outlive the backup; the restore could not delete the backup's folders.
void RemoveLeftoverParts(FileSystem& files, const std::string& folder) {
    const std::string dir = BackupFolder(folder);
    const std::string part(platform::kPartSuffix);
    for (std::string_view name : kKeptFiles) files.Remove(base::JoinPath(dir, name) + part);
    files.Remove(ManifestPath(folder) + part);
    files.Remove(InstallMarkPath(folder) + part);
    files.Remove(base::JoinPath(folder, kRestoreScript) + part);
}

// Removes what an unfinished backup left, so that no stale copy outlives it.
void RemovePartialBackup(FileSystem& files, const std::string& folder) {
    const std::string dir = BackupFolder(folder);
    RemoveLeftoverParts(files, folder);
    for (std::string_view name : kKeptFiles) files.Remove(base::JoinPath(dir, name));
    files.RemoveFolder(base::JoinPath(dir, "fe"));
    files.RemoveFolder(base::JoinPath(dir, "preload"));
    files.RemoveFolder(dir);
}

// A file to print into and read back, deleted at the end: the C library's
// own, or (where that wants the drive's root, as on Windows) one in the
// temporary folder.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) platform::RemoveFile(path_);
    }
    std::FILE* Open() {
        file_ = std::tmpfile();
        std::string dir;
        if (!file_ && platform::TempDirectory(dir) &&
            platform::CreateUniqueFile(dir, "facepack-", path_))
            file_ = std::fopen(platform::NativePath(path_).c_str(), "w+b");
        return file_;
    }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace

std::vector<std::string> MissingGameArchives(FileSystem& files, std::string_view folder) {
    std::vector<std::string> missing;
    for (std::string_view name : kGameArchives) {
        if (!files.Size(base::JoinPath(folder, name))) missing.emplace_back(name);
    }
    return missing;
}

std::optional<BackupFailure> MakeBackup(FileSystem& files, InstallWindow& window,
                                        const std::string& folder,
                                        const std::vector<std::string>& addOnFiles) {
    const std::string dir = BackupFolder(folder);
    // A reason left by an earlier call is not this backup's.
    platform::ClearFailure();
    RemoveLeftoverParts(files, folder);
    bool damaged = false;
    if (const std::optional<Manifest> existing = ReadManifest(files, folder, damaged)) {
        // The backup holds the state before the first install; keep it.
        for (const KeptFile& f : *existing) {
            if (f.present && files.Size(base::JoinPath(dir, f.name)) != f.size) {
                return DamagedFailure(folder, ShownPath(base::JoinPath(kBackupFolder, f.name)) +
                                                  " is missing or of another size");
            }
        }
        // A later add-on may carry other files: the script names this one's.
        WriteWhole(files, base::JoinPath(folder, kRestoreScript),
                   RestoreScriptText(*existing, addOnFiles));
        return std::nullopt;
    }
    if (damaged)
        return DamagedFailure(
            folder, ShownPath(base::JoinPath(kBackupFolder, kManifestName)) + " cannot be read");

    Manifest manifest;
    std::uint64_t total = 0;
    for (std::string_view name : kKeptFiles) {
        KeptFile f{std::string(name)};
        if (const std::optional<std::uint64_t> size = files.Size(base::JoinPath(folder, name))) {
            f.present = true;
            f.size = *size;
            total += *size;
        }
        manifest.push_back(std::move(f));
    }
    if (const std::optional<std::uint64_t> free = files.FreeSpace(folder);
        free && *free < total + kSpareBytes) {
        return NoSpaceFailure(folder, total + kSpareBytes, *free);
    }
    for (const std::string& sub :
         {dir, base::JoinPath(dir, "fe"), base::JoinPath(dir, "preload")}) {
        if (!files.MakeFolder(sub)) {
            const std::string why = platform::FailureReason();
            RemovePartialBackup(files, folder);
            return CannotWriteFailure(sub, why);
        }
    }

    std::uint64_t copied = 0;
    for (KeptFile& f : manifest) {
        if (!f.present) continue;
        window.BackupProgress(f.name, copied, total);
        const std::uint64_t before = copied;
        const auto [crc, failedPath, readFailed] = CopyWithCrc(
            files, base::JoinPath(folder, f.name), base::JoinPath(dir, f.name),
            [&](std::uint64_t done) { window.BackupProgress(f.name, before + done, total); });
        if (!crc) {
            const std::string why = platform::FailureReason();
            RemovePartialBackup(files, folder);
            return readFailed ? CannotReadFailure(failedPath, why)
                              : CannotWriteFailure(failedPath, why);
        }
        f.crc = *crc;
        copied += f.size;
    }
    const std::string script = base::JoinPath(folder, kRestoreScript);
    if (!WriteWhole(files, script, RestoreScriptText(manifest, addOnFiles))) {
        const std::string why = platform::FailureReason();
        RemovePartialBackup(files, folder);
        return CannotWriteFailure(script, why);
    }
    // Last: only a manifest makes the copies a backup.
    if (!WriteWhole(files, ManifestPath(folder), ManifestText(manifest))) {
        const std::string why = platform::FailureReason();
        files.Remove(script);
        RemovePartialBackup(files, folder);
        return CannotWriteFailure(ManifestPath(folder), why);
    }
    return std::nullopt;
}

bool GameBackup::PutBackFirst(InstallWindow& window, FileSystem& files, Shell& shell,
                              const std::string& folder,
                              const std::vector<std::string>& catalogue) {
    switch (FindEarlierInstall(files, folder)) {
        case EarlierInstall::None:
            return true;
        case EarlierInstall::Running:
            shell.Tell(RunningInstallNotice(folder));
            return false;
        case EarlierInstall::Stopped:
            break;
    }
    const Notice stopped = StoppedInstallNotice(folder);
    if (!shell.Ask(
            Question{Question::Kind::StoppedInstall, folder, {}, stopped.english, stopped.czech}))
        return false;
    // The window has no console: the restore's lines go to a scratch file,
    // and its reason for a failure into the box.
    ScratchFile scratchFile;
    std::FILE* scratch = out_ && err_ ? nullptr : scratchFile.Open();
    std::FILE* out = out_ ? out_ : scratch;
    std::FILE* err = err_ ? err_ : scratch;
    DiskArchives disk(folder);
    const bool back = out && err &&
                      PutBackStoppedInstall(files, archives_ ? *archives_ : disk, folder,
                                            AddOn{catalogue, window.StartFile()}, out, err);
    if (!back) {
        Notice failed = PutBackFailedNotice(folder);
        if (!err_ && scratch) {
            // The last line the restore printed is its reason.
            std::string text;
            std::rewind(scratch);
            for (int c; (c = std::fgetc(scratch)) != EOF;) text += static_cast<char>(c);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            failed.czech += "\n\n" + text.substr(text.rfind('\n') + 1);
        }
        shell.Tell(failed);
    }
    return back;
}

bool GameBackup::BeforeInstall(InstallWindow& window, FileSystem& files, Shell& shell,
                               const std::string& folder,
                               const std::vector<std::string>& catalogue) {
    if (!PutBackFirst(window, files, shell, folder, catalogue)) return false;
    if (std::vector<std::string> missing = MissingGameArchives(files, folder); !missing.empty()) {
        if (!shell.Ask(Question{Question::Kind::NotGameFolder, folder, std::move(missing), {}, {}}))
            return false;
    }
    const std::optional<BackupFailure> failure =
        MakeBackup(files, window, folder, AddOnFiles(catalogue, window.StartFile()));
    if (failure) {
        return shell.Ask(
            Question{Question::Kind::NoBackup, folder, {}, failure->english, failure->czech});
    }
    return true;
}

}  // namespace installer
