// The owner of an archive on the disk across the runs that follow one
// another: a run killed half-way, then the file replaced, reached by another
// name, locked by a live run, or left with a damaged log. A log is applied
// only to the file it was written for, a log that cannot be read is never
// dropped, and what killed runs left goes only when it is provably theirs
// and redundant.
#include "archive/archive_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "archive/redo_log.h"
#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"

namespace archive::test {
namespace {

constexpr std::chrono::milliseconds kShortWait{50};

std::string LogOf(const std::string& path) {
    std::string name;
    EXPECT_TRUE(LogNameFor(path, name));
    return platform::NativePath(name);  // built with a backslash
}

bool HasText(const RecordingReporter& log, const std::string& part) {
    for (const Message& m : log.messages) {
        if (m.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// Names in `dir` that start with "~": the engine's working files.
std::vector<std::string> WorkingFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : ListDir(dir)) {
        if (!name.empty() && name[0] == '~') found.push_back(name);
    }
    return found;
}

class ArchiveOnDisk : public ::testing::Test {
public:
    void TearDown() override { platform::SetKillPoint(0); }

    std::string Arc() const { return dir_ / "arc.viv"; }

    void Prepare(bool packed) {
        for (const std::string& name : ListDir(dir_.path())) RemovePath(dir_ / name);
        original_ = Portrait0127();
        if (packed) {
            ASSERT_TRUE(refpack::RefPackCompress(original_));
        }
        WriteBytes(Arc(), original_);
        WriteBytes(dir_ / "new.bin", Pattern(3000, 5));
    }

    // Imports a new entry through `name`, killed at step `killAt` (0: not
    // killed).
    void Import(const std::string& name, std::int64_t killAt) {
        platform::SetKillPoint(killAt);
        {
            Harness h;
            if (h.zariz.Open(name)) {
                h.zariz.Import("15610.big", dir_ / "new.bin", true);
                h.zariz.Close();
            }
        }
        platform::SetKillPoint(0);
    }

    // The archive after the import ran whole.
    Bytes Imported(bool packed) {
        Prepare(packed);
        Import(Arc(), 0);
        return ReadBytes(Arc());
    }

    // Kills an import through `name` at the first step that leaves the
    // archive half written with its log beside it; false when none does.
    bool LeaveHalfChanged(bool packed, const std::string& name) {
        imported_ = Imported(packed);
        for (std::int64_t killAt = 1; killAt < 200; ++killAt) {
            Prepare(packed);
            Import(name, killAt);
            if (Exists(LogOf(Arc())) && ReadBytes(Arc()) != original_ &&
                ReadBytes(Arc()) != imported_)
                return true;
        }
        return false;
    }

    ScratchDir dir_, out_;
    Bytes original_, imported_;
};

// A journal rolls back the file it was written for, and nothing else: a
// copy, a rename or the original put back in the archive's place is left
// byte for byte as it is.
// A log completes the change of the file it was written for, whatever state
// the kill left it in, also when the original was put back since (its
// pieces all hold their old bytes); a file that fits no state of the change
// is left byte for byte as it is, and the log is set aside.
TEST_F(ArchiveOnDisk, ALogIsAppliedOnlyToTheFileItWasWrittenFor) {
    struct Case {
        const char* what;
        bool packed;
        // What the player does after the kill; returns the archive's
        // expected bytes, or nothing for the imported ones.
        std::function<Bytes(ArchiveOnDisk&)> then;
        bool setAside;  // the log is kept under another name
    };
    const Case cases[] = {
        {"nothing: the next open completes the change", false,
         [](ArchiveOnDisk&) { return Bytes(); }, false},
        {"nothing, packed", true, [](ArchiveOnDisk&) { return Bytes(); }, false},
        {"another archive copied over it", false,
         [](ArchiveOnDisk& t) {
             const Bytes other = BuildArchive({{"x.bin", 64, 900}}, 964);
             WriteBytes(t.Arc(), other);
             return other;
         },
         true},
        {"another archive renamed over it", false,
         [](ArchiveOnDisk& t) {
             const Bytes other = BuildArchive({{"y.bin", 64, 90000}}, 90064);
             WriteBytes(t.dir_ / "other.big", other);
             EXPECT_TRUE(platform::ReplaceFile(t.dir_ / "other.big", t.Arc()));
             return other;
         },
         true},
        {"the original put back: its pieces are the old ones", false,
         [](ArchiveOnDisk& t) {
             WriteBytes(t.Arc(), t.original_);
             return Bytes();
         },
         false},
        {"the new content with one byte changed where the change wrote nothing", false,
         [](ArchiveOnDisk& t) {
             Bytes almost = t.imported_;
             almost[almost.size() / 2] ^= 0x01;
             WriteBytes(t.Arc(), almost);
             return almost;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(LeaveHalfChanged(c.packed, Arc()));
        Bytes expected = c.then(*this);
        if (expected.empty()) expected = imported_;
        Harness h;
        ASSERT_TRUE(h.zariz.Open(Arc()));
        h.zariz.Close();
        EXPECT_EQ(ReadBytes(Arc()), expected);
        EXPECT_FALSE(Exists(LogOf(Arc())));
        EXPECT_EQ(Exists(LogOf(Arc()) + ".stale"), c.setAside);
        // No word claims a change that did not happen.
        EXPECT_EQ(HasText(h.log, "completed"),
                  ReadBytes(Arc()) == imported_ && !c.setAside && !HasText(h.log, "whole change"));
        EXPECT_TRUE(WorkingFiles(dir_.path()).size() == (c.setAside ? 1u : 0u))
            << "working files left";
    }
}

// Logs set aside do not pile up: one is kept, the newest, and every run
// goes on.
TEST_F(ArchiveOnDisk, OneSetAsideLogIsKept) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
        const Bytes log = ReadBytes(LogOf(Arc()));
        WriteBytes(Arc(), BuildArchive({{"x.bin", 64, 900}}, 964));
        Harness h;
        ASSERT_TRUE(h.zariz.Open(Arc()));
        EXPECT_TRUE(HasText(h.log, "can be deleted"));
        EXPECT_EQ(ReadBytes(LogOf(Arc()) + ".stale"), log);
    }
    EXPECT_EQ(WorkingFiles(dir_.path()).size(), 1u);
}

#ifndef _WIN32
// A run killed while it worked through a link left its log beside the file
// itself, so the real name finds it, and the link finds it too.
TEST_F(ArchiveOnDisk, EveryNameOfTheFileFindsItsLog) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "reopened through the link" : "reopened by its real name");
        ScratchDir other;
        const std::string link = other / "L.big";
        Prepare(false);
        std::filesystem::create_symlink(Arc(), link);
        imported_ = Imported(false);
        bool halfChanged = false;
        for (std::int64_t killAt = 1; killAt < 200 && !halfChanged; ++killAt) {
            Prepare(false);
            Import(link, killAt);
            halfChanged = Exists(LogOf(Arc())) && ReadBytes(Arc()) != original_;
        }
        ASSERT_TRUE(halfChanged);
        EXPECT_TRUE(ListDir(other.path()).size() == 1u) << "a log beside the link";
        Harness h;
        ASSERT_TRUE(h.zariz.Open(throughLink ? link : Arc()));
        h.zariz.Close();
        EXPECT_EQ(ReadBytes(Arc()), imported_);
        EXPECT_TRUE(WorkingFiles(dir_.path()).empty());
    }
}

