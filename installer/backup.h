// A way back from the add-on. Before the install writes anything, the
// installer checks that the folder is the game's and copies the game files
// that the install script changes into facepack-backup\ in the game folder,
// with a manifest of their sizes and CRC-32s. The restore (restore.h) and
// the batch file written beside the backup put them back.
//
// Layout of the game folder once a backup exists:
//   facepack-backup\manifest.txt        written last: its presence makes the backup valid
//   facepack-backup\fe\portapt.viv      copies of the game's files, folders kept
//   facepack-backup\fe\portapt.bh       (when the game had one)
//   facepack-backup\preload\gmisc.viv
//   facepack-backup\preload\fapt.viv
//   facepack-restore.bat                restores with copy and del
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install_procedure.h"

namespace installer {

// The game's files that the install script changes, in manifest order.
inline constexpr std::array<std::string_view, 4> kKeptFiles = {
    "fe\\portapt.viv", "fe\\portapt.bh", "preload\\gmisc.viv", "preload\\fapt.viv"};
// The game's archives among them; a folder without one of them is not the
// game's (the header file appears only with the add-on in some versions).
inline constexpr std::array<std::string_view, 3> kGameArchives = {
    "fe\\portapt.viv", "preload\\gmisc.viv", "preload\\fapt.viv"};
// The one kept file that the restore deletes when the game had none.
inline constexpr std::string_view kHeaderFile = "fe\\portapt.bh";

inline constexpr std::string_view kBackupFolder = "facepack-backup";
inline constexpr std::string_view kManifestName = "manifest.txt";
inline constexpr std::string_view kRestoreScript = "facepack-restore.bat";

// Caption of the installer's question boxes.
inline constexpr std::string_view kQuestionCaption = "Upozornění";

// A path as messages show it: with the system's separator (on Linux the
// backslashes the names are built with become slashes).
std::string ShownPath(std::string_view path);

// The texts joined into one string. (Message texts are built with it:
// GCC 12 warns, wrongly, about `"text" + std::string(...)` under -O2.)
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

// One line of the manifest: a kept file as it was before the add-on, or
// the note that it did not exist.
struct KeptFile {
    std::string name;  // relative to the game folder, e.g. "fe\\portapt.viv"
    bool present = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;  // zlib's CRC-32 of the whole file
    bool operator==(const KeptFile&) const = default;
};

using Manifest = std::vector<KeptFile>;

// The manifest file: a first line "facepack-backup 1", then one line per
// kept file in kKeptFiles order, "NAME SIZE CRC" (CRC as eight hex digits)
// or "NAME none"; CR LF line ends.
std::string ManifestText(const Manifest& manifest);
// Nothing when the text is not a complete manifest of exactly kKeptFiles.
std::optional<Manifest> ParseManifest(std::string_view text);

// folder + "\" + kBackupFolder, and the manifest's path.
std::string BackupFolder(std::string_view folder);
std::string ManifestPath(std::string_view folder);

// Reads the folder's manifest. Nothing when there is none; `damaged` is set
// when a file is there but is no manifest.
std::optional<Manifest> ReadManifest(FileSystem& files, std::string_view folder, bool& damaged);

// The game archives that `folder` lacks, in kGameArchives order.
std::vector<std::string> MissingGameArchives(FileSystem& files, std::string_view folder);

// Copies `from` to `to` through FileSystem::CreateReplacing and returns the
// CRC-32 of the bytes copied. `onChunk` is told the bytes
// copied so far. Nothing on failure (the partial file is removed), with
// `failedPath` naming the file that could not be read or written.
std::optional<std::uint32_t> CopyWithCrc(FileSystem& files, const std::string& from,
                                         const std::string& to,
                                         const std::function<void(std::uint64_t)>& onChunk,
                                         std::string& failedPath, bool& readFailed);

// The CRC-32 and length of a file's bytes; nothing when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint64_t>> FileCrc(FileSystem& files,
                                                               const std::string& path);

// The files the add-on puts into the game folder: the start file first,
// then the rest of the catalogue (portraits, tools), the log a detached run
// of the start file writes beside it, and the restore script.
std::vector<std::string> AddOnFiles(const std::vector<std::string>& catalogue,
                                    std::string_view startFile);

// The working files that runs of the archive tools make beside the archive
// `archiveName` ("fe\portapt.viv" gives "fe\~portapt.viv.undo", its
// draft, the working copy "fe\~portapt.viv" and that copy's journal and
// draft), named as the archive is.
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
// the backup is there with the size of the manifest, copies every kept file
// back, deletes the header file when the game had none and the
// archive tools' working files, and then the backup, echoing each step. A
// file it could not delete or copy sends it to the failure lines, with the
// backup kept and exit status 1. Without the manifest it changes nothing.
std::string RestoreScriptText(const Manifest& manifest, const std::vector<std::string>& addOnFiles);

// Why a backup could not be made, in both of the installer's languages.
struct BackupFailure {
    std::string english;
    std::string czech;
};

// Makes the backup of `folder` unless a valid one exists, with progress on
// `window`, then (re)writes the restore script. Nothing on success.
std::optional<BackupFailure> MakeBackup(FileSystem& files, InstallWindow& window,
                                        const std::string& folder,
                                        const std::vector<std::string>& addOnFiles);

// The question box's text, in Czech, and the unattended mode's refusal, in
// English.
std::string QuestionText(const Question& question);
std::string RefusalText(const Question& question);

// The steps the install procedure runs before it writes anything: the
// folder check and the backup, each asking `shell` when it fails.
class GameBackup {
public:
    // False when the shell's answer stops the install.
    bool BeforeInstall(InstallWindow& window, FileSystem& files, Shell& shell,
                       const std::string& folder, const std::vector<std::string>& catalogue);
};

}  // namespace installer
