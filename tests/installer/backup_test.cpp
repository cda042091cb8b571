/*
 * Covers the life of a backup: made before an install, kept through later ones, checked, and used
 * to put the game back, both by the restore code and by a batch file. The tests run on files held
 * in memory, and most use BackupRig, whose window, files, shell and archives write to one log, so
 * the order of steps can be checked as well as the final contents. The manifest links the two
 * halves: it is written last and deleted before the copies, so its presence marks a complete
 * backup. Order matters throughout, because a run may stop at any step.
 */
#include "installer/backup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "installer/backup_manifest.h"
#include "installer/message_text.h"
#include "installer/restore.h"
#include "installer/restore_script.h"
#include "tests/installer/fakes.h"
#include "tests/support/scratch_stream.h"

namespace installer::testing {
namespace {

const std::string kGame = "G:\\game";
const std::string kBackup = "G:\\game\\facepack-backup";

// The game folder before the add-on: its three archives and no header file.
// "123456789" has the well-known CRC-32 cbf43926.
std::map<std::string, std::string> GameFiles() {
    // Builds a new map on each call, so a test can change its files and still compare them with
    // the original state. The missing fe\portapt.bh matters: the backup has to record that the
    // game had none, and the restore then deletes the add-on's.
    return {{kGame + "\\fe\\portapt.viv", "123456789"},
            {kGame + "\\preload\\gmisc.viv", "gmisc archive bytes"},
            {kGame + "\\preload\\fapt.viv", std::string(3 << 20, 'f')},  // several copy chunks
            {kGame + "\\readme.txt", "not the add-on's"}};
}

// The catalogue lists 15610.big, but InstallAddOn below does not write it. The restore thus also
// meets a listed file that is absent from the folder.
const std::vector<std::string> kCatalogue = {"15610.big", "0127.big", "fot19_20.bat",
                                             "genbhnhl.exe", "IMPBIG.EXE"};

// What the install and its script do to the folder.
void InstallAddOn(FakeFiles& files) {
    // Changes each of the three archives and adds the header, so every kind of undoing is needed.
    // The last name in the loop, fot19_20.log, is not in the catalogue: the restore must know it
    // from the script's name.
    files.contents[kGame + "\\fe\\portapt.viv"] = "compacted with portraits";
    files.contents[kGame + "\\fe\\portapt.bh"] = "header";
    files.contents[kGame + "\\preload\\gmisc.viv"] += "+portapt.bh";
    files.contents[kGame + "\\preload\\fapt.viv"] += "+portapt.bh";
    for (const char* name :
         {"fot19_20.bat", "genbhnhl.exe", "IMPBIG.EXE", "0127.big", "fot19_20.log"})
        files.contents[kGame + "\\" + name] = name;
}

// Holds the fakes that one backup or restore works with. The log is declared first because the
// others are built on it, and the archives work on the same files, so an archive put back shows up
// in files.contents.
struct BackupRig {
    BackupRig() : window(log, kCatalogue, kGame), files(log), shell(log), archives(files) {
        files.contents = GameFiles();
    }
    // Returns whether the install may go on, not whether a backup exists: a failed backup answered
    // with yes also gives true.
    bool Before() { return backup.BeforeInstall(window, files, shell, kGame, kCatalogue); }
    std::string Manifest() const { return files.contents.at(kBackup + "\\manifest.txt"); }
    // Runs the restore with scratch streams in place of the console and closes them itself. Either
    // text is copied out only when the caller passes a string for it.
    bool Restore(std::string* out = nullptr, std::string* err = nullptr) {
        std::FILE* o = testsupport::ScratchStream();
        std::FILE* e = testsupport::ScratchStream();
        const bool ok = RestoreGame(files, archives, kGame, AddOnFiles(kCatalogue, "fot19_20.bat"),
                                    "fot19_20.bat", o, e);
        if (out) *out = Text(o);
        if (err) *err = Text(e);
        std::fclose(o);
        std::fclose(e);
        return ok;
    }
    static std::string Text(std::FILE* f) {
        std::rewind(f);
        std::string s;
        // The character is kept as an int, so that EOF differs from a byte of value 255.
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    // Collects whatever a backup may leave: files under the backup folder, temporaries included,
    // and the batch file facepack-restore.bat, which lies beside that folder in the game folder.
    std::vector<std::string> BackupNames() const {
        std::vector<std::string> names;
        for (const auto& [name, data] : files.contents) {
            if (name.rfind(kBackup, 0) == 0 || name.find("facepack-restore") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    Log log;
    FakeWindow window;
    FakeFiles files;
    FakeShell shell;
    FakeArchives archives;
    GameBackup backup;
};

TEST(ManifestTest, RoundTripAndRejects) {
    // The four rows cover the forms a line can take. An empty file is written "0 00000000" and a
    // missing one "none", since the restore recreates the first and must not recreate the second.
    // The last size needs more than 32 bits.
    const Manifest manifest = {{"fe\\portapt.viv", true, 9, 0xcbf43926},
                               {"fe\\portapt.bh", false, 0, 0},
                               {"preload\\gmisc.viv", true, 0, 0},
                               {"preload\\fapt.viv", true, 123456789012ull, 0xffffffff}};
    const std::string text = ManifestText(manifest);
    EXPECT_EQ(text,
              "facepack-backup 1\r\nfe\\portapt.viv 9 cbf43926\r\nfe\\portapt.bh none\r\n"
              "preload\\gmisc.viv 0 00000000\r\npreload\\fapt.viv 123456789012 ffffffff\r\n");
    EXPECT_EQ(ParseManifest(text), manifest);

    std::string lf = text;
    std::erase(lf, '\r');
    EXPECT_EQ(ParseManifest(lf), manifest) << "LF line ends, as an editor may leave them";

    // Each text must be refused as a whole, since a half-read manifest could put back the wrong
    // files. The heading with its line end has 19 characters, so substr(19) swaps the version and
    // keeps the rest. The last line has 40, so cutting 30 leaves "preload\fa".
    const std::string rejects[] = {
        "",
        "facepack-backup 2\r\n" + text.substr(19),
        text.substr(0, text.size() - 30),                        // cut off: an interrupted write
        "facepack-backup 1\r\nfe\\portapt.viv 9 cbf4392\r\n",    // short checksum
        "facepack-backup 1\r\nfe\\portapt.viv x9 cbf43926\r\n",  // size not a number
        "facepack-backup 1\r\nfe\\other.viv 9 cbf43926\r\n",     // not a kept file
        text + "preload\\more.viv none\r\n",                     // a line too many
    };
    for (const std::string& bad : rejects) EXPECT_FALSE(ParseManifest(bad)) << bad;
}

// The manifest declares a backup complete, so it may exist only once every copy is in place. The
// test reads this from the log, as the final contents alone would look the same in another order.
TEST(BackupTest, CopiesGameFilesThenScriptThenManifestLast) {
    BackupRig rig;
    ASSERT_TRUE(rig.Before());
    EXPECT_TRUE(rig.shell.asked.empty());
    for (const char* name : {"fe\\portapt.viv", "preload\\gmisc.viv", "preload\\fapt.viv"})
        EXPECT_EQ(rig.files.contents.at(kBackup + "\\" + name), GameFiles().at(kGame + "\\" + name))
            << name;
    // The game has no header file, so there is nothing to copy; the "none" line in the manifest is
    // its only trace.
    EXPECT_FALSE(rig.files.contents.count(kBackup + "\\fe\\portapt.bh"));
    const std::string head =
        "facepack-backup 1\r\nfe\\portapt.viv 9 cbf43926\r\nfe\\portapt.bh none\r\npreload";
    EXPECT_EQ(rig.Manifest().substr(0, head.size()), head);
    EXPECT_TRUE(ParseManifest(rig.Manifest()));

    // Every file went through a temporary name, and the manifest was last.
    std::vector<std::string> created;
    for (const std::string& entry : rig.log) {
        // "create " has seven characters, so what remains is the path.
        if (entry.rfind("create ", 0) == 0) created.push_back(entry.substr(7));
    }
    ASSERT_FALSE(created.empty());
    for (const std::string& path : created) {
        EXPECT_TRUE(path.ends_with(".part")) << path;
        // On the disk before it is renamed into place and trusted.
        const auto synced = std::find(rig.log.begin(), rig.log.end(), "sync " + path);
        // Both searches return the end of the log when nothing is found, so a file that was closed
        // but never synced fails here too.
        EXPECT_LT(synced, std::find(rig.log.begin(), rig.log.end(), "close " + path)) << path;
    }
    EXPECT_EQ(created.back(), kBackup + "\\manifest.txt.part");
    for (const auto& [name, data] : rig.files.contents)
        EXPECT_FALSE(name.ends_with(".part")) << name;

    // Progress runs over all bytes, ending full.
    const std::uint64_t total = 9 + 19 + (3 << 20);
    // The full length is 9 + 19 + 3145728 = 3145756 bytes, the three archives together. The batch
    // file and the manifest do not count.
    EXPECT_EQ(
        std::count(rig.log.begin(), rig.log.end(), "max " + Fmt(static_cast<double>(total))) > 0,
        true);
    auto last =
        std::find(rig.log.rbegin(), rig.log.rend(), "pos " + Fmt(static_cast<double>(total)));
    EXPECT_NE(last, rig.log.rend());
}

TEST(BackupTest, KeptThroughLaterInstallsAndRestoredExactly) {
    BackupRig rig;
    const auto before = rig.files.contents;
    ASSERT_TRUE(rig.Before());
    const std::vector<std::string> backup = rig.BackupNames();
    const std::string manifest = rig.Manifest();
    InstallAddOn(rig.files);
    // The second install keeps the first backup: it holds the state before
    // the add-on, not after its first install.
    ASSERT_TRUE(rig.Before());
    // The archives differ by now, so a backup made afresh would have other sizes and checksums. An
    // equal manifest shows that the second install left the first backup alone.
    EXPECT_EQ(rig.Manifest(), manifest);
    EXPECT_EQ(rig.files.contents.at(kBackup + "\\fe\\portapt.viv"), "123456789");
    InstallAddOn(rig.files);

    std::string out, err;
    ASSERT_TRUE(rig.Restore(&out, &err)) << err;
    // Compares the whole map: archives back, add-on files gone, the unrelated readme untouched and
    // no trace of the backup.
    EXPECT_EQ(rig.files.contents, before);
    EXPECT_TRUE(rig.files.folders.empty()) << *rig.files.folders.begin();
    EXPECT_NE(out.find("Restored " + ShownPath("fe\\portapt.viv") + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Deleted " + ShownPath("fe\\portapt.bh") + ": the game had none\n"),
              std::string::npos);
    EXPECT_EQ(err, "");
}

// Without a manifest the copies count for nothing, even one that already has its final name. They
// are made again from the game's files, which no install has touched, because the backup comes
// before the first change.
TEST(BackupTest, InterruptedBackupIsRedone) {
    BackupRig rig;
    // A backup that stopped before its manifest: a stale copy and a partial one.
    rig.files.contents[kBackup + "\\fe\\portapt.viv"] = "stale";
    rig.files.contents[kBackup + "\\preload\\fapt.viv.part"] = "half";
    ASSERT_TRUE(rig.Before());
    EXPECT_EQ(rig.files.contents.at(kBackup + "\\fe\\portapt.viv"), "123456789");
    EXPECT_FALSE(rig.files.contents.count(kBackup + "\\preload\\fapt.viv.part"));
    EXPECT_TRUE(rig.files.contents.count(kBackup + "\\manifest.txt"));
}

// A backup that cannot be made asks; "No" stops the install with nothing
// of the backup left behind, "Yes" goes on.
TEST(BackupTest, FailuresAskAndLeaveNoPartialBackup) {
    // Each row breaks another step, from the space check to the manifest, and gives the reason
    // expected in the question. A failure once a copy is being written names the final file rather
    // than its .part temporary.
    const struct {
        const char* name;
        std::function<void(FakeFiles&)> setUp;
        std::string reason;
    } cases[] = {
        {"no space", [](FakeFiles& f) { f.freeSpace = 1000; },
         "not enough free space in \"G:" + ShownPath("\\game") +
             "\": the backup needs 3.1 MB, 0.0 MB are free"},
        {"backup folder", [](FakeFiles& f) { f.failCreate.insert(kBackup); },
         "cannot write \"" + ShownPath(kBackup) + "\""},
        {"copy not creatable",
         [](FakeFiles& f) { f.failCreate.insert(kBackup + "\\preload\\gmisc.viv.part"); },
         "cannot write \"" + ShownPath(kBackup + "\\preload\\gmisc.viv.part") + "\""},
        {"write error",
         [](FakeFiles& f) { f.failWrite.insert(kBackup + "\\preload\\fapt.viv.part"); },
         "cannot write \"" + ShownPath(kBackup + "\\preload\\fapt.viv") + "\""},
        {"sync", [](FakeFiles& f) { f.failSync.insert(kBackup + "\\preload\\fapt.viv.part"); },
         "cannot write \"" + ShownPath(kBackup + "\\preload\\fapt.viv") + "\""},
        {"read error", [](FakeFiles& f) { f.failRead.insert(kGame + "\\preload\\fapt.viv"); },
         "cannot read \"" + ShownPath(kGame + "\\preload\\fapt.viv") + "\""},
        {"rename", [](FakeFiles& f) { f.failReplace.insert(kBackup + "\\fe\\portapt.viv"); },
         "cannot write \"" + ShownPath(kBackup + "\\fe\\portapt.viv") + "\""},
        {"manifest", [](FakeFiles& f) { f.failCreate.insert(kBackup + "\\manifest.txt.part"); },
         "cannot write \"" + ShownPath(kBackup + "\\manifest.txt") + "\""},
    };
    for (const auto& c : cases) {
        // The answer decides only whether the install goes on. The partial backup is cleared away
        // after a yes as well, because a later run must not take it for a usable one.
        for (const bool answer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (answer ? ", yes" : ", no"));
            BackupRig rig;
            c.setUp(rig.files);
            rig.shell.answer = answer;
            EXPECT_EQ(rig.Before(), answer);
            ASSERT_EQ(rig.shell.asked.size(), 1u);
            EXPECT_EQ(rig.shell.asked[0].kind, Question::Kind::NoBackup);
            EXPECT_EQ(rig.shell.asked[0].reason, c.reason);
            EXPECT_EQ(rig.BackupNames(), std::vector<std::string>{});
            // The folders made for the copies have to go too, not only the files in them.
            EXPECT_TRUE(rig.files.folders.empty());
            std::map<std::string, std::string> game;
            for (const auto& [name, data] : rig.files.contents) game[name] = data;
            EXPECT_EQ(game, GameFiles());
        }
    }
}

TEST(BackupTest, DamagedBackupIsKeptAndAsked) {
    BackupRig rig;
    ASSERT_TRUE(rig.Before());
    InstallAddOn(rig.files);
    // One byte more changes the length, which is enough for the next install to notice the damage.
    rig.files.contents[kBackup + "\\preload\\gmisc.viv"] += "x";
    const auto damaged = rig.files.contents;
    rig.shell.answer = false;
    EXPECT_FALSE(rig.Before());
    ASSERT_EQ(rig.shell.asked.size(), 1u);
    EXPECT_NE(rig.shell.asked[0].reason.find("is damaged"), std::string::npos);
    // The game's files are already changed at this point, so the damaged backup may hold the last
    // originals. It is neither overwritten nor cleared away, unlike an unfinished one.
    EXPECT_EQ(rig.files.contents, damaged);

    // The restore checks checksums, not only sizes, and changes nothing.
    rig.files.contents[kBackup + "\\preload\\gmisc.viv"] = "gmisc archive bytez";
    const auto before = rig.files.contents;
    std::string err;
    EXPECT_FALSE(rig.Restore(nullptr, &err));
    EXPECT_EQ(err, "Nothing restored: the backup copy \"" +
                       ShownPath(kBackup + "\\preload\\gmisc.viv") +
                       "\" does not match its checksum in the manifest.\n");
    EXPECT_EQ(rig.files.contents, before);
}

// The window finds the mark of an install that stopped half-way: it asks
// before it puts the game back; on no nothing changes, on yes the game is
// put back and then backed up afresh for this install.
TEST(BackupTest, AStoppedInstallIsPutBackFirstWhenThePlayerAgrees) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        BackupRig rig;
        const auto original = rig.files.contents;
        ASSERT_TRUE(rig.Before());
        const std::string manifest = rig.Manifest();
        InstallAddOn(rig.files);
        // This file in the backup folder is the mark of an install under way. Together with a
        // complete manifest it means that the game's files may be half changed.
        rig.files.contents[kBackup + "\\install-under-way.txt"] = "under way";
        const auto stopped = rig.files.contents;
        // Clears the questions of the first backup, so that index 0 below is the one about the
        // stopped install.
        rig.shell.asked.clear();
        rig.shell.answer = yes;
        // Unlike the rig's own backup, this one is given the archives, which it needs to put the
        // game back before it backs it up again.
        GameBackup backup(nullptr, nullptr, &rig.archives);
        EXPECT_EQ(backup.BeforeInstall(rig.window, rig.files, rig.shell, kGame, kCatalogue), yes);
        ASSERT_FALSE(rig.shell.asked.empty());
        EXPECT_EQ(rig.shell.asked[0].kind, Question::Kind::StoppedInstall);
        EXPECT_EQ(QuestionText(rig.shell.asked[0]),
                  "Předchozí instalace doplňku do složky „" + ShownPath(kGame) +
                      "“ nebyla dokončena. Soubory hry se nejdříve vrátí ze zálohy "
                      "facepack-backup do původního stavu.\n\nPokračovat?");
        if (!yes) {
            EXPECT_EQ(rig.files.contents, stopped);
            continue;
        }
        for (const auto& [name, data] : original) EXPECT_EQ(rig.files.contents[name], data) << name;
        EXPECT_FALSE(rig.files.contents.count(kGame + "\\fe\\portapt.bh"));
        EXPECT_FALSE(rig.files.contents.count(kGame + "\\0127.big"));
        EXPECT_FALSE(rig.files.contents.count(kBackup + "\\install-under-way.txt"));
        // The files put back are the originals byte for byte, so the fresh backup yields the same
        // sizes and checksums.
        EXPECT_EQ(rig.Manifest(), manifest);
    }
}

// The folder check comes before the backup, so a no leaves not even an empty backup folder. The
// missing names come in the manifest's order, not in the order they were erased here, and the
// absent portapt.bh is not reported, since a game without the add-on has none.
TEST(BackupTest, NotGameFolderAsksBeforeAnything) {
    BackupRig rig;
    rig.files.contents.erase(kGame + "\\preload\\gmisc.viv");
    rig.files.contents.erase(kGame + "\\fe\\portapt.viv");
    const auto before = rig.files.contents;
    rig.shell.answer = false;
    EXPECT_FALSE(rig.Before());
    ASSERT_EQ(rig.shell.asked.size(), 1u);
    EXPECT_EQ(rig.shell.asked[0].missing,
              (std::vector<std::string>{"fe\\portapt.viv", "preload\\gmisc.viv"}));
    EXPECT_EQ(rig.files.contents, before);
    EXPECT_TRUE(rig.files.folders.empty());
}

// Walks one rig through three failed restores and a successful one. Each attempt has to leave
// enough behind for the next: the manifest stays until the game's files are back and on the disk,
// and repeating steps already done does no harm.
TEST(RestoreTest, RefusesWithoutBackupAndResumesAfterFailure) {
    BackupRig rig;
    std::string err;
    EXPECT_FALSE(rig.Restore(nullptr, &err));
    EXPECT_EQ(err,
              "Nothing restored: there is no complete backup in \"" + ShownPath(kBackup) + "\".\n");

    const auto before = rig.files.contents;
    ASSERT_TRUE(rig.Before());
    InstallAddOn(rig.files);
    // The second file cannot be put back: the backup stays, and a later
    // run finishes the job.
    rig.archives.failReplace.insert(kGame + "\\preload\\gmisc.viv");
    EXPECT_FALSE(rig.Restore(nullptr, &err));
    EXPECT_NE(err.find("Restoring " + ShownPath("preload\\gmisc.viv") + " failed"),
              std::string::npos)
        << err;
    EXPECT_TRUE(rig.files.contents.count(kBackup + "\\manifest.txt"));
    // The first archive was already replaced before the second one failed, so the retry starts
    // from a half-restored folder.
    EXPECT_EQ(rig.files.contents.at(kGame + "\\fe\\portapt.viv"), "123456789");
    rig.archives.failReplace.clear();
    // The game's files are back, but not yet on the disk: the backup
    // stays for the next run.
    rig.files.failSync.insert(kGame + "\\preload\\gmisc.viv");
    EXPECT_FALSE(rig.Restore(nullptr, &err));
    EXPECT_NE(err.find("cannot be put on the disk"), std::string::npos) << err;
    EXPECT_TRUE(rig.files.contents.count(kBackup + "\\manifest.txt"));
    rig.files.failSync.clear();
    EXPECT_TRUE(rig.Restore());
    EXPECT_EQ(rig.files.contents, before);
}

// An install stopped before its backup was complete (no manifest yet) had
// changed none of the game's files: the restore says so and clears the
// unfinished backup away, but only while every copy in it is the game's
// file as it is now (else its bytes might exist nowhere else); a copy's
// temporary, whatever a kill or a power cut left in it, never was a copy.
TEST(RestoreTest, AnUnfinishedBackupIsClearedAwayWhileItsCopiesAreTheGames) {
    const std::string copy = kBackup + "\\preload\\fapt.viv";
    // Each row changes a finished backup, whose manifest the loop has removed, into one state that
    // a stop can leave, and says whether it may be cleared away.
    const struct {
        const char* name;
        std::function<void(FakeFiles&)> stop;
        bool cleared;
    } cases[] = {
        {"every copy, no manifest", [](FakeFiles&) {}, true},
        {"a copy cut short",
         [&](FakeFiles& f) {
             // Turns the finished copy back into a temporary holding its first five bytes, as if
             // the copying had been cut off before the rename.
             f.contents[copy + ".part"] = f.contents[copy].substr(0, 5);
             f.contents.erase(copy);
         },
         true},
        // A power cut before the copy's sync: its bytes never reached the
        // disk, its length did.
        {"a copy whose data a power cut lost",
         [&](FakeFiles& f) {
             // The same length with zero bytes only: comparing sizes would take it for a full
             // copy, so the .part name has to decide.
             f.contents[copy + ".part"] = std::string(f.contents[copy].size(), '\0');
             f.contents.erase(copy);
         },
         true},
        {"a copy that is not the game's file",
         [](FakeFiles& f) { f.contents[kGame + "\\fe\\portapt.viv"] = "changed since"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupRig rig;
        const auto before = rig.files.contents;
        ASSERT_TRUE(rig.Before());
        rig.files.contents.erase(kBackup + "\\manifest.txt");
        c.stop(rig.files);
        const auto stopped = rig.files.contents;
        std::string out, err;
        EXPECT_EQ(rig.Restore(&out, &err), c.cleared);
        if (c.cleared) {
            EXPECT_EQ(rig.files.contents, before);
            EXPECT_TRUE(rig.files.folders.empty());
            EXPECT_NE(out.find("was complete: the game's files were never changed.\n"),
                      std::string::npos)
                << out;
        } else {
            // Compares with the state just before the restore, so even the temporaries and the
            // batch file must still be there.
            EXPECT_EQ(rig.files.contents, stopped);
            EXPECT_NE(err.find("is not the game's file as it is now, so it is kept."),
                      std::string::npos)
                << err;
        }
    }
}

// The order that keeps the game whatever stops the restore: every lock
// first, then the add-on's files (the room the originals need after an
// install that filled the disk, and no tool left for an install that still
// runs), then the originals, which takes the tools' working files with
// them, and the backup last, the locks held throughout. Whatever a power
// cut may still take back goes on the disk before the backup goes: the
// game's folders' names, then the manifest's deletion before the copies.
TEST(RestoreTest, LocksDeletesAddOnPutsBackAndDeletesBackupLast) {
    BackupRig rig;
    const auto before = rig.files.contents;
    ASSERT_TRUE(rig.Before());
    InstallAddOn(rig.files);
    // Names that the archive tools use for their journals next to the archive. They belong to the
    // archive being replaced and must not survive it.
    for (const char* work : {"~portapt.viv.log", "~portapt.viv.undo", "~~portapt.viv.undo"})
        rig.files.contents[kGame + "\\fe\\" + work] = "left by a killed run";
    // Close to the journals' names but none of them, so the restore has to match exact names and
    // leave this file alone.
    rig.files.contents[kGame + "\\fe\\~portapt.viv"] = "a player's file";
    // Drops the entries of the backup, so the comparison below covers the restore from its first
    // lock to the release.
    rig.log.clear();
    std::string err;
    ASSERT_TRUE(rig.Restore(nullptr, &err)) << err;
    auto expectedContents = before;
    expectedContents[kGame + "\\fe\\~portapt.viv"] = "a player's file";
    EXPECT_EQ(rig.files.contents, expectedContents);
    // AddOnFiles puts the script first, although it is third in the catalogue, and 15610.big has
    // no entry because it was never there. Three folders are synced once each: the game folder, fe
    // and preload, where gmisc.viv stands for fapt.viv too. The journals vanish along with
    // "replace" and have no entry of their own.
    const Log expected = {
        "lock script " + kGame + "\\fot19_20.bat",
        "lock " + kGame + "\\fe\\portapt.viv",
        "lock " + kGame + "\\preload\\gmisc.viv",
        "lock " + kGame + "\\preload\\fapt.viv",
        "remove " + kGame + "\\fot19_20.bat",
        "remove " + kGame + "\\0127.big",
        "remove " + kGame + "\\genbhnhl.exe",
        "remove " + kGame + "\\IMPBIG.EXE",
        "remove " + kGame + "\\fot19_20.log",
        "remove " + kGame + "\\facepack-restore.bat",
        "replace " + kGame + "\\fe\\portapt.viv",
        "replace " + kGame + "\\preload\\gmisc.viv",
        "replace " + kGame + "\\preload\\fapt.viv",
        "remove " + kGame + "\\fe\\portapt.bh",
        "sync folder of " + kGame + "\\fot19_20.bat",
        "sync folder of " + kGame + "\\fe\\portapt.viv",
        "sync folder of " + kGame + "\\preload\\gmisc.viv",
        "remove " + kBackup + "\\manifest.txt",
        "sync folder of " + kBackup + "\\manifest.txt",
        "remove " + kBackup + "\\fe\\portapt.viv",
        "remove " + kBackup + "\\preload\\gmisc.viv",
        "remove " + kBackup + "\\preload\\fapt.viv",
        "release",
    };
    EXPECT_EQ(rig.log, expected);
}

// A restore started while the install still runs (its script holds its
// own file's lock, a tool an archive's) or while a tool works on an
// archive refuses with nothing changed, the backup kept.
TEST(RestoreTest, RefusesWithNothingChangedWhileTheInstallRuns) {
    const std::string retry =
        ". Close the game and the add-on's tools and run the restore again.\n";
    // Each row sets one lock to fail and gives the full message. A running script has its own
    // text, since waiting helps there, while a held archive asks the player to close programs.
    const struct {
        const char* name;
        std::function<void(BackupRig&)> setUp;
        std::string err;
    } cases[] = {
        {"script running", [](BackupRig& r) { r.archives.scriptLock = GameArchives::Lock::Busy; },
         "Nothing restored: the install script \"" + ShownPath(kGame + "\\fot19_20.bat") +
             "\" is still running. Run the restore again when it has ended.\n"},
        {"archive held",
         [](BackupRig& r) { r.archives.busy.insert(kGame + "\\preload\\gmisc.viv"); },
         "Nothing restored: " + ShownPath("preload\\gmisc.viv") +
             " cannot be locked (it is in use by another run)" + retry},
        // An archive gone from the folder is made anew to be locked; when
        // the lock fails, the new file goes again.
        {"archive gone, then held",
         [](BackupRig& r) {
             r.files.contents.erase(kGame + "\\preload\\fapt.viv");
             r.archives.busy.insert(kGame + "\\preload\\fapt.viv");
         },
         "Nothing restored: " + ShownPath("preload\\fapt.viv") +
             " cannot be locked (it is in use by another run)" + retry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupRig rig;
        ASSERT_TRUE(rig.Before());
        InstallAddOn(rig.files);
        c.setUp(rig);
        // Taken after setUp, so in the last row the archive is already missing from it. The
        // comparison then fails if the file made for locking stays behind.
        const auto installed = rig.files.contents;
        std::string err;
        EXPECT_FALSE(rig.Restore(nullptr, &err));
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(rig.files.contents, installed);
        // Locks taken before the failing one have to be given back on this path too.
        EXPECT_EQ(rig.log.back(), "release");
    }
}

// The batch file does what the restore does, in its order, as far as the
// command interpreter allows: every step that can fail is checked, and a
// failure leaves the backup and prints no success line. (One game archive
// in the manifest keeps the text short; the others repeat its lines.)
TEST(RestoreScriptTest, DeletesAddOnCopiesBackRemovesWorkingFilesChecksEachStep) {
    // The batch language has no checksum, so the script compares sizes only: the 9 here returns as
    // the "9" in its first check. Of the files marked absent only portapt.bh is deleted; an absent
    // archive gets neither a copy nor a delete line.
    const Manifest manifest = {{"fe\\portapt.viv", true, 9, 1},
                               {"fe\\portapt.bh", false, 0, 0},
                               {"preload\\gmisc.viv", false, 0, 0},
                               {"preload\\fapt.viv", false, 0, 0}};
    const std::string text = RestoreScriptText(
        manifest, AddOnFiles({"15610.big", "fot19_20.bat", "IMPBIG.EXE"}, "fot19_20.bat"));
    // The failure labels stand before :restore, so the normal path has to jump over them and
    // cannot run into them. The tests with \nul catch a folder that bears a file's name, before
    // anything is deleted. Percent signs are doubled as a batch file requires. The script deletes
    // itself in its last line, because the interpreter reads the file as it runs and would find no
    // further commands.
    const std::string expected =
        "@echo off\r\n"
        "rem Puts back the game's files that the add-on's installer kept in facepack-backup\r\n"
        "rem and removes the add-on's files. Run it in the game folder.\r\n"
        "if exist facepack-backup\\manifest.txt\\nul goto nobackup\r\n"
        "if exist facepack-backup\\manifest.txt goto restore\r\n"
        ":nobackup\r\n"
        "echo No complete backup in facepack-backup: nothing was changed.\r\n"
        "exit /b 1\r\n"
        ":failed\r\n"
        "echo The restore failed: a file could not be deleted or copied back. The backup stays "
        "in facepack-backup.\r\n"
        "echo Close the game and the add-on's install, then run this file again, as "
        "administrator (right-click it and choose Run as administrator).\r\n"
        "exit /b 1\r\n"
        ":unclean\r\n"
        "echo The game's files are back, but facepack-backup could not be deleted "
        "completely.\r\n"
        "exit /b 1\r\n"
        ":restore\r\n"
        "for %%F in (facepack-backup\\fe\\portapt.viv) do if not \"%%~zF\"==\"9\" goto failed\r\n"
        "for %%F in (fot19_20.bat 15610.big IMPBIG.EXE fot19_20.log fe\\portapt.viv "
        "fe\\~portapt.viv.log fe\\~portapt.viv.undo fe\\~portapt.viv.undo.part "
        "fe\\~~portapt.viv.undo fe\\~~portapt.viv.undo.part fe\\portapt.bh fe\\portapt.bh.part "
        "preload\\gmisc.viv preload\\fapt.viv facepack-backup\\manifest.txt "
        "facepack-backup\\install-under-way.txt facepack-backup\\install-under-way.txt.part) do "
        "if exist %%F\\nul goto failed\r\n"
        "rem The add-on's files first: they free the room the originals need, and an\r\n"
        "rem install that is still running finds neither its script nor its tools.\r\n"
        "if exist fot19_20.bat del fot19_20.bat\r\n"
        "if exist fot19_20.bat goto failed\r\n"
        "if exist 15610.big del 15610.big\r\n"
        "if exist 15610.big goto failed\r\n"
        "if exist IMPBIG.EXE del IMPBIG.EXE\r\n"
        "if exist IMPBIG.EXE goto failed\r\n"
        "if exist fot19_20.log del fot19_20.log\r\n"
        "if exist fot19_20.log goto failed\r\n"
        "echo Deleted the add-on's files\r\n"
        "copy /y facepack-backup\\fe\\portapt.viv fe\\portapt.viv\r\n"
        "if errorlevel 1 goto failed\r\n"
        "echo Restored fe\\portapt.viv\r\n"
        "if exist fe\\portapt.bh.part del fe\\portapt.bh.part\r\n"
        "if exist fe\\portapt.bh.part goto failed\r\n"
        "if exist fe\\portapt.bh del fe\\portapt.bh\r\n"
        "if exist fe\\portapt.bh goto failed\r\n"
        "echo Deleted fe\\portapt.bh: the game had none\r\n"
        "rem The archive tools' journals belong to the archives just replaced.\r\n"
        "if exist fe\\~portapt.viv.log del fe\\~portapt.viv.log\r\n"
        "if exist fe\\~portapt.viv.log goto failed\r\n"
        "if exist fe\\~portapt.viv.undo del fe\\~portapt.viv.undo\r\n"
        "if exist fe\\~portapt.viv.undo goto failed\r\n"
        "if exist fe\\~portapt.viv.undo.part del fe\\~portapt.viv.undo.part\r\n"
        "if exist fe\\~portapt.viv.undo.part goto failed\r\n"
        "if exist fe\\~~portapt.viv.undo del fe\\~~portapt.viv.undo\r\n"
        "if exist fe\\~~portapt.viv.undo goto failed\r\n"
        "if exist fe\\~~portapt.viv.undo.part del fe\\~~portapt.viv.undo.part\r\n"
        "if exist fe\\~~portapt.viv.undo.part goto failed\r\n"
        "if exist facepack-backup\\install-under-way.txt.part del "
        "facepack-backup\\install-under-way.txt.part\r\n"
        "if exist facepack-backup\\install-under-way.txt.part goto failed\r\n"
        "if exist facepack-backup\\install-under-way.txt del "
        "facepack-backup\\install-under-way.txt\r\n"
        "if exist facepack-backup\\install-under-way.txt goto failed\r\n"
        "del facepack-backup\\manifest.txt\r\n"
        "del facepack-backup\\fe\\portapt.viv\r\n"
        "rmdir facepack-backup\\fe\r\n"
        "rmdir facepack-backup\\preload\r\n"
        "rmdir facepack-backup\r\n"
        "if exist facepack-backup goto unclean\r\n"
        "echo Deleted the backup facepack-backup\r\n"
        "echo The game's files are as they were before the add-on.\r\n"
        "del facepack-restore.bat";
    EXPECT_EQ(text, expected);
}

TEST(QuestionTextTest, CzechQuestionsEnglishRefusalsSystemSeparators) {
    // The fields are the kind, the folder, the missing files, and the reason in English and in
    // Czech. Each kind fills only those it needs.
    const Question notGame{Question::Kind::NotGameFolder,
                           "/srv/NHL 09",
                           {"fe\\portapt.viv", "preload\\fapt.viv"},
                           {},
                           {}};
    EXPECT_EQ(QuestionText(notGame),
              "Složka „/srv/NHL 09“ nevypadá jako složka hry NHL 09. Chybí v ní:\n    " +
                  ShownPath("fe\\portapt.viv") + "\n    " + ShownPath("preload\\fapt.viv") +
                  "\n\nPřesto do ní instalovat?");
    // The refusal is for a run that cannot ask, so in place of a question it names the switch that
    // would have allowed the install.
    EXPECT_EQ(RefusalText(notGame),
              "\"/srv/NHL 09\" is not the game's folder: " + ShownPath("fe\\portapt.viv") + ", " +
                  ShownPath("preload\\fapt.viv") +
                  " are missing. Nothing was written; give /force (--force) to install "
                  "there all the same.");
#ifndef _WIN32
    EXPECT_EQ(ShownPath("fe\\portapt.viv"), "fe/portapt.viv");
#else
    EXPECT_EQ(ShownPath("fe\\portapt.viv"), "fe\\portapt.viv");
#endif
    // The reason is given in both languages, because the question quotes the Czech one and the
    // refusal the English one.
    const Question noBackup{
        Question::Kind::NoBackup, "G:\\game", {}, "cannot write \"x\"", "nelze zapsat „x“"};
    EXPECT_EQ(QuestionText(noBackup),
              "Původní soubory hry nelze zálohovat: nelze zapsat „x“.\n\nBez zálohy nepůjde "
              "instalaci vrátit "
              "zpět. Instalovat bez zálohy?");
    EXPECT_EQ(RefusalText(noBackup),
              "The game's files cannot be backed up: cannot write \"x\". Nothing was written; give "
              "/nobackup "
              "(--no-backup) to install without a backup.");
}

// The procedure with the backup: the folder check and the backup come
// before the first payload file; a "No" ends the install right there.
TEST(InstallProcedureBackupTest, BackupBeforePayloadAndNoStopsEverything) {
    // One answer serves the whole run. With yes the install goes on past the folder question,
    // makes the backup and reaches the script; with no the question has to be the last entry in
    // the log.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        Log log;
        FakeWindow window(log, {"a.big"}, kGame);
        FakeFiles files(log);
        FakeShell shell(log);
        FakeResources resources;
        resources.Add("A");
        GameBackup backup;
        InstallProcedure procedure(window, resources, files, shell,
                                   {"example.org", "https://example.org/"}, &backup);
        files.contents = GameFiles();
        // Removing one archive makes the folder look wrong, which raises the question this test
        // needs.
        files.contents.erase(kGame + "\\preload\\fapt.viv");
        shell.answer = answer;
        procedure.BitBtn1Click();
        const auto payload = std::find(log.begin(), log.end(), "create " + kGame + "\\a.big");
        const auto asked = std::find(log.begin(), log.end(), "ask not-game-folder");
        const auto manifest =
            std::find(log.begin(), log.end(), "create " + kBackup + "\\manifest.txt.part");
        ASSERT_NE(asked, log.end());
        if (answer) {
            EXPECT_LT(asked, manifest);
            // With the check that the payload entry exists, this also proves that the manifest was
            // written, as a missing entry would sit at the end of the log.
            EXPECT_LT(manifest, payload);
            EXPECT_NE(payload, log.end());
            EXPECT_NE(std::find(log.begin(), log.end(), "launch fot19_20.bat"), log.end());
        } else {
            EXPECT_EQ(log.back(), "ask not-game-folder");
            EXPECT_EQ(payload, log.end());
        }
    }
}

}  // namespace
}  // namespace installer::testing
