// A way back from the add-on. Before the install writes anything, the
// installer checks that the folder is the game's and copies the game files
// that the install script changes into facepack-backup\ in the game folder,
// with a manifest of their sizes and CRC-32s (backup_manifest.h). The
// restore (restore.h) and the batch file written beside the backup
// (restore_script.h) put them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_texts.h"
#include "install_procedure.h"

namespace installer {

// The game archives that `folder` lacks, in kGameArchives order.
std::vector<std::string> MissingGameArchives(FileSystem& files, std::string_view folder);

// Makes the backup of `folder` unless a valid one exists, with progress on
// `window`, then (re)writes the restore script. Nothing on success.
std::optional<BackupFailure> MakeBackup(FileSystem& files, InstallWindow& window,
                                        const std::string& folder,
                                        const std::vector<std::string>& addOnFiles);

// The steps the install procedure runs before it writes anything: the
// folder check and the backup, each asking `shell` when it fails.
class GameBackup {
public:
    // False when the shell's answer stops the install.
    bool BeforeInstall(InstallWindow& window, FileSystem& files, Shell& shell,
                       const std::string& folder, const std::vector<std::string>& catalogue);
};

}  // namespace installer
