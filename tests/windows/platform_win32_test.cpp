// The Windows half of the platform layer, run under Wine or on Windows:
// the places where Windows differs from POSIX (rename over an existing file,
// 64-bit offsets, the temporary-file API, the backslash as the only
// separator, UTF-8 texts through the wide-character API), and telling Wine
// from Windows.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileA; ours is platform::ReplaceFile.
#undef ReplaceFile

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/win32/utf16.h"

namespace {

class TempFolder {
public:
    TempFolder() {
        std::string base;
        EXPECT_TRUE(platform::TempDirectory(base));
        std::string unique;
        EXPECT_TRUE(platform::CreateUniqueFile(base, "fpt", unique));
        DeleteFileA(unique.c_str());
        path_ = unique + ".d";
        EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr));
    }
    ~TempFolder() {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((path_ + "\\" + found.cFileName).c_str());
            } while (FindNextFileA(h, &found));
            FindClose(h);
        }
        RemoveDirectoryA(path_.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
    platform::File f = platform::File::Open(path, platform::Mode::Create);
    ASSERT_TRUE(f.IsOpen()) << path;
    ASSERT_TRUE(f.Write(text.data(), text.size()));
    ASSERT_TRUE(f.Close());
}

std::string ReadText(const std::string& path) {
    platform::File f = platform::File::Open(path, platform::Mode::Read);
    if (!f) return "<missing>";
    std::string text(static_cast<std::size_t>(f.Length()), '\0');
    text.resize(f.Read(text.data(), text.size()));
    return text;
}

// Wine keeps its settings under this registry key; Windows has none. The
// installer's choice of interpreter rests on IsWine.
TEST(Win32Platform, WineIsDetectedWhereItRuns) {
    HKEY key = nullptr;
    const bool wineKey =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    EXPECT_EQ(platform::IsWine(), wineKey);
}

TEST(Win32Platform, ReplaceFileMovesOverExistingOrAbsentTarget) {
    for (bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "target exists" : "no target");
        TempFolder dir;
        WriteText(dir / "new.viv", "fresh");
        if (targetExists) WriteText(dir / "old.viv", "stale and longer");
        EXPECT_TRUE(platform::ReplaceFile(dir / "new.viv", dir / "old.viv"));
        EXPECT_EQ(ReadText(dir / "old.viv"), "fresh");
        EXPECT_FALSE(platform::CanOpenForReading(dir / "new.viv"));
    }
}

TEST(Win32Platform, FailedReplaceOrRemoveLeavesFilesAlone) {
    TempFolder dir;
    WriteText(dir / "keep.viv", "kept");
    EXPECT_FALSE(platform::ReplaceFile(dir / "missing.viv", dir / "keep.viv"));
    EXPECT_EQ(ReadText(dir / "keep.viv"), "kept");
    EXPECT_FALSE(platform::RemoveFile(dir / "missing.viv"));

    // An open file cannot be replaced or deleted on Windows; the layer must
    // say so rather than pretend.
    platform::File held = platform::File::Open(dir / "keep.viv", platform::Mode::Read);
    ASSERT_TRUE(held.IsOpen());
    WriteText(dir / "other.viv", "other");
    EXPECT_FALSE(platform::ReplaceFile(dir / "other.viv", dir / "keep.viv"));
    held.Close();
    EXPECT_EQ(ReadText(dir / "keep.viv"), "kept");
    EXPECT_TRUE(platform::RemoveFile(dir / "keep.viv"));
    EXPECT_FALSE(platform::CanOpenForReading(dir / "keep.viv"));
}

TEST(Win32Platform, OffsetsBeyondTwoGibibytes) {
    // A 32-bit long would wrap here; the layer must use 64-bit seeks.
    TempFolder dir;
    WriteText(dir / "small.big", "BIGF");
    platform::File f = platform::File::Open(dir / "small.big", platform::Mode::Read);
    ASSERT_TRUE(f.IsOpen());
    const std::int64_t beyond = std::int64_t{3} << 30;
    ASSERT_TRUE(f.Seek(beyond));
    EXPECT_EQ(f.Tell(), beyond);
    EXPECT_EQ(f.Length(), 4);
    EXPECT_EQ(f.Tell(), beyond) << "Length() must leave the position alone";
}

