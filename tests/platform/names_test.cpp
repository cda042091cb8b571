// Names: renames that never replace and renames that always do, removal,
// the safe replacing write, and what a name leads to (links, spellings,
// devices, separators).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/platform/scratch.h"

namespace platform_test {
namespace {

using V = std::vector<std::string>;

// The span points into the text's own bytes and copies nothing, so the text has to outlive it. The
// callers pass string literals, which last for the whole program.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RenameNew moves only to a free name, whatever is in the way (a file, a
// link to nowhere); ReplaceFile moves over anything. Both fail without
// change when the source is missing. ANSI names and UTF-8 names (the
// wide-character calls on Windows).
TEST(PlatformNames, RenameNewNeverReplacesAndReplaceFileAlwaysDoes) {
    // What stands at the destination before the call. A link whose target is missing is its own
    // case because a check that follows links would take that name for free.
    enum class Target { Absent, File, DanglingLink };
    const struct {
        const char* what;
        bool replace;  // ReplaceFile, else RenameNew
        bool source;
        Target target;
        bool ok;
    } cases[] = {
        {"new name to a free name", false, true, Target::Absent, true},
        {"new name over a file", false, true, Target::File, false},
        {"new name over a link to nowhere", false, true, Target::DanglingLink, false},
        {"new name without a source", false, false, Target::Absent, false},
        {"replace to a free name", true, true, Target::Absent, true},
        {"replace over a file", true, true, Target::File, true},
        {"replace without a source", true, false, Target::File, false},
    };
    for (const bool utf8 : {false, true}) {
        for (const auto& c : cases) {
            // The tests create symbolic links on POSIX only, so elsewhere this row would have
            // nothing in the way.
            if (c.target == Target::DanglingLink && !kPosix) continue;
            SCOPED_TRACE(testing::Message() << c.what << (utf8 ? ", UTF-8" : ""));
            ScratchFolder dir;
            // In the UTF-8 pass the folder and both file names hold letters outside ASCII. In the
            // other pass the folder is the scratch folder itself, so MakeFolder below must also
            // succeed for a folder that already exists.
            const std::string folder = utf8 ? dir / "Hr\xC3\xA1\xC4\x8Di" : dir.path();
            ASSERT_TRUE(platform::MakeFolder(folder));
            const std::string fromName = utf8 ? "nov\xC3\xBD" : "new",
                              toName = utf8 ? "star\xC3\xBD" : "old";
            const std::string from = Join(folder, fromName), to = Join(folder, toName);
            // The two contents differ in length on purpose: writing "fresh" over the start of
            // "stale and longer" without cutting the rest would leave "fresh and longer", which
            // the check of the content would catch.
            if (c.source) Put(from, "fresh");
            if (c.target == Target::File) Put(to, "stale and longer");
            if (c.target == Target::DanglingLink)
                std::filesystem::create_symlink(Fs(Join(folder, "nowhere")), Fs(to));
            // The UTF-8 form is a function of its own for ReplaceFile but a flag for RenameNew.
            bool ok = false;
            if (c.replace)
                ok = utf8 ? platform::ReplaceFileUtf8(from, to) : platform::ReplaceFile(from, to);
            else
                ok = platform::RenameNew(from, to, utf8);
            EXPECT_EQ(ok, c.ok);
            // This branches on what the call reported, not on what the row expects, so the files
            // are checked against the reported outcome even when the expectation above has failed.
            if (ok) {
                EXPECT_EQ(Get(to), "fresh");
                EXPECT_EQ(Get(from), std::nullopt);
            } else {
                // After a refusal the source is as it was: still "fresh" where the row made one,
                // still missing where it did not.
                EXPECT_EQ(Get(from), c.source ? std::optional<std::string>("fresh") : std::nullopt);
                if (c.target == Target::File) {
                    EXPECT_EQ(Get(to), "stale and longer");
                }
                if (c.target == Target::DanglingLink) {
                    EXPECT_TRUE(std::filesystem::is_symlink(Fs(to)));
                    // Reading through the link would find nothing, so the listing is checked
                    // instead. It is sorted, and the source name sorts before the target name in
                    // both passes ("new" before "old"). A third entry, "nowhere", would mean the
                    // move had gone through the link.
                    EXPECT_EQ(Names(folder), (V{fromName, toName}));
                }
            }
        }
    }
}

// Removal takes a file's name and nothing else.
TEST(PlatformNames, RemoveFileRemovesAFileOnly) {
    const struct {
        const char* what;
        // At most one of the two is set; with neither, the name stays missing.
        bool file, folder;
        bool ok;
    } cases[] = {
        {"a file", true, false, true},
        {"a missing name", false, false, false},
        {"a folder", false, true, false},
    };
    for (const bool utf8 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (utf8 ? ", UTF-8" : ""));
            ScratchFolder dir;
            const std::string path = dir / (utf8 ? "\xC4\x8D" : "x");
            if (c.file) Put(path, "x");
            if (c.folder) {
                ASSERT_TRUE(platform::MakeFolder(path));
            }
            EXPECT_EQ(utf8 ? platform::RemoveFileUtf8(path) : platform::RemoveFile(path), c.ok);
            // A removed file and a name that was missing from the start both leave the folder
            // empty; only the refused folder remains, as one entry.
            EXPECT_EQ(Names(dir.path()).size(), c.folder ? 1u : 0u);
            EXPECT_EQ(platform::FolderExists(path), c.folder);
        }
    }
}

