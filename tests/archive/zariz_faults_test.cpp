// Fault injection: each write, flush, open, rename and remove made while an
// archive is changed and closed fails in turn. Whatever fails, the archive
// on disk must open and hold its old or its new content; an import loses
// nothing outside the entry it changes.
#include <gtest/gtest.h>

#include <functional>

#include "archive_fixtures.h"
#include "file.h"
#include "refpack.h"

namespace archive::test {
namespace {

using Content = std::vector<std::pair<std::string, Bytes>>;

struct Scenario {
    const char* what;
    bool packed;
    // The entry the change replaces ("" for none) and whether its old bytes
    // are overwritten in place, so that a failure may leave it in between.
    std::string changed;
    bool inPlace;
    std::function<void(ZARiz&, const std::string& dir)> change;
};

class FaultHookGuard {
public:
    explicit FaultHookGuard(platform::FaultHook hook) { platform::SetFaultHook(std::move(hook)); }
    ~FaultHookGuard() { platform::SetFaultHook({}); }
};

void Prepare(const ScratchDir& dir, bool packed, const Bytes& plain) {
    for (const std::string& name : ListDir(dir.path())) RemovePath(dir / name);
    Bytes bytes = plain;
    if (packed) {
        ASSERT_TRUE(RefPackCompress(bytes));
    }
    WriteBytes(dir / "arc.viv", bytes);
    WriteBytes(dir / "new.bin", Pattern(100, 77));
    WriteBytes(dir / "big.bin", Pattern(70000, 78));
}

// Runs the change with the `failAt`-th call failing (0: none); returns how
// many calls the change made.
int RunChange(const ScratchDir& dir, const Scenario& s, int failAt, Harness& h) {
    int calls = 0;
    if (!h.zariz.Open(dir / "arc.viv")) return -1;
    {
        FaultHookGuard guard([&](platform::Op, std::string_view) { return ++calls == failAt; });
        s.change(h.zariz, dir.path());
        h.zariz.Close();
    }
    return calls;
}

Content Sorted(Content c) {
    std::sort(c.begin(), c.end());
    return c;
}

TEST(ZARizFaults, EveryFailingCallLeavesAReadableArchive) {
    const std::vector<Scenario> scenarios = {
        {"new entry, moving data out of the header's way", false, "", false,
         [](ZARiz& z, const std::string& d) { z.Import("15610.big", d + kSeparator + "new.bin", false); }},
        {"replacement into a gap", false, "0127.const", false,
         [](ZARiz& z, const std::string& d) { z.Import("0127.const", d + kSeparator + "new.bin", false); }},
        {"replacement appended at the end", false, "0127.ebo", false,
         [](ZARiz& z, const std::string& d) { z.Import("0127.ebo", d + kSeparator + "big.bin", false); }},
        {"replacement of the last entry, growing the file", false, "0127.fsh", true,
         [](ZARiz& z, const std::string& d) { z.Import("0127.fsh", d + kSeparator + "big.bin", false); }},
        {"compressed new entry then compaction", false, "", false,
         [](ZARiz& z, const std::string& d) {
             z.Import("15610.big", d + kSeparator + "new.bin", true);
             z.Rebuild();
         }},
        {"packed: new entry and re-pack", true, "", false,
         [](ZARiz& z, const std::string& d) { z.Import("15610.big", d + kSeparator + "new.bin", false); }},
        {"packed: replacement, compaction and re-pack", true, "0127.const", false,
         [](ZARiz& z, const std::string& d) {
             z.Import("0127.const", d + kSeparator + "new.bin", false);
             z.Rebuild();
         }},
    };
    // Unsorted, so that compaction changes the order.
    const Bytes plain = BuildArchive({{"0127.fsh", 1632, 65664}, {"0127.const", 320, 32}, {"0127.ebo", 352, 1272},
                                      {"0127.apt", 96, 212}},
                                     67296);
    ScratchDir dir;
    ScratchDir out;
    Content before;
    Prepare(dir, false, plain);
    ASSERT_TRUE(ReadArchive(dir / "arc.viv", out.path(), before));

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        Prepare(dir, s.packed, plain);
        Harness clean;
        const int calls = RunChange(dir, s, 0, clean);
        ASSERT_GT(calls, 0);
        Content after;
        ASSERT_TRUE(ReadArchive(dir / "arc.viv", out.path(), after));
        ASSERT_NE(Sorted(after), Sorted(before));
        for (int failAt = 1; failAt <= calls; ++failAt) {
            SCOPED_TRACE(failAt);
            Prepare(dir, s.packed, plain);
            Harness h;
            ASSERT_GE(RunChange(dir, s, failAt, h), 0);
            Content now;
            ASSERT_TRUE(ReadArchive(dir / "arc.viv", out.path(), now)) << "archive unreadable";
            const bool isOld = Sorted(now) == Sorted(before);
            const bool isNew = Sorted(now) == Sorted(after);
            if (!s.inPlace) {
                EXPECT_TRUE(isOld || isNew);
            }
            for (const auto& e : before) {
                if (e.first == s.changed) continue;
                EXPECT_NE(std::find(now.begin(), now.end(), e), now.end()) << "lost " << e.first;
            }
        }
    }
}

}  // namespace
}  // namespace archive::test
