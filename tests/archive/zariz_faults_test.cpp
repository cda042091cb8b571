// Failures and kills at every step of a change. Each write, flush, sync,
// open, rename and remove made while an archive is changed and closed fails
// in turn; then the process is killed at each step that changes a file (a
// write then reaches the file only half). Whatever happens, the archive on
// disk opens and every entry holds its old or its new bytes, nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"
#include "tools/impbig/list_file.h"

namespace archive::test {
namespace {

using Content = std::vector<std::pair<std::string, Bytes>>;

// Unsorted, so that compaction changes the order.
Bytes Plain() {
    return BuildArchive({{"0127.fsh", 1632, 65664},
                         {"0127.const", 320, 32},
                         {"0127.ebo", 352, 1272},
                         {"0127.apt", 96, 212}},
                        67296);
}

// The table ends at 52. With data.bin it ends at 69, aligned 80, and first
// fit finds the gap from 71 to 100: the new data goes below that end and the
// header rewrite moves it out again, after 8943.ebo.
Bytes GapTheGrownHeaderCovers() {
    return BuildArchive({{"dir\\sub", 100, 300}, {"8943.ebo", 64, 7}}, 400);
}

struct Scenario {
    const char* what;
    bool packed;
    std::function<void(ZARiz&, const std::string& dir)> change;
    Bytes (*archive)() = Plain;
};

std::string In(const std::string& dir, const char* name) { return dir + kSeparator + name; }

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"new entry, moving data out of the header's way", false,
         [](ZARiz& z, const std::string& d) { z.Import("15610.big", In(d, "new.bin"), false); }},
        {"replacement into a gap", false,
         [](ZARiz& z, const std::string& d) { z.Import("0127.const", In(d, "new.bin"), false); }},
        {"replacement appended at the end", false,
         [](ZARiz& z, const std::string& d) { z.Import("0127.ebo", In(d, "big.bin"), false); }},
        {"replacement of the last entry in place, growing the file", false,
         [](ZARiz& z, const std::string& d) { z.Import("0127.fsh", In(d, "big.bin"), false); }},
        {"list-file import of three lines", false,
         [](ZARiz& z, const std::string& d) {
             // Not tmpfile(): run hundreds of times beside other tests, the
             // Windows runtime's version now and then returns no file.
             std::FILE* sink = std::fopen(kNullDevice, "w");
             ASSERT_NE(sink, nullptr);
             impbig::RunListFile(z, In(d, "list.txt"), impbig::ListOperation::Import, sink);
             std::fclose(sink);
         }},
        {"compressed new entry then compaction", false,
         [](ZARiz& z, const std::string& d) {
             z.Import("15610.big", In(d, "new.bin"), true);
             z.Rebuild();
         }},
        {"packed: new entry and re-pack", true,
         [](ZARiz& z, const std::string& d) { z.Import("15610.big", In(d, "new.bin"), false); }},
        {"packed: replacement, compaction and re-pack", true,
         [](ZARiz& z, const std::string& d) {
             z.Import("0127.const", In(d, "new.bin"), false);
             z.Rebuild();
         }},
        {"compressed new entry into a gap the grown header covers, moved out", false,
         [](ZARiz& z, const std::string& d) { z.Import("data.bin", In(d, "eight.bin"), true); },
         GapTheGrownHeaderCovers},
    };
    return scenarios;
}

class FaultHookGuard {
public:
    explicit FaultHookGuard(platform::FaultHook hook) { platform::SetFaultHook(std::move(hook)); }
    ~FaultHookGuard() { platform::SetFaultHook({}); }
};

