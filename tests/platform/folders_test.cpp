// Folders and whole files by UTF-8 path: sizes and kinds, making and
// removing folders, listing, joining names, whole contents, the probes of
// write access, free space and the execute mark.
#include <string>
#include <vector>

#include "tests/platform/scratch.h"

namespace platform_test {
namespace {

using platform::FolderEntry;

const std::string kCzech = "Hr\xC3\xA1\xC4\x8Di";  // "Hráči": not in the ANSI code page

// What each kind of name is to FileSize and FolderExists.
TEST(PlatformFolder, SizesAndKindsOfNames) {
    ScratchFolder dir;
    Put(dir / "three", "abc");
    Put(dir / "empty", "");
    Put(dir / kCzech, "12345");
    ASSERT_TRUE(platform::MakeFolder(dir / "sub"));
    const struct {
        std::string path;
        std::optional<std::uint64_t> size;
        bool folder;
    } cases[] = {
        {dir / "three", 3, false},
        {dir / "empty", 0, false},
        {dir / kCzech, 5, false},
        {dir / "sub", std::nullopt, true},
        {dir.path(), std::nullopt, true},
        {dir / "missing", std::nullopt, false},
        {dir / "three\\below", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FileSize(c.path), c.size) << c.path;
        EXPECT_EQ(platform::FolderExists(c.path), c.folder) << c.path;
    }
}

// MakeFolder is true when the folder is there afterwards; RemoveEmptyFolder
// removes only an empty folder.
TEST(PlatformFolder, MakeAndRemoveFolders) {
    const struct {
        const char* what;
        std::string name;
        bool made;
        bool removed;  // by RemoveEmptyFolder afterwards
    } cases[] = {
        {"new", "new", true, true},
        {"UTF-8", kCzech, true, true},
        {"there before", "old", true, true},
        {"not empty", "full", true, false},
        {"parent missing", "none\\new", false, false},
        {"a file's name", "file", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / c.name;
        if (c.name == "old" || c.name == "full") {
            ASSERT_TRUE(platform::MakeFolder(path));
        }
        if (c.name == "full") Put(Join(path, "x"), "x");
        if (c.name == "file") Put(path, "x");
        EXPECT_EQ(platform::MakeFolder(path), c.made);
        EXPECT_EQ(platform::FolderExists(path), c.made);
        EXPECT_EQ(platform::RemoveEmptyFolder(path), c.removed);
        EXPECT_EQ(platform::FolderExists(path), c.made && !c.removed);
        if (c.name == "file") {
            EXPECT_EQ(Get(path), "x");
        }
    }
}

// A folder's entries without "." and "..", files told from folders; nothing
// for a name that is no folder.
TEST(PlatformFolder, ListingTellsFilesFromFolders) {
    ScratchFolder dir;
    ASSERT_TRUE(platform::MakeFolder(dir / "full"));
    Put(dir / "full\\a.big", "x");
    Put(dir / ("full\\" + kCzech), "");
    ASSERT_TRUE(platform::MakeFolder(dir / "full\\sub"));
    ASSERT_TRUE(platform::MakeFolder(dir / "empty"));
    Put(dir / "file", "x");
    using Listing = std::vector<std::pair<std::string, bool>>;
    const struct {
        std::string folder;
        std::optional<Listing> entries;  // sorted
    } cases[] = {
        {dir / "full", Listing{{kCzech, true}, {"a.big", true}, {"sub", false}}},
        {dir / "empty", Listing{}},
        {dir / "missing", std::nullopt},
        {dir / "file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto entries = platform::ListFolder(c.folder);
        ASSERT_EQ(entries.has_value(), c.entries.has_value());
        if (!entries) continue;
        Listing got;
        for (const FolderEntry& e : *entries) got.emplace_back(e.name, e.isFile);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, *c.entries);
    }
}

// One separator between folder and name, the system's own.
TEST(PlatformFolder, JoinPathAndFullPath) {
    const struct {
        const char* folder;
        const char* name;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"a", "b", "a/b", "a\\b"},
        {"a\\", "b", "a/b", "a\\b"},
        {"a/", "b", "a/b", "a/b"},
        {"", "b", "b", "b"},
        {"a\\b", "c\\d", "a/b/c/d", "a\\b\\c\\d"},
        {"C:", "x", "C:/x", "C:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::JoinPath(c.folder, c.name), kPosix ? c.posix : c.windows)
            << c.folder << " + " << c.name;
    }

    const std::string here = platform::CurrentDirectory();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(platform::FullPath("x.big"), platform::JoinPath(here, "x.big"));
    ScratchFolder dir;
    const std::string absolute = platform::NativePath(dir / "x.big");
    EXPECT_EQ(platform::FullPath(absolute), absolute);
}

// The whole content, byte for byte (no text mode, no limit of one buffer);
// false for what is no readable file.
TEST(PlatformFolder, ReadWholeFileReadsEveryByte) {
    ScratchFolder dir;
    std::string large;
    for (int i = 0; i < 200000; ++i) large += static_cast<char>(i * 7);
    const struct {
        const char* what;
        std::string name;
        std::optional<std::string> content;  // nothing: not created, read fails
    } cases[] = {
        {"empty", "empty", std::string()},
        {"binary", "bin", std::string("a\r\nb\n\x1a\0c", 8)},
        {"larger than a buffer", "large", large},
        {"UTF-8 name", kCzech, std::string("x")},
        {"missing", "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content) Put(dir / c.name, *c.content);
        std::string got = "left over";
        EXPECT_EQ(platform::ReadWholeFile(dir / c.name, got), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(got, *c.content);
        }
    }
    std::string got;
    EXPECT_FALSE(platform::ReadWholeFile(dir.path(), got)) << "a folder";
}

// The probes answer without changing anything: no file of theirs stays in
// the folder, and the probed file keeps its content.
TEST(PlatformFolder, WriteProbesChangeNothing) {
    ScratchFolder dir;
    ASSERT_TRUE(platform::MakeFolder(dir / "open"));
    Put(dir / "file", "content");
    Put(dir / "locked", "content");
    const bool root = kPosix && platform::IsElevated();
    const struct {
        std::string folder;
        platform::FolderWrite result;
    } folders[] = {
        {dir / "open", platform::FolderWrite::Writable},
        {dir / "missing", platform::FolderWrite::Missing},
        {dir / "file", platform::FolderWrite::Missing},
    };
    for (const auto& c : folders) {
        EXPECT_EQ(platform::ProbeFolderWrite(c.folder), c.result) << c.folder;
    }
    EXPECT_TRUE(Names(dir / "open").empty());

    // The read-only mark: every write bit off on POSIX, the attribute on
    // Windows. Root may write such a file all the same.
    namespace fs = std::filesystem;
    fs::permissions(Fs(dir / "locked"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const struct {
        std::string file;
        platform::FileWrite result;
    } files[] = {
        {dir / "file", platform::FileWrite::Writable},
        {dir / "locked", root ? platform::FileWrite::Writable : platform::FileWrite::ReadOnly},
        {dir / "missing", platform::FileWrite::Failed},
    };
    for (const auto& c : files) EXPECT_EQ(platform::ProbeFileWrite(c.file), c.result) << c.file;
    EXPECT_EQ(Get(dir / "file"), "content");
    EXPECT_EQ(Get(dir / "locked"), "content");
    fs::permissions(Fs(dir / "locked"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"file", "locked", "open"}));
}

TEST(PlatformFolder, FreeSpaceAndTheExecuteMark) {
    ScratchFolder dir;
    const auto free = platform::FreeSpace(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(platform::FreeSpace(dir / "missing"), std::nullopt);

    Put(dir / "tool", "#!/bin/sh\n");
    namespace fs = std::filesystem;
    fs::permissions(Fs(dir / "tool"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(platform::MarkExecutable(dir / "tool"));
    if (kPosix) {
        // Execute for whoever may read it, and no one else.
        const fs::perms perms = fs::status(Fs(dir / "tool")).permissions();
        EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec);
        EXPECT_FALSE(platform::MarkExecutable(dir / "missing"));
    }
}

}  // namespace
}  // namespace platform_test