// Links planted at every working name beside the archive lead nowhere: the
// files they point at keep their bytes, and the change still lands. One at
// the log's own name is a log that cannot be read: refused, and still not
// written through.
TEST_F(ArchiveOnDisk, LinksAtWorkingNamesAreNeverFollowed) {
    const Bytes victim = Pattern(500, 9);
    const auto plant = [&](const ScratchDir& elsewhere, const std::string& name) {
        WriteBytes(elsewhere / name, victim);
        std::filesystem::create_symlink(elsewhere / name, dir_ / name);
    };
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        Prepare(packed);
        ScratchDir elsewhere;
        const char* names[] = {"~arc.viv",          "~arc.viv.log.part",    "~~arc.viv.log.part",
                               "~arc00.viv",        "~~arc00.viv.log.part", "~arc.viv.log.stale",
                               "~arc.viv.undo.part"};
        for (const char* name : names) plant(elsewhere, name);
        Import(Arc(), 0);
        for (const char* name : names) EXPECT_EQ(ReadBytes(elsewhere / name), victim) << name;
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(Arc(), out_.path(), content));
        EXPECT_EQ(content.size(), 5u);

        Prepare(packed);
        plant(elsewhere, "~arc.viv.log");
        Import(Arc(), 0);
        EXPECT_EQ(ReadBytes(elsewhere / "~arc.viv.log"), victim);
        EXPECT_EQ(ReadBytes(Arc()), original_);
    }
}
#endif