TEST(Win32Platform, TemporaryFilesComeFromTheSystem) {
    std::string dir;
    ASSERT_TRUE(platform::TempDirectory(dir));
    ASSERT_FALSE(dir.empty());
    EXPECT_LE(dir.size(), 259u);
    EXPECT_EQ(dir.back(), '\\') << "kept as GetTempPathA reports it";

    std::string first, second;
    ASSERT_TRUE(platform::CreateUniqueFile(dir, "big", first));
    ASSERT_TRUE(platform::CreateUniqueFile(dir, "big", second));
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(name.rfind(dir + "big", 0), 0u) << name;
        EXPECT_EQ(ReadText(name), "") << "created new and empty";
        EXPECT_TRUE(platform::RemoveFile(name));
    }
    std::string none;
    EXPECT_FALSE(platform::CreateUniqueFile(dir + "no such folder", "big", none));
}

TEST(Win32Platform, OnlyTheBackslashSeparatesAndNamesStayAsGiven) {
    EXPECT_TRUE(platform::IsSeparator('\\'));
    EXPECT_FALSE(platform::IsSeparator('/'));
    EXPECT_FALSE(platform::IsSeparator(':'));
    EXPECT_EQ(platform::NativePath("fe\\portapt.viv"), "fe\\portapt.viv");
    EXPECT_EQ(platform::NativePath("a/b"), "a/b");
}

// The one pair of converters every Windows caller uses: Czech letters that
// the ANSI code page 1252 lacks, and a character beyond 16 bits.
TEST(Win32Platform, TextsPassBetweenUtf8AndUtf16Whole) {
    using platform::win32::Utf8;
    using platform::win32::Wide;
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"H:\\Hr\xC3\xA1\xC4\x8Di", L"H:\\Hr\u00E1\u010Di"},
        {"D\xC4\x9Bkujeme", L"D\u011Bkujeme"},
        {"\xF0\x9F\x8F\x92", L"\xD83C\xDFD2"},  // a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Win32Platform, CreateTruncatesAndUpdateKeepsTheRest) {
    TempFolder dir;
    const std::string path = dir / "a.viv";
    WriteText(path, "0123456789");
    {
        platform::File f = platform::File::Open(path, platform::Mode::Update);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Seek(2));
        ASSERT_TRUE(f.Write("ab", 2));
        ASSERT_TRUE(f.Close());
    }
    EXPECT_EQ(ReadText(path), "01ab456789");
    WriteText(path, "x");
    EXPECT_EQ(ReadText(path), "x");
    EXPECT_FALSE(platform::File::Open(dir / "none.viv", platform::Mode::Update).IsOpen());
    // Binary mode: a CR LF written is a CR LF read back, no translation.
    WriteText(path,
              "a\r\nb\n\x1a"
              "c");
    EXPECT_EQ(ReadText(path), std::string("a\r\nb\n\x1a"
                                          "c"));
}

}  // namespace

namespace {

TEST(Win32Platform, ReadAtLeavesTheStreamWhereItWas) {
    // The C library keeps read-ahead in its buffer and the position in the
    // system's file pointer; a positional read must disturb neither.
    TempFolder dir;
    std::string content;
    for (int i = 0; i < 20000; ++i) content += static_cast<char>('A' + i % 23);
    WriteText(dir / "data.big", content);
    for (platform::Mode mode : {platform::Mode::Read, platform::Mode::Update}) {
        platform::File f = platform::File::Open(dir / "data.big", mode);
        ASSERT_TRUE(f.IsOpen());
        char head[10];
        ASSERT_EQ(f.Read(head, sizeof head), sizeof head);
        char distant[6];
        ASSERT_EQ(f.ReadAt(15000, distant, sizeof distant), sizeof distant);
        EXPECT_EQ(std::string(distant, 6), content.substr(15000, 6));
        EXPECT_EQ(f.Tell(), 10);
        char next[10];
        ASSERT_EQ(f.Read(next, sizeof next), sizeof next);
        EXPECT_EQ(std::string(next, 10), content.substr(10, 10));
        char tail[8];
        EXPECT_EQ(f.ReadAt(19996, tail, sizeof tail), 4u) << "short read at the end";
    }
}

}  // namespace
