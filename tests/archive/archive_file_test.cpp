// The owner of an archive on the disk across the runs that follow one
// another: a run killed half-way, then the file replaced, reached by another
// name, locked by a live run, or left with a damaged journal. A rollback
// happens only onto the file its journal was written for, a journal that
// cannot be read is never dropped, and working files of killed runs go.
#include "archive_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "archive_fixtures.h"
#include "file.h"
#include "refpack.h"
#include "undo_journal.h"

namespace archive::test {
namespace {

constexpr std::chrono::milliseconds kShortWait{50};

std::string JournalOf(const std::string& path) {
    std::string name;
    EXPECT_TRUE(JournalNameFor(path, name));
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
            ASSERT_TRUE(RefPackCompress(original_));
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

    // Kills an import through `name` at the first step that leaves the
    // archive changed with its journal beside it; false when none does.
    bool LeaveHalfChanged(bool packed, const std::string& name) {
        for (std::int64_t killAt = 1; killAt < 200; ++killAt) {
            Prepare(packed);
            Import(name, killAt);
            if (Exists(JournalOf(Arc())) && ReadBytes(Arc()) != original_) return true;
        }
        return false;
    }

    ScratchDir dir_, out_;
    Bytes original_;
};

// A journal rolls back the file it was written for, and nothing else: a
// copy, a rename or the original put back in the archive's place is left
// byte for byte as it is.
TEST_F(ArchiveOnDisk, AJournalIsAppliedOnlyToTheFileItWasWrittenFor) {
    struct Case {
        const char* what;
        bool packed;
        // What the player does after the kill; returns the archive's
        // expected bytes.
        std::function<Bytes(ArchiveOnDisk&)> then;
        bool setAside;  // the journal is kept under another name
    };
    const Case cases[] = {
        {"nothing: the next open rolls back", false, [](ArchiveOnDisk& t) { return t.original_; },
         false},
        {"nothing, packed", true, [](ArchiveOnDisk& t) { return t.original_; }, false},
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
        {"the original put back (a restore)", false,
         [](ArchiveOnDisk& t) {
             WriteBytes(t.Arc(), t.original_);
             return t.original_;
         },
         false},
        {"the packed original put back", true,
         [](ArchiveOnDisk& t) {
             WriteBytes(t.Arc(), t.original_);
             return t.original_;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(LeaveHalfChanged(c.packed, Arc()));
        const Bytes expected = c.then(*this);
        Harness h;
        ASSERT_TRUE(h.zariz.Open(Arc()));
        h.zariz.Close();
        EXPECT_EQ(ReadBytes(Arc()), expected);
        EXPECT_FALSE(Exists(JournalOf(Arc())));
        EXPECT_EQ(Exists(JournalOf(Arc()) + ".stale"), c.setAside);
        EXPECT_EQ(HasText(h.log, "restored"),
                  expected == original_ && !c.setAside && !HasText(h.log, "unchanged"));
        EXPECT_TRUE(WorkingFiles(dir_.path()).size() == (c.setAside ? 1u : 0u))
            << "working files left";
    }
}

#ifndef _WIN32
// A run killed while it worked through a link left its journal beside the
// file itself, so the real name finds it, and the link finds it too.
TEST_F(ArchiveOnDisk, EveryNameOfTheFileFindsItsJournal) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "reopened through the link" : "reopened by its real name");
        ScratchDir other;
        const std::string link = other / "L.big";
        Prepare(false);
        std::filesystem::create_symlink(Arc(), link);
        bool halfChanged = false;
        for (std::int64_t killAt = 1; killAt < 200 && !halfChanged; ++killAt) {
            Prepare(false);
            Import(link, killAt);
            halfChanged = Exists(JournalOf(Arc())) && ReadBytes(Arc()) != original_;
        }
        ASSERT_TRUE(halfChanged);
        EXPECT_TRUE(ListDir(other.path()).size() == 1u) << "a journal beside the link";
        Harness h;
        ASSERT_TRUE(h.zariz.Open(throughLink ? link : Arc()));
        h.zariz.Close();
        EXPECT_EQ(ReadBytes(Arc()), original_);
        EXPECT_TRUE(WorkingFiles(dir_.path()).empty());
    }
}

// Links planted at every working name beside the archive lead nowhere: the
// files they point at keep their bytes, and the change still lands. One at
// the journal's own name is a journal that cannot be read: refused, and
// still not written through.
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
        const char* names[] = {"~arc.viv",   "~arc.viv.undo.part",  "~~arc.viv.undo",
                               "~arc00.viv", "~~arc.viv.undo.part", "~arc.viv.undo.stale"};
        for (const char* name : names) plant(elsewhere, name);
        Import(Arc(), 0);
        for (const char* name : names) EXPECT_EQ(ReadBytes(elsewhere / name), victim) << name;
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(Arc(), out_.path(), content));
        EXPECT_EQ(content.size(), 5u);

        Prepare(packed);
        plant(elsewhere, "~arc.viv.undo");
        Import(Arc(), 0);
        EXPECT_EQ(ReadBytes(elsewhere / "~arc.viv.undo"), victim);
        EXPECT_EQ(ReadBytes(Arc()), original_);
    }
}
#endif

