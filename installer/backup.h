// A way back from the add-on. Before the install writes anything, the
// installer checks that the folder is the game's and copies the game files
// that the install script changes into facepack-backup\ in the game folder,
// with a manifest of their sizes and CRC-32s (backup_manifest.h). The
// restore (restore.h) and the batch file written beside the backup
// (restore_script.h) put them back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/backup_texts.h"
#include "installer/install_procedure.h"
#include "installer/restore.h"

namespace installer {

// The game archives that `folder` lacks, in kGameArchives order.
std::vector<std::string> MissingGameArchives(FileSystem& files, std::string_view folder);

// Makes the backup of `folder` unless a valid one exists, with progress on
// `window`, then (re)writes the restore script. Nothing on success.
std::optional<BackupFailure> MakeBackup(FileSystem& files, InstallWindow& window,
                                        const std::string& folder,
                                        const std::vector<std::string>& addOnFiles);

// The steps the install procedure runs before it writes anything: an
// earlier install that stopped half-way put back (install_transaction.h),
// the folder check and the backup, each asking `shell` when it fails.
class GameBackup {
public:
    // The restore of a stopped install prints its steps on `out` and its
    // problems on `err` (the window has neither: nullptr), and reaches the
    // game's archives through `archives` (the disk's when nullptr).
    explicit GameBackup(std::FILE* out = nullptr, std::FILE* err = nullptr,
                        GameArchives* archives = nullptr)
        : out_(out), err_(err), archives_(archives) {}

    // False when the shell's answer stops the install, or the game could
    // not be put back.
    bool BeforeInstall(InstallWindow& window, FileSystem& files, Shell& shell,
                       const std::string& folder, const std::vector<std::string>& catalogue);

private:
    bool PutBackFirst(InstallWindow& window, FileSystem& files, Shell& shell,
                      const std::string& folder, const std::vector<std::string>& catalogue);

    std::FILE* out_;
    std::FILE* err_;
    GameArchives* archives_;
};

}  // namespace installer
