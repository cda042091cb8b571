// Power cuts at every moment of a change. A run is recorded through the
// platform's change recorder; then, for each point of the record, the folder
// is rebuilt as a power cut there could leave it, and a fresh ZARiz opens it
// (the open finishes or undoes what it finds):
// - a file's data up to its last sync is on the disk; each 512-byte piece
//   written since then holds its synced or its newest bytes, in any mix, and
//   the length is the synced or the newest one;
// - a create, rename or remove is on the disk once its folder was synced
//   after it; before that it may be there or not.
// Whatever the cut kept, the archive must hold the content it had before a
// change or after it (as the next open finds it), and once a change reported
// success (the call returned true) only the content after it. Close counts
// as a change: it re-packs a packed archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/power_cut_disk.h"

namespace archive::test {
namespace {

using Content = std::vector<std::pair<std::string, Bytes>>;
using support::ChangeRecording;
using support::DataMix;
using support::Describe;
using support::NameMix;
using Event = support::RecordedChange;
using Folder = support::Tree;
using Disk = support::PowerCutDisk;

// The portrait archive, its table out of name order.
Bytes Plain() {
    return BuildArchive({{"0127.fsh", 1632, 65664},
                         {"0127.const", 320, 32},
                         {"0127.ebo", 352, 1272},
                         {"0127.apt", 96, 212}},
                        67296);
}

// Data in reverse name order with gaps: compaction moves every entry onto
// the old places of others and shortens the file.
Bytes Scattered() {
    return BuildArchive({{"b.bin", 800, 3000}, {"a.bin", 3900, 2000}, {"c.bin", 64, 700}}, 6000);
}

std::string In(const std::string& dir, const char* name) { return dir + kSeparator + name; }

using StepFn = std::function<bool(ZARiz&, const std::string& dir)>;

StepFn ImportOf(const char* entry, const char* file, bool compress = false) {
    return [=](ZARiz& z, const std::string& d) { return z.Import(entry, In(d, file), compress); };
}

struct Scenario {
    const char* what;
    bool packed;
    std::vector<StepFn> steps;  // each one change that reports success; Close follows
    Bytes (*archive)() = Plain;
};

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"replacement appended at the end", false, {ImportOf("0127.ebo", "big.bin")}},
        {"replacement in place", false, {ImportOf("0127.fsh", "same.bin")}},
        {"new entry growing the header, moving data out of its way",
         false,
         {ImportOf("15610.big", "new.bin")}},
        {"compaction",
         false,
         {[](ZARiz& z, const std::string&) { return z.Rebuild(); }},
         Scattered},
        {"three imports, each its own change",
         false,
         {ImportOf("0127.const", "new.bin"), ImportOf("15610.big", "big.bin", true),
          ImportOf("0127.apt", "new.bin")}},
        {"packed: new entry and re-pack", true, {ImportOf("15610.big", "new.bin")}},
    };
    return scenarios;
}

void Prepare(const std::string& dir, const Scenario& s) {
    for (const std::string& name : ListDir(dir)) RemovePath(dir + kSeparator + name);
    Bytes bytes = s.archive();
    if (s.packed) {
        ASSERT_TRUE(refpack::RefPackCompress(bytes));
    }
    WriteBytes(In(dir, "arc.viv"), bytes);
    WriteBytes(In(dir, "new.bin"), Pattern(100, 77));
    WriteBytes(In(dir, "big.bin"), Pattern(70000, 78));
    WriteBytes(In(dir, "same.bin"), Pattern(65664, 79));
}

// Every entry through a fresh object, whose open finishes or undoes what a
// cut left, as the tools' next run would; false when the archive does not
// open.
bool ReadAfterCut(const std::string& path, const std::string& scratch, Content& out) {
    out.clear();
    ZARiz z;
    if (!z.Open(path)) return false;
    for (int i = 0; i < z.EntryCount(); ++i) {
        const std::string target = In(scratch, "export.bin");
        if (!z.ExportAt(i, target)) return false;
        out.emplace_back(z.EntryAt(i).name, ReadBytes(target));
    }
    return z.Close();
}

// The archive before the first change and after each one, as the next run
// finds it: a change may leave work for the next open to finish.
struct State {
    Bytes file;
    Content entries;
};