// Working copies a killed run left beside a packed archive go at the next
// open, down to the empty file of a run killed just after creating it;
// files of that name that hold something else stay. The restore's
// replacement removes them too.
TEST_F(ArchiveOnDisk, CutShortWorkingCopiesGoAndOtherFilesStay) {
    struct Case {
        const char* what;
        Bytes content;
        bool removed;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"cut after two bytes", {'B', 'I'}, true},
        {"a whole archive", Portrait0127(), true},
        {"a player's notes", {'n', 'o', 't', 'e', 's'}, false},
        {"a short file of something else", {'B', 'X'}, false},
    };
    for (const bool replacing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replaced" : ", opened"));
            Prepare(true);
            WriteBytes(dir_ / "~arc.viv", c.content);
            RecordingReporter log;
            ArchiveFile file;
            if (replacing) {
                ASSERT_TRUE(file.OpenToReplace(Arc(), {}, log));
                ASSERT_TRUE(file.ReplaceWith(original_, log));
            } else {
                ASSERT_TRUE(file.Open(Arc(), {}, log));
            }
            file.Close();
            EXPECT_EQ(Exists(dir_ / "~arc.viv"), !c.removed);
            EXPECT_EQ(ReadBytes(Arc()), original_);
        }
    }
}

// A journal whose run still holds it (the file was renamed under that run)
// is that run's: another run leaves both alone.
TEST_F(ArchiveOnDisk, ALiveRunsJournalIsLeftToIt) {
    ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
    const Bytes half = ReadBytes(Arc());
    const Bytes journal = ReadBytes(JournalOf(Arc()));
    platform::FileLock live;
    ASSERT_EQ(live.Acquire(JournalOf(Arc()), kShortWait), platform::FileLock::Result::Locked);
    RecordingReporter log;
    ArchiveFile file;
    ArchiveFile::Settings settings;
    settings.lockWait = kShortWait;
    EXPECT_FALSE(file.Open(Arc(), settings, log));
    EXPECT_TRUE(HasText(log, "in use by another run"));
    EXPECT_EQ(ReadBytes(Arc()), half);
    EXPECT_EQ(ReadBytes(JournalOf(Arc())), journal);
}

// Without the lock a pending journal could be another run's: the open
// refuses, rolls nothing back and begins no journal.
TEST_F(ArchiveOnDisk, WithoutTheLockNothingIsRolledBackOrBegun) {
    ASSERT_TRUE(LeaveHalfChanged(false, Arc()));
    const Bytes half = ReadBytes(Arc());
    const Bytes journal = ReadBytes(JournalOf(Arc()));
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
    EXPECT_EQ(ReadBytes(JournalOf(Arc())), journal);
}

// --- Journals that cannot be trusted -----------------------------------------

