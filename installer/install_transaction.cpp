/*
 * Runs the install script under a mark file and, from how the run ended, either removes the mark
 * or hands the game folder to RestoreGame. RunInstallScript needs a readable backup manifest
 * first; it then writes and locks the mark, runs the script with the tools' syncs off, and syncs
 * the changes once before the mark goes. The mark's presence and its lock carry the state from one
 * process to the next: FindEarlierInstall reads both, and PutBackStoppedInstall is the step after
 * a Stopped answer. The InstallRun that comes back is turned into English and Czech text by
 * RolledBackNotice and InstallSummary.
 */
#include "installer/install_transaction.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/path.h"
#include "installer/backup_manifest.h"
#include "installer/message_text.h"
#include "installer/restore_script.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "refpack/refpack.h"

namespace installer {

namespace {

// The archive tools' switch: "0" skips their syncs.
constexpr std::string_view kSyncVariable = "FACEPACK_SYNC";
// Relative to the game folder: IsPacked joins it to that folder, the notices show it as it stands.
constexpr std::string_view kPortraitArchive = "fe\\portapt.viv";
// Meant for a person who opens the file. FindEarlierInstall goes by the file's presence and its
// lock and does not read this text.
constexpr std::string_view kMarkText =
    "An install of the add-on is under way in this folder, or stopped half-way.\r\n"
    "The installer's next start puts the game's files back from this backup.\r\n";

// Just the exact value "0" turns the syncs off; an unset variable, or a value such as "1", leaves
// them on.
bool SyncWanted() { return platform::EnvironmentValue(kSyncVariable) != "0"; }

// Sets an environment variable for as long as it lives, then gives it its
// old value back.
class EnvironmentOverride {
public:
    // The old value is read in the initialiser list, before the body overwrites it.
    EnvironmentOverride(std::string_view name, std::string value)
        : name_(name), saved_(platform::EnvironmentValue(name)) {
        platform::SetEnvironmentValue(name_, value);
    }
    ~EnvironmentOverride() { platform::SetEnvironmentValue(name_, saved_); }
    // A copy would write the old value back when it dies, while the first object still needs the
    // new one.
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Writes the mark whole under a temporary name and renames it into place;
// with `sync`, the file and its folder entry are on the disk before the
// first tool runs.
bool WriteMark(const std::string& mark, bool sync) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kMarkText.data());
    // The folder is synced after the write has succeeded, as the folder entry exists only then;
    // without `sync` the write alone decides the result.
    return platform::WriteFileReplacing(mark, std::span(bytes, kMarkText.size()), sync, true) ==
               platform::SafeWrite::Written &&
           (!sync || platform::SyncFolderOf(mark));
}

// True when the game's portrait archive is one RefPack stream as a whole.
bool IsPacked(FileSystem& files, const std::string& folder) {
    // An archive that cannot be opened, or is shorter than the two bytes asked for, counts as not
    // packed, so the script still runs.
    const std::unique_ptr<InputFile> in = files.OpenRead(base::JoinPath(folder, kPortraitArchive));
    std::uint8_t head[2] = {};
    return in && in->Read(head) == sizeof head && refpack::IsRefPack(head);
}

// Puts what the script changed on the disk: the kept files (the archives
// and the header file) and the folders that hold them and the removed
// portraits. The tools ran without their syncs.
bool SyncChanges(FileSystem& files, const std::string& folder, const AddOn& addOn) {
    // Collects the result without stopping: after one failure the other files and folders are
    // still synced, but the answer stays false.
    bool ok = true;
    for (std::string_view name : kKeptFiles) {
        const std::string path = base::JoinPath(folder, name);
        // A kept file the game folder does not hold is skipped and is no failure.
        if (!files.Size(path)) continue;
        // Opened for writing although nothing is written: Windows flushes a file only through a
        // handle with write access.
        platform::File file = platform::File::OpenUtf8(path, platform::Mode::Update);
        // `ok` stands last so that an earlier failure cannot short-circuit this file's sync.
        ok = file && file.Sync() && file.Close() && ok;
    }
    // Each path stands for the folder it lies in: one archive in fe and one in preload are enough
    // for both folders.
    for (std::string_view name : {"fe\\portapt.viv", "preload\\gmisc.viv"})
        ok = platform::SyncFolderOf(base::JoinPath(folder, name)) && ok;
    return platform::SyncFolderOf(base::JoinPath(folder, addOn.startFile)) && ok;
}

// The add-on's files the restore deletes. A rollback keeps the log of a
// detached run: it is the only place where its player reads what failed.
std::vector<std::string> RemovedFiles(const AddOn& addOn, bool keepLog) {
    // RestoreGame deletes just the names on this list, so taking a name off it keeps that file in
    // the game folder.
    std::vector<std::string> names = AddOnFiles(addOn.catalogue, addOn.startFile);
    if (keepLog) {
        std::erase_if(names, [](const std::string& name) { return name.ends_with(".log"); });
    }
    return names;
}

std::string Backup() { return ShownPath(kBackupFolder); }

}  // namespace

