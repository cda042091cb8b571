// The install as one transaction, where our own interpreter runs the script
// and a backup of the game's files exists (backup.h).
//
// Each run of a tool guards its own change against a power cut with two or
// three syncs; 390 imports make that a large part of the install's time.
// Here the backup is the guard instead: before the script, a mark that an
// install is under way goes into the backup folder and onto the disk; the
// tools then run without their syncs (FACEPACK_SYNC=0; their journals still
// guard against kills); when every step succeeded, the changed files and
// their folders are put on the disk once and the mark goes. A step that
// failed puts the game back from the backup at once. A mark found by a later
// start means an install that stopped half-way (a kill, a closed window, a
// power cut): the game is put back from the backup first.
//
// The mark is locked while the install runs, so that a second start can tell
// a stopped install from one that is still running.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_procedure.h"
#include "installer/restore.h"
#include "installer/script_outcome.h"
#include "installer/unattended.h"

namespace installer {

// facepack-backup\install-under-way.txt: an install is under way, or
// stopped half-way.
inline constexpr std::string_view kInstallMarkName = "install-under-way.txt";
std::string InstallMarkPath(std::string_view folder);

// What the transaction needs to know of the add-on: its catalogue and its
// start file (the restore deletes their files).
struct AddOn {
    std::vector<std::string> catalogue;
    std::string startFile;
};

// How a run of the install script ended.
struct InstallRun {
    enum class End {
        Plain,         // no backup: the script ran as it always did, the tools with their syncs
        Installed,     // every step succeeded, and the changes are on the disk
        RolledBack,    // a step failed, and the game's files are as before the add-on
        NotRolledBack  // a step failed, and putting the game back failed too
    };
    End end = End::Plain;
    ScriptOutcome script;
    // The script was not run: fe\portapt.viv is stored packed (see
    // PackedArchiveNotice).
    bool packed = false;
    // The changes could not be put on the disk.
    bool syncFailed = false;
    // The game folder holds a backup: the restore can put the game back.
    bool backup = false;
};

// Runs the start file through `run` in the current directory, the game
// folder `folder`: as one transaction when `transaction` (our own
// interpreter runs it) and `folder` holds a complete backup, else as it
// always ran. The restore of a failed run prints its steps on `out` and its
// problems on `err`; `archives` reaches the game's archives for it. With
// FACEPACK_SYNC=0 in this process's environment nothing is synced at all.
InstallRun RunInstallScript(FileSystem& files, GameArchives& archives, const std::string& folder,
                            const AddOn& addOn, const ScriptRunner& run, bool transaction,
                            std::FILE* out, std::FILE* err);

// What a start finds in the game folder: no mark, the mark of an install
// that stopped, or the mark of one that is running now (its lock is held).
enum class EarlierInstall { None, Stopped, Running };
EarlierInstall FindEarlierInstall(FileSystem& files, const std::string& folder);

// Puts the game back from the backup after an install that stopped half-way
// (the restore, restore.h). True when the game's files are as before the
// add-on.
bool PutBackStoppedInstall(FileSystem& files, GameArchives& archives, const std::string& folder,
                           const AddOn& addOn, std::FILE* out, std::FILE* err);

// The texts, in English for the console and in Czech for the window.
Notice StoppedInstallNotice(const std::string& folder);
Notice RunningInstallNotice(const std::string& folder);
Notice PutBackFailedNotice(const std::string& folder);
// After a failed step: the game is as before (or why not).
Notice RolledBackNotice(const InstallRun& run);
Notice PackedArchiveNotice();
// The player's last line after an install: how many of the catalogue's
// `portraits` are in fe\portapt.viv, and where the way back is.
Notice InstallSummary(const InstallRun& run, std::size_t portraits);

// The portraits among the catalogue's files.
std::size_t PortraitCount(const std::vector<std::string>& catalogue);

}  // namespace installer