// The safe write ends with the new content or the old one, and never
// leaves its new file behind: committed, abandoned, or with every new name
// taken already. (Failures of single steps: tests/engine_support.)
TEST(PlatformNames, AReplacingWriteLeavesTheNewContentOrTheOld) {
    const struct {
        const char* what;
        bool targetExists;
        int leftovers;  // NAME.part, NAME.2.part ... taken before
        bool commit;
        // Compared only in the rows that commit; an abandoned writer is never asked for its
        // result.
        platform::SafeWrite result;
        std::optional<std::string> content;
    } cases[] = {
        {"new target", false, 0, true, platform::SafeWrite::Written, "new"},
        {"over a target", true, 0, true, platform::SafeWrite::Written, "new"},
        {"beside leftovers", true, 5, true, platform::SafeWrite::Written, "new"},
        {"abandoned", true, 0, false, platform::SafeWrite::Written, "old"},
        {"abandoned, no target", false, 0, false, platform::SafeWrite::Written, std::nullopt},
        {"every new name taken", true, 99, true, platform::SafeWrite::CannotCreate, "old"},
    };
    for (const bool utf8 : {false, true}) {
        for (const bool sync : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << c.what << (sync ? ", synced" : "") << (utf8 ? ", UTF-8" : ""));
                ScratchFolder dir;
                const std::string target = dir / (utf8 ? "\xC4\x8D.big" : "t.big");
                if (c.targetExists) Put(target, "old");
                // The first name has no number: for t.big, n = 1 gives t.big.part and n = 2 gives
                // t.big.2.part. Five leftovers therefore end at t.big.5.part, and 99 use up every
                // name the writer may try.
                for (int n = 1; n <= c.leftovers; ++n) {
                    std::string part = target;
                    if (n > 1) part.append(".").append(std::to_string(n));
                    Put(part.append(".part"), "someone else's");
                }
                // Taken once the old target and the leftovers are in place. Comparing whole
                // listings at the end shows both that other files' names survived and that no new
                // one was left behind.
                const V leftovers = Names(dir.path());
                // The writer leaves its scope without a Commit, so its destructor has to drop the
                // new file before the checks below look at the folder.
                if (!c.commit) {
                    platform::ReplacingWriter writer(target, sync, utf8);
                    ASSERT_TRUE(writer.IsOpen());
                    EXPECT_TRUE(writer.Write(Bytes("new")));
                } else if (c.leftovers < 99) {
                    EXPECT_EQ(platform::WriteFileReplacing(target, Bytes("new"), sync, utf8),
                              c.result);
                } else {
                    // The writer is driven by hand here because WriteFileReplacing gives only the
                    // final result. A writer that could not open still names the first path it
                    // tried, refuses to write, and reports the reason from Commit.
                    platform::ReplacingWriter writer(target, sync, utf8);
                    EXPECT_FALSE(writer.IsOpen());
                    EXPECT_EQ(writer.PartPath(), target + ".part");
                    EXPECT_FALSE(writer.Write(Bytes("new")));
                    EXPECT_EQ(writer.Commit(), c.result);
                }
                EXPECT_EQ(Get(target), c.content);
                V expected = leftovers;
                // Only a commit to a target that did not exist adds a name; an existing target is
                // already in the listing. The list is sorted again because Names returns its
                // entries sorted.
                if (c.commit && c.result == platform::SafeWrite::Written && !c.targetExists) {
                    expected.push_back(utf8 ? "\xC4\x8D.big" : "t.big");
                    std::sort(expected.begin(), expected.end());
                }
                EXPECT_EQ(Names(dir.path()), expected);
            }
        }
    }
}

