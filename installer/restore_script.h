// facepack-restore.bat: the restore for players without the installer,
// written beside the backup (backup_manifest.h) and run by the command
// interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/backup_manifest.h"

namespace installer {

inline constexpr std::string_view kRestoreScript = "facepack-restore.bat";

// The files the add-on puts into the game folder: the start file first,
// then the rest of the catalogue (portraits, tools), the log a detached run
// of the start file writes beside it, and the restore script.
std::vector<std::string> AddOnFiles(const std::vector<std::string>& catalogue,
                                    std::string_view startFile);

// The working files of the archive tools beside the archive `archiveName`
// that belong to its content and go with it: "fe\portapt.viv" gives its
// log "fe\~portapt.viv.log" and the undo journals of earlier versions
// (its own and its working copy's, with their drafts), named as the
// archive is. A working copy itself is not one of them.
std::vector<std::string> ToolWorkingFiles(std::string_view archiveName);

// What facepack-restore.bat prints instead of its last line when anything
// failed: the failure, and what the player may do about it.
inline constexpr std::string_view kRestoreFailedLine =
    "The restore failed: a file could not be deleted or copied back.";
inline constexpr std::string_view kRestoreRetryLine =
    "Close the game and the add-on's install, then run this file again, as administrator "
    "(right-click it and choose Run as administrator).";

// facepack-restore.bat for this manifest, doing what the restore does in
// the order it does it, as far as the command interpreter allows: deletes
// `addOnFiles` (the restore script itself last of all) once every copy of
// the backup is there with the size of the manifest and no name it changes
// is a folder, copies every kept file back, deletes the header file when
// the game had none (and a killed genbhnhl's temporary of it) and the
// archive tools' journals, and then the backup, echoing each step. A file
// it could not delete or copy sends it to the failure lines, with the
// backup kept and exit status 1; so does a backup it could not delete
// completely, with its own line. Without the manifest it changes nothing.
std::string RestoreScriptText(const Manifest& manifest, const std::vector<std::string>& addOnFiles);

}  // namespace installer
