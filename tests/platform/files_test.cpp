// Files: what each open mode does to an existing or a missing name, the
// exclusive create that no planted link gets past, positional reads, the
// length, and writes that another handle sees at once.
#include <cstdint>
#include <string>

#include "tests/platform/scratch.h"

namespace platform_test {
namespace {

using platform::File;
using platform::Mode;

// Every mode on an existing file ("old content") and on a missing name,
// through both ways of opening: whether it opens, what writing "new" at the
// start and reading everything back through the handle give, and what the
// file holds afterwards.
TEST(PlatformFile, EachModeOpensCreatesAndTruncatesAsItSays) {
    const struct {
        Mode mode;
        bool exists;
        bool opens;
        bool writes;
        std::string readBack;                // through the handle, from 0, after the write
        std::optional<std::string> content;  // the file afterwards
    } cases[] = {
        {Mode::Read, true, true, false, "old content", "old content"},
        {Mode::Read, false, false, false, "", std::nullopt},
        {Mode::Update, true, true, true, "new content", "new content"},
        {Mode::Update, false, false, false, "", std::nullopt},
        {Mode::Create, true, true, true, "", "new"},  // writing only
        {Mode::Create, false, true, true, "", "new"},
        {Mode::CreateUpdate, true, true, true, "new", "new"},
        {Mode::CreateUpdate, false, true, true, "new", "new"},
        {Mode::CreateNew, true, false, false, "", "old content"},
        {Mode::CreateNew, false, true, true, "new", "new"},
    };
    for (const bool utf8 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(c.mode)
                         << (c.exists ? ", existing" : ", missing") << (utf8 ? ", UTF-8" : ""));
            ScratchFolder dir;
            const std::string path = dir / (utf8 ? "Hr\xC3\xA1\xC4\x8Di.big" : "a.big");
            if (c.exists) Put(path, "old content");
            File f = utf8 ? File::OpenUtf8(path, c.mode) : File::Open(path, c.mode);
            ASSERT_EQ(f.IsOpen(), c.opens);
            if (f) {
                EXPECT_EQ(f.Write("new", 3), c.writes);
                ASSERT_TRUE(f.Seek(0));
                std::string back(64, '\0');
                back.resize(f.Read(back.data(), back.size()));
                EXPECT_EQ(back, c.readBack);
                // msvcrt's fclose reports the refused write again.
                if (c.writes) {
                    EXPECT_TRUE(f.Close());
                }
            }
            EXPECT_EQ(Get(path), c.content);
        }
    }
}

