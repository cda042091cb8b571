// Puts the game's files back from the backup (backup_manifest.h) and
// removes the add-on: `facepack-installer /restore /D=FOLDER`.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "installer/install_procedure.h"
#include "platform/file.h"

namespace installer {

// The game's archives as the restore reaches them: through the one owner of
// an archive on the disk (archive_file.h), under the lock every run of a
// tool takes, so that no run works on an archive while it is put back.
class GameArchives {
public:
    enum class Lock { Held, Busy, Unavailable };

    virtual ~GameArchives() = default;
    // Locks the install script at `path`, which its run holds while it runs
    // (scriptrun/interpreter.h), waiting as long as for an archive. Busy:
    // the script is still running. Unavailable: the file cannot be locked
    // (a file system without locks); nothing tells then.
    virtual Lock LockScript(const std::string& path) = 0;
    // Locks the existing archive at `path`, waiting for a tool's run as a
    // second run waits. False with `problem` saying why.
    virtual bool LockArchive(const std::string& path, std::string& problem) = 0;
    // Puts `content` in place of the whole of a locked archive as one
    // transaction and removes the working files that runs of the tools
    // left beside it: a pending log (it belongs to the content replaced),
    // the undo journals of earlier versions, drafts, and a packed archive's
    // working copy when it holds nothing but the packed content.
    virtual bool ReplaceArchive(const std::string& path, std::span<const std::uint8_t> content,
                                std::string& problem) = 0;
    // Releases every lock taken.
    virtual void ReleaseAll() = 0;
    // False when a name the restore of the archive at `path` needs cannot
    // be built; checked before anything changes.
    virtual bool NamesFit(const std::string& path) {
        (void)path;
        return true;
    }
    // True when the archive at `path` is marked read-only (copied from a
    // disc): no closing of programs helps it.
    virtual bool IsReadOnlyFile(const std::string& path) {
        (void)path;
        return false;
    }
};

// The archives on the disk. Paths are UTF-8, as the installer's are.
//
// The engine builds the names of an archive's journal and working copy
// beside the archive's name and refuses names of more than 259 bytes: a
// game folder of 180 characters with Czech letters, which Windows takes
// (it counts characters), would be refused. So with a `folder`, an archive
// inside it is reached by its name relative to it, as the install script
// reaches it: the current directory is the folder from the first lock until
// ReleaseAll (or the end of this object), and the names stay short however
// long the folder's path is.
// NamesFit checks every name the engine will build, so that a name it
// cannot build stops the restore before anything is deleted.
class DiskArchives : public GameArchives {
public:
    explicit DiskArchives(std::string folder = {},
                          std::chrono::milliseconds lockWait = std::chrono::seconds(20))
        : folder_(std::move(folder)), lockWait_(lockWait) {}
    explicit DiskArchives(std::chrono::milliseconds lockWait) : lockWait_(lockWait) {}
    ~DiskArchives() override { ReleaseAll(); }
    DiskArchives(const DiskArchives&) = delete;
    DiskArchives& operator=(const DiskArchives&) = delete;
    Lock LockScript(const std::string& path) override;
    bool LockArchive(const std::string& path, std::string& problem) override;
    bool ReplaceArchive(const std::string& path, std::span<const std::uint8_t> content,
                        std::string& problem) override;
    void ReleaseAll() override;
    bool NamesFit(const std::string& path) override;
    bool IsReadOnlyFile(const std::string& path) override;

private:
    archive::ArchiveFile::Settings Settings() const;
    // The name the engine is given for `path`: relative to the folder once
    // it is the current directory, else `path`.
    std::string EngineName(const std::string& path);

    std::string folder_;
    std::chrono::milliseconds lockWait_;
    std::optional<std::string> left_;  // the current directory before the folder's
    platform::FileLock script_;
    std::map<std::string, archive::ArchiveFile> archives_;
};

// The player's last line after a restore: `restored` files of the game put
// back, `removed` files of the add-on deleted.
std::string RestoreSummary(std::size_t restored, std::size_t removed);

// Checks every kept file of the backup against the manifest, then, in this
// order, so that whatever stops it leaves each game archive with its
// installed or its original content and the backup in place:
//   1. locks the install script `startFile` (a restore during the install
//      refuses) and each game archive;
//   2. deletes `addOnFiles` (restore_script.h's AddOnFiles), which frees
//      the space the originals need and leaves an install that still runs
//      no tool;
//   3. puts the originals back (the archives through `archives`, which also
//      removes the tools' working files) and deletes the header file when
//      the game had none;
//   4. puts the names steps 2 and 3 changed on the disk (a power cut after
//      it brings none of them back), then deletes the backup, last: the
//      mark of an install under way (install_transaction.h) first of all,
//      then the manifest, synced, and only then the copies.
// Prints each step on `out` and the reason for a refusal or failure on
// `err`. A failed check or lock changes nothing. True when the game's files
// are back.
bool RestoreGame(FileSystem& files, GameArchives& archives, const std::string& folder,
                 const std::vector<std::string>& addOnFiles, const std::string& startFile,
                 std::FILE* out, std::FILE* err);

}  // namespace installer