// What may lie at a packed archive's working names and its log's draft
// name, at the next open and at the restore's replacement: a leftover goes
// only when it is provably this tool's and redundant (at the replacement, a
// working copy with changes to the content replaced too); everything else
// stays, and the run says why.
TEST_F(ArchiveOnDisk, OnlyLeftoversThatAreOursAndRedundantGo) {
    struct Case {
        const char* what;
        const char* name;
        Bytes content;
        bool removed;
        bool removedWhenReplaced = removed;  // its changes are to the content replaced
    };
    Bytes lostHead(700, 0);
    lostHead[600] = 7;
    Bytes unpacked = Portrait0127();
    Bytes changed = unpacked;
    changed[200] ^= 0x40;
    const Case cases[] = {
        {"the unpacked archive", "~arc.viv", unpacked, true},
        {"an unpacking cut short", "~arc.viv", Bytes(unpacked.begin(), unpacked.begin() + 1000),
         true},
        {"an unpacking cut after two bytes", "~arc.viv", {'B', 'I'}, true},
        {"a copy with changes that were never packed", "~arc.viv", changed, false, true},
        {"another archive", "~arc.viv", BuildArchive({{"x.bin", 64, 900}}, 964), false, true},
        {"an empty file", "~arc.viv", {}, false},
        {"a player's notes", "~arc.viv", {'n', 'o', 't', 'e', 's'}, false},
        {"a short file of something else", "~arc.viv", {'B', 'X'}, false},
        {"the next working name, unpacked", "~arc00.viv", unpacked, true},
        {"the next working name, changed", "~arc00.viv", changed, false, true},
        {"a log's draft",
         "~arc.viv.log.part",
         {'B', 'I', 'G', 'R', 'E', 'D', 'O', '1', 7, 7},
         true},
        {"a log's draft cut short", "~arc.viv.log.part", {'B', 'I', 'G'}, true},
        {"an empty log draft", "~arc.viv.log.part", {}, true},
        // Never synced: a power cut may lose the piece with the magic and
        // keep a later one.
        {"a log's draft whose first piece a power cut lost", "~arc.viv.log.part", lostHead, true},
        {"a player's file at the draft's name",
         "~arc.viv.log.part",
         {'n', 'o', 't', 'e', 's'},
         false},
        {"a player's file at the old journal draft's name", "~arc.viv.undo.part", {'x'}, false},
    };
    for (const bool replacing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replaced" : ", opened"));
            Prepare(true);
            // The next working name is only looked at after the first.
            if (std::string(c.name) == "~arc00.viv") WriteBytes(dir_ / "~arc.viv", unpacked);
            WriteBytes(dir_ / c.name, c.content);
            RecordingReporter log;
            ArchiveFile file;
            if (replacing) {
                ASSERT_TRUE(file.OpenToReplace(Arc(), {}, log));
                ASSERT_TRUE(file.ReplaceWith(original_, log));
            } else {
                ASSERT_TRUE(file.Open(Arc(), {}, log));
            }
            file.Close();
            const bool removed = replacing ? c.removedWhenReplaced : c.removed;
            EXPECT_EQ(Exists(dir_ / c.name), !removed);
            if (!removed) {
                EXPECT_EQ(ReadBytes(dir_ / c.name), c.content);
                EXPECT_TRUE(HasText(log, c.name)) << "kept without a word";
            }
            EXPECT_EQ(ReadBytes(Arc()), original_);
        }
    }
}

// A packed archive that cannot take its changes back (here: a second name
// makes it read-only) leaves them in the working copy, as the run says; the
// next runs, a listing among them, keep that copy and say so.
TEST_F(ArchiveOnDisk, ChangesThatCouldNotBePackedStay) {
    Prepare(true);
    ScratchDir other;
    std::filesystem::create_hard_link(Arc(), other / "second.viv");
    Harness h;
    ASSERT_TRUE(h.zariz.Open(Arc()));
    ASSERT_TRUE(h.zariz.Import("15610.big", dir_ / "new.bin", true));
    EXPECT_FALSE(h.zariz.Close());
    EXPECT_TRUE(HasText(h.log, "Uncompressed datas will still remain in"));
    const Bytes kept = ReadBytes(dir_ / "~arc.viv");
    for (int run = 0; run < 2; ++run) {
        Harness next;
        ASSERT_TRUE(next.zariz.Open(Arc()));
        next.zariz.Close();
        EXPECT_TRUE(HasText(next.log, "holds changes that are not in"));
        EXPECT_EQ(ReadBytes(dir_ / "~arc.viv"), kept);
    }
}