// The mark lies inside the backup folder, so DeleteBackup has to remove it before the folder
// itself can go.
std::string InstallMarkPath(std::string_view folder) {
    return base::JoinPath(BackupFolder(folder), kInstallMarkName);
}

// Only names ending in ".big" count: a catalogue of two ".big" files and one ".bat" gives 2, an
// empty one 0.
std::size_t PortraitCount(const std::vector<std::string>& catalogue) {
    std::size_t n = 0;
    for (const std::string& name : catalogue) n += name.ends_with(".big") ? 1 : 0;
    return n;
}

InstallRun RunInstallScript(FileSystem& files, GameArchives& archives, const std::string& folder,
                            const AddOn& addOn, const ScriptRunner& run, bool transaction,
                            std::FILE* out, std::FILE* err) {
    InstallRun result;
    bool damaged = false;
    // `damaged` is not looked at: a missing manifest and an unreadable one both mean that there is
    // no backup to rely on.
    result.backup = ReadManifest(files, folder, damaged).has_value();
    // Read before the override below sets the variable to "0", so that it holds the caller's wish
    // and not the tools' setting.
    const bool sync = SyncWanted();
    const std::string mark = InstallMarkPath(folder);
    // Without a mark on the disk nothing would put a half-made install
    // back: the tools keep their syncs then.
    if (!transaction || !result.backup || !WriteMark(mark, sync)) {
        // `end` stays Plain here even when the script failed; InstallSummary learns of the failure
        // from `script`.
        result.script = run(addOn.startFile, out);
        return result;
    }
    // Locked from here until the outcome is known. A second start that tries the lock meanwhile
    // gets Busy and reports Running.
    platform::FileLock held;
    held.Acquire(mark, std::chrono::milliseconds(0), true);

    // A packed archive skips the script but still takes the way through RestoreGame below, which
    // deletes the add-on's files and the backup.
    result.packed = IsPacked(files, folder);
    if (!result.packed) {
        // Lives for this block alone, so the variable has its old value again before the changes
        // are synced or the game is put back.
        const EnvironmentOverride noSyncs(kSyncVariable, "0");
        result.script = run(addOn.startFile, out);
    }
    if (!result.packed && !result.script.Failed()) {
        // With syncs unwanted the test passes without touching the disk, and the install counts as
        // complete.
        if (!sync || SyncChanges(files, folder, addOn)) {
            // Released before the mark is deleted, since on Windows a file held open may refuse
            // deletion.
            held.Release();
            // Once the mark is gone, the install is complete.
            if (files.Remove(mark) && sync) platform::SyncFolderOf(mark);
            result.end = InstallRun::End::Installed;
            return result;
        }
        // Every step succeeded, yet the run is undone: with the tools' syncs off, nothing else
        // vouches for the changes being on the disk.
        result.syncFailed = true;
    }
    // Packed archive, failed script and failed sync all arrive here. RestoreGame deletes the mark
    // together with the backup, so the lock must be gone first.
    held.Release();
    // Puts the script's buffered output ahead of what the restore prints on `err`.
    std::fflush(out);
    result.end =
        RestoreGame(files, archives, folder, RemovedFiles(addOn, true), addOn.startFile, out, err)
            ? InstallRun::End::RolledBack
            : InstallRun::End::NotRolledBack;
    return result;
}