TEST(ZARizPowerCut, EveryCutLeavesOldOrNewAndKeepsWhatWasReportedDone) {
    ScratchDir dir, replay, out, states;
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        Prepare(dir.path(), s);
        const std::string archive = In(dir.path(), "arc.viv");
        std::vector<Folder> taken = {support::ReadTree(dir.path())};
        std::vector<std::size_t> doneAt;  // the number of events when each step reported success
        std::vector<Event> events;
        Disk disk(dir.path()), whole(dir.path());
        {
            ChangeRecording recording(events);
            ZARiz z;
            ASSERT_TRUE(z.Open(archive));
            std::vector<StepFn> steps = s.steps;
            steps.push_back([](ZARiz& zz, const std::string&) { return zz.Close(); });
            for (const StepFn& step : steps) {
                ASSERT_TRUE(step(z, dir.path()));
                doneAt.push_back(events.size());
                taken.push_back(support::ReadTree(dir.path()));
            }
        }
        // Nothing lost, the record must give the folder as it was after each
        // step: else some call changed a file without telling the recorder.
        for (std::size_t k = 0, applied = 0; k < doneAt.size(); ++k) {
            while (applied < doneAt[k]) whole.Apply(events[applied++]);
            ASSERT_EQ(whole.Cut(DataMix::AllKept, NameMix::AllKept, 0), taken[k + 1])
                << "the record misses a change made by step " << k + 1;
        }
        std::vector<State> history(taken.size());
        for (std::size_t k = 0; k < taken.size(); ++k) {
            support::WriteTree(states.path(), taken[k]);
            ASSERT_TRUE(ReadAfterCut(In(states.path(), "arc.viv"), out.path(), history[k].entries));
            history[k].file = ReadBytes(In(states.path(), "arc.viv"));
        }
        ASSERT_NE(history.back().file, history.front().file);

        const std::vector<std::size_t> points = support::CutPoints(events, 150);
        std::size_t applied = 0, failures = 0, tried = 0;
        std::string firstFailures;
        for (const std::size_t point : points) {
            while (applied < point) disk.Apply(events[applied++]);
            // Changes reported done by now; the next may or may not be.
            const std::size_t done = static_cast<std::size_t>(std::count_if(
                doneAt.begin(), doneAt.end(), [&](std::size_t at) { return at <= point; }));
            for (const DataMix data :
                 {DataMix::AllLost, DataMix::AllKept, DataMix::Alternating, DataMix::Random}) {
                for (const NameMix names : {NameMix::AllLost, NameMix::AllKept}) {
                    ++tried;
                    support::WriteTree(replay.path(),
                                       disk.Cut(data, names, static_cast<unsigned>(point)));
                    Content now;
                    const bool opened = ReadAfterCut(In(replay.path(), "arc.viv"), out.path(), now);
                    const Bytes file = ReadBytes(In(replay.path(), "arc.viv"));
                    // States repeat (a step may leave the file as it was):
                    // any state equal to an allowed one is allowed.
                    bool allowed = false;
                    int found = -1;
                    for (std::size_t k = 0; opened && k < history.size(); ++k) {
                        if (file != history[k].file || now != history[k].entries) continue;
                        found = static_cast<int>(k);
                        allowed = allowed || k == done || k == done + 1;
                    }
                    if (allowed) continue;
                    if (++failures <= 8) {
                        std::ostringstream why;
                        why << "  cut after " << point << "/" << events.size() << " ("
                            << (point ? Describe(events[point - 1]) : std::string("start"))
                            << "), unsynced data " << support::kDataMixNames[static_cast<int>(data)]
                            << ", unsynced names " << (names == NameMix::AllKept ? "kept" : "lost")
                            << ", " << done << " change(s) reported done: "
                            << (!opened     ? std::string("does not open")
                                : found < 0 ? std::string("holds other content")
                                            : "holds the content of state " + std::to_string(found))
                            << "\n";
                        firstFailures += why.str();
                    }
                }
            }
        }
        std::string record;
        for (std::size_t i = 0; i < events.size() && i < 200; ++i)
            record += "  " + std::to_string(i + 1) + ": " + Describe(events[i]) + "\n";
        EXPECT_EQ(failures, 0u) << failures << " of " << tried << " cuts at " << points.size()
                                << " of " << events.size() + 1 << " points; the first:\n"
                                << firstFailures << "the record (the cut after n keeps 1..n):\n"
                                << record;
    }
}

}  // namespace
}  // namespace archive::test