// FinalPath goes through a link at the last part of the name to the file
// itself, as an absolute path; any other name comes back as given.
TEST(PlatformNames, FinalPathLeadsThroughLinksOnly) {
    ScratchFolder dir;
    ASSERT_TRUE(platform::MakeFolder(dir / "sub"));
    Put(dir / "sub\\real.big", "x");
    // The canonical path also resolves links in the folders above, such as a temporary directory
    // that is itself reached through a link. The call throws for a missing file, so it has to
    // follow the Put.
    const std::string real = std::filesystem::canonical(Fs(dir / "sub\\real.big")).string();
    const bool links = kPosix;
    if (links) {
        // A relative target counts from the folder that holds the link, not from the current
        // directory, so "rel" leads to the file in sub. "chain" needs two steps, first to "rel"
        // and then to the file, while "dangling" ends at a name that was never created.
        std::filesystem::create_symlink("sub/real.big", Fs(dir / "rel"));
        std::filesystem::create_symlink(real, Fs(dir / "abs"));
        std::filesystem::create_symlink(Fs(dir / "rel"), Fs(dir / "chain"));
        std::filesystem::create_symlink("sub/gone.big", Fs(dir / "dangling"));
    }
    // The row with ".." expects its own spelling back: a path without a link at its end is not
    // tidied up, even where a shorter one leads to the same file.
    const struct {
        std::string path;
        std::string expected;
        bool needsLinks;
    } cases[] = {
        {dir / "sub\\real.big", dir / "sub\\real.big", false},
        {dir / "sub\\..\\sub\\real.big", dir / "sub\\..\\sub\\real.big", false},
        {dir / "missing.big", dir / "missing.big", false},
        {dir / "rel", real, true},
        {dir / "abs", real, true},
        {dir / "chain", real, true},
        {dir / "dangling", dir / "dangling", true},
    };
    for (const auto& c : cases) {
        // Without the links these names are merely missing and would come back as given, not as
        // the real path.
        if (c.needsLinks && !links) continue;
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FinalPath(c.path), c.expected);
        EXPECT_EQ(platform::FinalPath(c.path, true), c.expected);
    }
}