EarlierInstall FindEarlierInstall(FileSystem& files, const std::string& folder) {
    const std::string mark = InstallMarkPath(folder);
    // Presence is what counts: a mark of zero bytes still has a size and is found.
    if (!files.Size(mark)) return EarlierInstall::None;
    platform::FileLock lock;
    // A wait of zero makes this a question and not a queue. Any result but Busy, even a mark that
    // cannot be opened, is treated as no install running.
    if (lock.Acquire(mark, std::chrono::milliseconds(0), true) == platform::FileLock::Result::Busy)
        return EarlierInstall::Running;
    bool damaged = false;
    if (!ReadManifest(files, folder, damaged)) {
        // Nothing to put back from: the mark says nothing any more.
        lock.Release();
        files.Remove(mark);
        return EarlierInstall::None;
    }
    return EarlierInstall::Stopped;
}

// To be called after FindEarlierInstall has answered Stopped. Unlike a rollback it deletes the
// add-on's logs too. The result is also false when the game's files are back but the backup could
// not be deleted completely.
bool PutBackStoppedInstall(FileSystem& files, GameArchives& archives, const std::string& folder,
                           const AddOn& addOn, std::FILE* out, std::FILE* err) {
    return RestoreGame(files, archives, folder, RemovedFiles(addOn, false), addOn.startFile, out,
                       err);
}

// Sets no exit status, because the start goes on with the restore.
Notice StoppedInstallNotice(const std::string& folder) {
    return {Cat("An earlier install in \"", ShownPath(folder),
                "\" stopped half-way: the game's files are put back from ", Backup(), " first."),
            Cat("Předchozí instalace doplňku do složky „", ShownPath(folder),
                "“ nebyla dokončena. Soubory hry se nejdříve vrátí ze zálohy ", Backup(),
                " do původního stavu.")};
}

Notice RunningInstallNotice(const std::string& folder) {
    return {Cat("An install of the add-on is running in \"", ShownPath(folder),
                "\" right now. Nothing was changed; start again when it has ended."),
            Cat("Do složky „", ShownPath(folder),
                "“ se právě instaluje doplněk. Nic nebylo změněno; spusťte instalátor znovu, až "
                "instalace skončí."),
            kExitScriptFailed};
}

Notice PutBackFailedNotice(const std::string& folder) {
    return {Cat("The game's files in \"", ShownPath(folder),
                "\" could not be put back (the reason is above). The backup stays in ", Backup(),
                "; run facepack-restore.bat, or the installer with /restore, when that is fixed."),
            Cat("Soubory hry ve složce „", ShownPath(folder),
                "“ se nepodařilo vrátit ze zálohy. Záloha zůstává ve složce ", Backup(),
                "; spusťte facepack-restore.bat nebo instalátor s přepínačem /restore."),
            kExitRestoreFailed};
}

// Leaves the status unset; RolledBackNotice, which builds on this text, fills it in.
Notice PackedArchiveNotice() {
    const std::string viv = ShownPath(kPortraitArchive), bh = ShownPath(kHeaderFile);
    return {Cat(viv,
                " is stored packed (compressed as a whole). The install script must copy the "
                "header of an unpacked archive into ",
                bh,
                " and import it into the preload archives; from a packed one it cannot, and "
                "those steps always fail. So the script was not run: the add-on installs only "
                "into a game whose ",
                viv, " is not packed."),
            Cat(viv,
                " je uložen zabalený (komprimovaný jako celek). Instalační skript z něj nedokáže "
                "vytvořit ",
                bh, ", a proto nebyl spuštěn: doplněk lze nainstalovat jen do hry, jejíž ", viv,
                " není zabalený.")};
}