// A log whose run still holds it (the file was renamed under that run) is
// that run's: another run leaves both alone.
TEST_F(ArchiveOnDisk, ALiveRunsLogIsLeftToIt) {
    ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
    const Bytes half = ReadBytes(Arc());
    const Bytes log = ReadBytes(LogOf(Arc()));
    platform::FileLock live;
    ASSERT_EQ(live.Acquire(LogOf(Arc()), kShortWait), platform::FileLock::Result::Locked);
    RecordingReporter messages;
    ArchiveFile file;
    ArchiveFile::Settings settings;
    settings.lockWait = kShortWait;
    EXPECT_FALSE(file.Open(Arc(), settings, messages));
    EXPECT_TRUE(HasText(messages, "in use by another run"));
    EXPECT_EQ(ReadBytes(Arc()), half);
    EXPECT_EQ(ReadBytes(LogOf(Arc())), log);
}

// Without the lock a pending log could be another run's: the open refuses,
// applies nothing and begins no log.
TEST_F(ArchiveOnDisk, WithoutTheLockNothingIsAppliedOrBegun) {
    ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
    const Bytes half = ReadBytes(Arc());
    const Bytes log = ReadBytes(LogOf(Arc()));
    bool first = true;
    platform::SetFaultHook([&](platform::Op op, std::string_view path) {
        // The lock's open comes first.
        if (op != platform::Op::Open || path.find("arc.viv") == std::string_view::npos)
            return false;
        return std::exchange(first, false);
    });
    Harness h;
    EXPECT_FALSE(h.zariz.Open(Arc()));
    platform::SetFaultHook({});
    EXPECT_TRUE(HasText(h.log, "Can't lock"));
    EXPECT_EQ(ReadBytes(Arc()), half);
    EXPECT_EQ(ReadBytes(LogOf(Arc())), log);
}

// A damaged log is never applied: refused with a message that names it
// (both stay as they are), or, where only its new bytes are wrong and a
// piece then fits nothing, set aside with the archive left as it is.
TEST_F(ArchiveOnDisk, ADamagedLogIsNeverApplied) {
    ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
    const Bytes half = ReadBytes(Arc());
    const Bytes good = ReadBytes(LogOf(Arc()));
    const auto slice = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    struct Case {
        std::string what;
        Bytes log;
    };
    std::vector<Case> cases = {{"empty", {}}, {"garbage", Pattern(300, 3)}};
    for (std::size_t cut : {std::size_t{7}, std::size_t{64}, good.size() / 2, good.size() - 1})
        cases.push_back({"cut to " + std::to_string(cut), slice(good, cut)});
    for (std::size_t at = 0; at < good.size(); at += 1 + at / 64) {
        Bytes j = good;
        j[at] ^= 0x20;
        cases.push_back({"byte " + std::to_string(at) + " flipped", j});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemovePath(LogOf(Arc()) + ".stale");
        WriteBytes(Arc(), half);
        WriteBytes(LogOf(Arc()), c.log);
        Harness h;
        const bool opened = h.zariz.Open(Arc());
        h.zariz.Close();
        EXPECT_FALSE(opened);  // half written
        EXPECT_FALSE(HasText(h.log, "completed"));
        EXPECT_EQ(ReadBytes(Arc()), half);
        if (Exists(LogOf(Arc()) + ".stale")) {
            EXPECT_TRUE(HasText(h.log, "does not fit"));
            EXPECT_EQ(ReadBytes(LogOf(Arc()) + ".stale"), c.log);
        } else {
            EXPECT_TRUE(HasText(h.log, "Can't read the log")) << "no word of the log";
            EXPECT_EQ(ReadBytes(LogOf(Arc())), c.log);
        }
    }
    // The same log undamaged completes the change: the cases above fail
    // for their one fault.
    WriteBytes(Arc(), half);
    WriteBytes(LogOf(Arc()), good);
    Harness h;
    EXPECT_TRUE(h.zariz.Open(Arc()));
    h.zariz.Close();
    EXPECT_EQ(ReadBytes(Arc()), imported_);
    EXPECT_FALSE(Exists(LogOf(Arc())));
}

}  // namespace
}  // namespace archive::test