// A name taken by a symbolic link is taken: the exclusive create neither
// writes through the link nor makes its missing target, and the safe
// writer's new file moves on to the next name. Links: POSIX only.
TEST(PlatformFile, CreateNewFollowsNoPlantedLink) {
    if (!kPosix) GTEST_SKIP() << "symbolic links need rights on Windows";
    const struct {
        const char* what;
        bool targetExists;
        bool throughWriter;  // the link sits at the writer's first new name
    } cases[] = {
        {"dangling link", false, false},
        {"link to a file", true, false},
        {"link at NAME.part", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string victim = dir / "victim", name = dir / "a.big";
        if (c.targetExists) Put(victim, "precious");
        const std::string link = c.throughWriter ? name + ".part" : name;
        std::filesystem::create_symlink(Fs(victim), Fs(link));
        if (c.throughWriter) {
            Put(name, "old");
            platform::ReplacingWriter writer(name, false);
            EXPECT_EQ(writer.PartPath(), name + ".2.part");
            ASSERT_TRUE(writer.Write({reinterpret_cast<const std::uint8_t*>("new"), 3}));
            EXPECT_EQ(writer.Commit(), platform::SafeWrite::Written);
            EXPECT_EQ(Get(name), "new");
        } else {
            EXPECT_FALSE(File::Open(link, Mode::CreateNew).IsOpen());
            EXPECT_FALSE(File::OpenUtf8(link, Mode::CreateNew).IsOpen());
        }
        EXPECT_EQ(Get(victim),
                  c.targetExists ? std::optional<std::string>("precious") : std::nullopt);
        EXPECT_TRUE(std::filesystem::is_symlink(Fs(link)));
    }
}

// ReadAt leaves the stream's place alone, also right after a write (the
// one time it flushes first) and after buffered reading; past the end it
// reads what is there.
TEST(PlatformFile, ReadAtLeavesThePositionAndSeesWhatWasJustWritten) {
    const struct {
        const char* what;
        Mode mode;
        std::string before;  // "wX": write X; "rN": read N; "s": Seek(Tell())
        std::int64_t at;
        std::size_t count;
        std::string expected;
        std::int64_t position;  // Tell() after ReadAt
        std::string content;    // after writing "ab" next
    } cases[] = {
        {"after a write", Mode::CreateUpdate, "w0123456789", 2, 4, "2345", 10, "0123456789ab"},
        {"after reading", Mode::Update, "r3", 7, 3, "789", 3, "012ab56789"},
        {"after read, seek, write", Mode::Update, "r2 s wxy", 0, 10, "01xy456789", 4, "01xyab6789"},
        {"across the end", Mode::Update, "r1", 8, 8, "89", 1, "0ab3456789"},
        {"beyond the end", Mode::Update, "", 50, 4, "", 0, "ab23456789"},
        {"negative", Mode::Update, "", -1, 4, "", 0, "ab23456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / "data.big";
        if (c.mode == Mode::Update) Put(path, "0123456789");
        File f = File::Open(path, c.mode);
        ASSERT_TRUE(f.IsOpen());
        std::size_t i = 0;
        while (i < c.before.size()) {
            const std::size_t end = std::min(c.before.find(' ', i), c.before.size());
            const std::string step = c.before.substr(i, end - i);
            i = end + 1;
            if (step[0] == 'w') {
                ASSERT_TRUE(f.Write(step.data() + 1, step.size() - 1));
            } else if (step[0] == 'r') {
                std::string got(static_cast<std::size_t>(std::stoi(step.substr(1))), '\0');
                ASSERT_EQ(f.Read(got.data(), got.size()), got.size());
            } else {
                ASSERT_TRUE(f.Seek(f.Tell()));
            }
        }
        std::string got(c.count, '\0');
        got.resize(f.ReadAt(c.at, got.data(), got.size()));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(f.Tell(), c.position);
        // The C library wants a positioning call between reading and writing.
        ASSERT_TRUE(f.Seek(c.position));
        ASSERT_TRUE(f.Write("ab", 2));
        EXPECT_TRUE(f.Close());
        EXPECT_EQ(Get(path), c.content);
    }
}

// Truncate cuts and extends with zeros, Reserve sets room aside without
// changing the length, and none of them (nor Length) moves the position;
// a handle that only reads cannot change the length.
TEST(PlatformFile, TruncateReserveAndLengthKeepThePosition) {
    const std::string start = "0123456789";
    const struct {
        const char* what;
        Mode mode;
        bool (*op)(File&);
        bool ok;
        std::string content;
    } cases[] = {
        {"cut", Mode::Update, [](File& f) { return f.Truncate(4); }, true, "0123"},
        {"cut to nothing", Mode::Update, [](File& f) { return f.Truncate(0); }, true, ""},
        {"extend", Mode::Update, [](File& f) { return f.Truncate(13); }, true,
         start + std::string(3, '\0')},
        {"negative length", Mode::Update, [](File& f) { return f.Truncate(-1); }, false, start},
        {"read-only handle", Mode::Read, [](File& f) { return f.Truncate(4); }, false, start},
        {"reserve", Mode::Update, [](File& f) { return f.Reserve(std::int64_t{1} << 20); }, true,
         start},
        {"reserve nothing", Mode::Update, [](File& f) { return f.Reserve(0); }, true, start},
        {"reserve negative", Mode::Update, [](File& f) { return f.Reserve(-1); }, false, start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / "data.big";
        Put(path, start);
        File f = File::Open(path, c.mode);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Seek(7));
        EXPECT_EQ(c.op(f), c.ok);
        EXPECT_EQ(f.Tell(), 7);
        EXPECT_EQ(f.Length(), static_cast<std::int64_t>(c.content.size()));
        EXPECT_EQ(f.Tell(), 7);
        f.Close();
        EXPECT_EQ(Get(path), c.content);
        EXPECT_EQ(platform::FileSize(path), c.content.size());
    }
}

// Handles that write are unbuffered: what Write accepted is in the file for
// every other reader before any Flush or Close, in every writing mode.
TEST(PlatformFile, AWriteIsInTheFileForOtherHandlesAtOnce) {
    for (const Mode mode : {Mode::Update, Mode::Create, Mode::CreateUpdate, Mode::CreateNew}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ScratchFolder dir;
        const std::string path = dir / "data.big";
        if (mode == Mode::Update) Put(path, "");
        File writer = File::Open(path, mode);
        ASSERT_TRUE(writer.IsOpen());
        ASSERT_TRUE(writer.Write("abc", 3));
        ASSERT_TRUE(writer.WriteZeros(5000));
        File reader = File::Open(path, Mode::Read);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.Length(), 5003);
        char head[4] = {};
        EXPECT_EQ(reader.Read(head, 3), 3u);
        EXPECT_EQ(std::string(head), "abc");
        EXPECT_EQ(Get(path), "abc" + std::string(5000, '\0'));
        // A later write, after the reader's stream has buffered, is seen
        // through a positional read.
        ASSERT_TRUE(writer.Write("z", 1));
        char last = 0;
        EXPECT_EQ(reader.ReadAt(5003, &last, 1), 1u);
        EXPECT_EQ(last, 'z');
    }
}

}  // namespace
}  // namespace platform_test