// Meant for a run that ended as RolledBack or NotRolledBack: any other end would get the text of a
// failed restore. `packed` and `syncFailed` exclude each other, as a packed run never reaches the
// sync, so neither text overwrites the other.
Notice RolledBackNotice(const InstallRun& run) {
    Notice notice;
    if (run.packed) notice = PackedArchiveNotice();
    if (run.syncFailed) {
        notice.english = "The installed files could not be put on the disk.";
        notice.czech = "Nainstalované soubory nelze uložit na disk.";
    }
    // Adds a space only between two sentences. After a failed script step the text is still empty,
    // and the sentence starts without one.
    const auto add = [](std::string& text, std::string_view more) {
        text += text.empty() ? "" : " ";
        text += more;
    };
    if (run.end == InstallRun::End::RolledBack) {
        add(notice.english, run.packed ? "The game's files are as they were before the add-on."
                                       : "The install was undone: the game's files are as they "
                                         "were before the add-on.");
        add(notice.czech, run.packed ? "Soubory hry jsou stejné jako před instalací doplňku."
                                     : "Instalace byla vrácena zpět: soubory hry jsou stejné "
                                       "jako před instalací doplňku.");
    } else {
        add(notice.english,
            Cat("Putting the game's files back failed too; the backup stays in ", Backup(),
                ": run facepack-restore.bat, or the installer with /restore, "
                "when the reason above is fixed."));
        add(notice.czech,
            Cat("Vrátit soubory hry ze zálohy se také nepodařilo; záloha zůstává ve složce ",
                Backup(), ": spusťte facepack-restore.bat nebo instalátor s přepínačem /restore."));
    }
    notice.status = kExitScriptFailed;
    return notice;
}

// Picks the line in order of certainty: rolled back, then failed or uncounted, then a full count.
Notice InstallSummary(const InstallRun& run, std::size_t portraits) {
    const std::string viv = ShownPath(kPortraitArchive), n = std::to_string(portraits);
    const std::string wayBack = Cat("the game's original files are in ", Backup(),
                                    "; facepack-restore.bat (or /restore) puts them back.");
    const std::string wayBackCzech = Cat("původní soubory hry jsou ve složce ", Backup(),
                                         "; facepack-restore.bat (nebo /restore) je vrátí zpět.");
    const bool failed = run.packed || run.script.Failed() || run.syncFailed;
    // Has to come before the `failed` test: a rolled-back run has failed as well, but its backup
    // is deleted, so the way back must not be offered.
    if (run.end == InstallRun::End::RolledBack)
        return {"No portrait installed: the game's files are as they were before the add-on.",
                "Žádný portrét nebyl nainstalován: soubory hry jsou stejné jako před instalací "
                "doplňku."};
    // NotRolledBack ends up here with `failed` set and a backup still in place, so it is told the
    // way back.
    if (failed || !run.script.failedSteps) {
        // A failed run left what it left; the system's interpreter tells no
        // steps, so nothing is counted.
        const std::string how = failed ? "The install failed" : "The install script has run";
        const std::string howCzech = failed ? "Instalace se nezdařila" : "Instalační skript doběhl";
        if (run.backup) return {Cat(how, "; ", wayBack), Cat(howCzech, "; ", wayBackCzech)};
        return {Cat(how, "; no backup was made, so nothing can put the game's files back."),
                Cat(howCzech, "; záloha nebyla vytvořena, takže soubory hry nelze vrátit.")};
    }
    // Reached only when no step failed, so the count is the whole catalogue: 3 portraits read "3
    // of 3".
    if (run.backup)
        return {Cat(n, " of ", n, " portraits installed in ", viv, "; ", wayBack),
                Cat("Do ", viv, " je nainstalováno ", n, " z ", n, " portrétů; ", wayBackCzech)};
    return {Cat(n, " of ", n, " portraits installed in ", viv,
                "; no backup was made, so nothing can put the game's files back."),
            Cat("Do ", viv, " je nainstalováno ", n, " z ", n,
                " portrétů; záloha nebyla vytvořena, takže soubory hry nelze vrátit.")};
}

}  // namespace installer