void PutLE(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Range {
    std::uint64_t position;
    Bytes old, now;  // `now`: the kept new bytes
};

// A journal in the documented layout with correct checksums, so that only
// the field under test is wrong.
Bytes MakeJournal(std::uint64_t oldLength, std::uint64_t newLength,
                  const std::vector<Range>& ranges) {
    const char magic[] = "BIGUNDO2";
    Bytes j(magic, magic + 8);
    PutLE(j, oldLength, 8);
    PutLE(j, newLength, 8);
    PutLE(j, ranges.size(), 4);
    std::uint64_t total = kJournalHeaderSize;
    for (const Range& r : ranges) total += 16 + 4 + r.old.size() + r.now.size();
    PutLE(j, total, 8);
    PutLE(j, 0, 4);
    PutLE(j, JournalChecksum({j.data(), 40}), 4);
    for (const Range& r : ranges) {
        Bytes record;
        PutLE(record, r.position, 8);
        PutLE(record, r.old.size(), 4);
        PutLE(record, r.now.size(), 4);
        record.insert(record.end(), r.old.begin(), r.old.end());
        record.insert(record.end(), r.now.begin(), r.now.end());
        PutLE(record, JournalChecksum(record), 4);
        j.insert(j.end(), record.begin(), record.end());
    }
    return j;
}

// Every journal below is refused with a message naming it; the archive and
// the journal stay as they are, and no line claims a rollback.
TEST_F(ArchiveOnDisk, AJournalThatCannotBeTrustedIsRefusedAndKept) {
    Prepare(false);
    // The archive as a killed run leaves it: its first 16 bytes changed.
    const Bytes before = original_;
    Bytes now = before;
    now[12] ^= 0x01;
    const auto slice = [](const Bytes& b, std::size_t from, std::size_t n) {
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    const Range head{0, slice(before, 0, 16), slice(now, 0, 16)};
    const std::uint64_t length = before.size();
    const Bytes good = MakeJournal(length, length, {head});

    struct Case {
        std::string what;
        Bytes journal;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"garbage", Pattern(300, 3)},
        {"old length 0", MakeJournal(0, length, {})},
        {"old length 2^31", MakeJournal(1ull << 31, length, {head})},
        {"old length 2^40", MakeJournal(1ull << 40, length, {head})},
        {"first range not at 0",
         MakeJournal(length, length, {{16, slice(before, 16, 16), slice(now, 16, 16)}})},
        {"first range not an archive's start",
         MakeJournal(length, length, {{0, Bytes(16, 0x41), slice(now, 0, 16)}})},
        {"ranges overlapping",
         MakeJournal(length, length, {head, {8, slice(before, 8, 16), slice(now, 8, 16)}})},
        {"range past the old length",
         MakeJournal(64, length, {{0, slice(before, 0, 80), slice(now, 0, 80)}})},
        {"longer than it says",
         [&] {
             Bytes j = good;
             j.push_back(0);
             return j;
         }()},
    };
    for (std::size_t cut : {std::size_t{10}, std::size_t{19}, std::size_t{43}, good.size() - 1})
        cases.push_back({"cut to " + std::to_string(cut), slice(good, 0, cut)});
    for (std::size_t at = 0; at < good.size(); ++at) {
        Bytes j = good;
        j[at] ^= 0x20;
        cases.push_back({"byte " + std::to_string(at) + " flipped", j});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Arc(), now);
        WriteBytes(JournalOf(Arc()), c.journal);
        Harness h;
        EXPECT_FALSE(h.zariz.Open(Arc()));
        EXPECT_TRUE(HasText(h.log, "Can't read the undo journal")) << "no word of the journal";
        EXPECT_FALSE(HasText(h.log, "restored"));
        EXPECT_EQ(ReadBytes(Arc()), now);
        EXPECT_EQ(ReadBytes(JournalOf(Arc())), c.journal);
    }
    // The same journal undamaged rolls the change back: the cases above
    // fail for their one fault.
    WriteBytes(Arc(), now);
    WriteBytes(JournalOf(Arc()), good);
    Harness h;
    EXPECT_TRUE(h.zariz.Open(Arc()));
    h.zariz.Close();
    EXPECT_EQ(ReadBytes(Arc()), before);
    EXPECT_FALSE(Exists(JournalOf(Arc())));
}

}  // namespace
}  // namespace archive::test