// One file seen through several names: LinkCount counts its hard links,
// SameFile knows it through links and other spellings, and IsDevice tells
// a device from files and folders.
TEST(PlatformNames, LinksSpellingsAndDevices) {
    ScratchFolder dir;
    ASSERT_TRUE(platform::MakeFolder(dir / "sub"));
    Put(dir / "a.big", "same");
    // The same content as a.big in a separate file, so a comparison by content would wrongly call
    // the two the same.
    Put(dir / "twin.big", "same");
    Put(dir / "single.big", "one");
    // This second name brings the count to 2 whichever of the two is asked about. The symbolic
    // link below is a file of its own and adds nothing to it.
    std::filesystem::create_hard_link(Fs(dir / "a.big"), Fs(dir / "hard.big"));
    if (kPosix) std::filesystem::create_symlink(Fs(dir / "a.big"), Fs(dir / "soft.big"));

    for (const std::string& name : {dir / "a.big", dir / "hard.big"}) {
        EXPECT_EQ(platform::LinkCount(name), 2) << name;
        EXPECT_EQ(platform::LinkCount(name, true), 2) << name;
    }
    EXPECT_EQ(platform::LinkCount(dir / "single.big"), 1);
    // Zero tells a missing file from one with a single name, which gives 1.
    EXPECT_EQ(platform::LinkCount(dir / "missing.big"), 0);

    // Used on Windows only, where names ignore case by default; on POSIX the same row tries a
    // forward slash in place of the backslash.
    std::string upper = dir / "A.BIG";
    // Where there are no symbolic links, the soft.big row compares a.big with itself. A missing
    // file is not the same as anything, not even under an identical spelling, so equal strings
    // alone must not give true.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {dir / "a.big", dir / "a.big", true},
        {dir / "a.big", dir / ".\\a.big", true},
        {dir / "a.big", dir / "sub\\..\\a.big", true},
        {dir / "a.big", dir / "hard.big", true},
        {dir / "a.big", kPosix ? dir.path() + "/a.big" : upper, true},
        {dir / "a.big", kPosix ? dir / "soft.big" : dir / "a.big", true},
        {dir / "a.big", dir / "twin.big", false},
        {dir / "a.big", dir / "missing.big", false},
        {dir / "missing.big", dir / "missing.big", false},
    };
    for (const auto& c : cases) {
        // Both orders are asked, since the answer must not depend on which name comes first; this
        // matters most when just one of them is missing.
        EXPECT_EQ(platform::SameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(platform::SameFile(c.b, c.a), c.same) << c.b << " / " << c.a;
    }

    // The null device goes by a different name on each system. A missing name counts as no device
    // rather than as an error.
    const struct {
        std::string path;
        bool device;
    } devices[] = {
        {kPosix ? "/dev/null" : "NUL", true},
        {dir / "a.big", false},
        {dir / "sub", false},
        {dir / "missing.big", false},
    };
    for (const auto& d : devices) EXPECT_EQ(platform::IsDevice(d.path), d.device) << d.path;
}

// The backslash separates folders everywhere, the forward slash on POSIX
// too, where every backslash becomes one at the system call.
TEST(PlatformNames, SeparatorsAndTheSystemsSpelling) {
    const struct {
        char c;
        bool separator;
    } chars[] = {{'\\', true}, {'/', kPosix}, {':', false}, {'.', false}, {'a', false}};
    for (const auto& c : chars) EXPECT_EQ(platform::IsSeparator(c.c), c.separator) << c.c;

    // The second column applies on POSIX only; elsewhere each path must come back unchanged. The
    // two leading backslashes become two slashes and are not merged into one. Letters beyond ASCII
    // pass intact, because no byte of a multi-byte UTF-8 sequence equals a backslash.
    const struct {
        const char* path;
        const char* posix;
    } paths[] = {
        {"", ""},
        {"fe\\portapt.viv", "fe/portapt.viv"},
        {"\\\\server\\share\\a", "//server/share/a"},
        {"a/b\\c", "a/b/c"},
        {"Hr\xC3\xA1\xC4\x8Di\\x", "Hr\xC3\xA1\xC4\x8Di/x"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(platform::NativePath(p.path), kPosix ? p.posix : p.path) << p.path;
}

}  // namespace
}  // namespace platform_test
