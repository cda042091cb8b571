// What the backup keeps and the manifest that makes its copies a backup.
//
// Layout of the game folder once a backup exists:
//   facepack-backup\manifest.txt        written last: its presence makes the backup valid
//   facepack-backup\fe\portapt.viv      copies of the game's files, folders kept
//   facepack-backup\fe\portapt.bh       (when the game had one)
//   facepack-backup\preload\gmisc.viv
//   facepack-backup\preload\fapt.viv
//   facepack-restore.bat                restores with copy and del (restore_script.h)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_procedure.h"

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

}  // namespace installer