void Prepare(const ScratchDir& dir, const Scenario& s) {
    for (const std::string& name : ListDir(dir.path())) RemovePath(dir / name);
    Bytes bytes = s.archive();
    if (s.packed) {
        ASSERT_TRUE(refpack::RefPackCompress(bytes));
    }
    WriteBytes(dir / "arc.viv", bytes);
    WriteBytes(dir / "new.bin", Pattern(100, 77));
    WriteBytes(dir / "big.bin", Pattern(70000, 78));
    WriteBytes(dir / "eight.bin", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    const std::string list = "15610.big \"" + (dir / "new.bin") + "\"\r\n0127.ebo \"" +
                             (dir / "big.bin") + "\"\r\n0127.apt \"" + (dir / "new.bin") +
                             "\" /c\r\n";
    WriteBytes(dir / "list.txt", Bytes(list.begin(), list.end()));
}

std::optional<Bytes> Find(const Content& c, const std::string& name) {
    for (const auto& [n, bytes] : c) {
        if (n == name) return bytes;
    }
    return std::nullopt;
}

// Every entry of `now` holds its bytes of `before` or of `after`; an entry
// of `before` is never lost.
void ExpectOldOrNew(const Content& before, const Content& after, const Content& now) {
    for (const auto& [name, bytes] : now) {
        EXPECT_TRUE(bytes == Find(before, name) || bytes == Find(after, name))
            << name << " holds other bytes";
    }
    for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(Find(now, name).has_value()) << "lost " << name;
    }
    EXPECT_LE(now.size(), after.size());
}

class ZARizFaults : public ::testing::Test {
protected:
    // The scenario's archive before the change, read before any call is
    // counted.
    void ReadBefore(const Scenario& s) {
        Prepare(dir_, s);
        ASSERT_TRUE(ReadArchive(dir_ / "arc.viv", out_.path(), before_));
    }
    // The content after the change ran without a fault, and the number of
    // `kind` calls it made.
    Content CleanRun(const Scenario& s, const std::function<int()>& calls) {
        Prepare(dir_, s);
        {
            Harness h;
            EXPECT_TRUE(h.zariz.Open(dir_ / "arc.viv"));
            s.change(h.zariz, dir_.path());
            EXPECT_TRUE(h.zariz.Close());
        }
        count_ = calls();
        Content after;
        EXPECT_TRUE(ReadArchive(dir_ / "arc.viv", out_.path(), after));
        EXPECT_NE(after, before_);
        return after;
    }
    // The next open completes what a failed or killed run left half made
    // and removes its log. A packed archive's working copy that holds
    // changes a killed run could not pack stays: they exist nowhere else.
    void ExpectReadable(const Content& after) {
        Content now;
        ASSERT_TRUE(ReadArchive(dir_ / "arc.viv", out_.path(), now)) << "archive unreadable";
        ExpectOldOrNew(before_, after, now);
        for (const std::string& name : ListDir(dir_.path())) {
            const bool copy = name == "~arc.viv" || name == "~arc00.viv";
            EXPECT_FALSE(name[0] == '~' && !copy) << "working file left after an open: " << name;
        }
    }

    ScratchDir dir_, out_;
    Content before_;
    int count_ = 0;
};

TEST_F(ZARizFaults, EveryFailingCallLeavesOldOrNewContent) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        ReadBefore(s);
        int calls = 0;
        Content after;
        {
            FaultHookGuard counting([&](platform::Op, std::string_view) { return ++calls, false; });
            after = CleanRun(s, [&] { return calls; });
        }
        ASSERT_GT(count_, 0);
        for (int failAt = 1; failAt <= count_; ++failAt) {
            SCOPED_TRACE(failAt);
            Prepare(dir_, s);
            {
                Harness h;
                calls = 0;
                FaultHookGuard guard(
                    [&](platform::Op, std::string_view) { return ++calls == failAt; });
                if (h.zariz.Open(dir_ / "arc.viv")) {
                    s.change(h.zariz, dir_.path());
                    h.zariz.Close();
                }
            }
            ExpectReadable(after);
        }
    }
}

TEST_F(ZARizFaults, EveryKillPointLeavesOldOrNewContent) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        ReadBefore(s);
        platform::SetKillPoint(0);
        const Content after = CleanRun(s, [] { return static_cast<int>(platform::StepsTaken()); });
        ASSERT_GT(count_, 0);
        for (int killAt = 1; killAt <= count_; ++killAt) {
            SCOPED_TRACE(killAt);
            Prepare(dir_, s);
            platform::SetKillPoint(killAt);
            {
                // What runs after the kill point reaches no file: the
                // process is dead to the file system.
                Harness h;
                if (h.zariz.Open(dir_ / "arc.viv")) {
                    s.change(h.zariz, dir_.path());
                    h.zariz.Close();
                }
            }
            EXPECT_TRUE(platform::Killed());
            platform::SetKillPoint(0);
            ExpectReadable(after);
        }
    }
}

}  // namespace
}  // namespace archive::test
