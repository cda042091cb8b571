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
#include <map>
#include <random>
#include <sstream>

#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"

namespace archive::test {
namespace {

using Content = std::vector<std::pair<std::string, Bytes>>;
using Kind = platform::FileChange::Kind;
constexpr std::size_t kPiece = 512;

// One recorded change, its bytes copied (the recorder's are only lent).
struct Event {
    Kind kind;
    std::string path, target;
    std::uint64_t handle;
    std::int64_t offset;
    Bytes bytes;
    bool created, replace;
};

std::string Describe(const Event& e) {
    static const char* const kNames[] = {"open",        "write",  "resize", "sync",
                                         "sync folder", "rename", "remove", "reserve"};
    std::ostringstream s;
    s << kNames[static_cast<int>(e.kind)] << ' ' << e.path.substr(e.path.find_last_of("/\\") + 1);
    if (e.kind == Kind::Write) s << " @" << e.offset << " +" << e.bytes.size();
    if (e.kind == Kind::Resize || e.kind == Kind::Reserve) s << " to " << e.offset;
    if (e.kind == Kind::Rename) s << " -> " << e.target.substr(e.target.find_last_of("/\\") + 1);
    return s.str();
}

// How the unsynced data of each file reaches the disk at the cut.
enum class DataMix { AllLost, AllKept, Alternating, Random };
const char* const kDataMixNames[] = {"lost", "kept", "alternating", "random"};
// How the name changes since the last folder sync reach it.
enum class NameMix { AllLost, AllKept };

// The files of one folder as the disk holds them, and as a cut would leave
// them. Files are tracked by identity, so a name change, a replaced file or
// a write through a handle of a renamed file all land where the system puts
// them. Everything outside the folder is ignored.
class Disk {
public:
    // Every file now in `folder` counts as on the disk.
    explicit Disk(const std::string& folder) : folder_(platform::NativePath(folder)) {
        for (const std::string& name : ListDir(folder)) {
            const Bytes bytes = ReadBytes(folder + kSeparator + name);
            files_.push_back({bytes, bytes});
            durable_[name] = current_[name] = files_.size() - 1;
        }
    }

    void Apply(const Event& e) {
        const std::string name = NameIn(e.path);
        switch (e.kind) {
            case Kind::Open: {
                if (name.empty()) return;
                auto found = current_.find(name);
                if (found == current_.end()) {
                    files_.push_back({});
                    current_[name] = files_.size() - 1;
                    pending_.push_back({Kind::Open, name, "", files_.size() - 1});
                } else if (e.created) {
                    files_[found->second].current.clear();
                }
                if (e.handle) handles_[e.handle] = current_[name];
                return;
            }
            case Kind::Reserve:  // room only: the length and the bytes stay
                return;
            case Kind::Write:
            case Kind::Resize:
            case Kind::Sync: {
                const auto found = handles_.find(e.handle);
                if (found == handles_.end()) return;
                File& f = files_[found->second];
                if (e.kind == Kind::Sync) {
                    f.synced = f.current;
                } else if (e.kind == Kind::Resize) {
                    f.current.resize(static_cast<std::size_t>(e.offset));
                } else {
                    const std::size_t end = static_cast<std::size_t>(e.offset) + e.bytes.size();
                    if (f.current.size() < end) f.current.resize(end);
                    std::copy(e.bytes.begin(), e.bytes.end(), f.current.begin() + e.offset);
                }
                return;
            }
            case Kind::SyncFolder: {
                if (NameIn(e.path).empty() && platform::NativePath(e.path) != folder_) return;
                for (const Pending& p : pending_) Replay(p, durable_);
                pending_.clear();
                return;
            }
            case Kind::Rename: {
                const std::string to = NameIn(e.target);
                if (name.empty() || to.empty()) return;
                const auto found = current_.find(name);
                if (found == current_.end()) return;
                pending_.push_back({Kind::Rename, name, to, found->second});
                Replay(pending_.back(), current_);
                return;
            }
            case Kind::Remove:
                if (name.empty() || !current_.count(name)) return;
                pending_.push_back({Kind::Remove, name, "", current_[name]});
                Replay(pending_.back(), current_);
                return;
        }
    }

    // The folder's files, by name, as a cut now leaves them.
    std::map<std::string, Bytes> Cut(DataMix data, NameMix names, unsigned seed) const {
        std::map<std::string, std::size_t> at = durable_;
        if (names == NameMix::AllKept) at = current_;
        std::mt19937 random(seed);
        const auto keep = [&](std::size_t piece) {
            switch (data) {
                case DataMix::AllLost:
                    return false;
                case DataMix::AllKept:
                    return true;
                case DataMix::Alternating:
                    return piece % 2 == 1;
                case DataMix::Random:
                    return (random() & 1) != 0;
            }
            return false;
        };
        std::map<std::string, Bytes> out;
        for (const auto& [name, id] : at) {
            const File& f = files_[id];
            const bool newLength =
                data == DataMix::Random ? (random() & 1) != 0 : data != DataMix::AllLost;
            Bytes bytes(newLength ? f.current.size() : f.synced.size());
            for (std::size_t piece = 0; piece * kPiece < bytes.size(); ++piece) {
                const Bytes& from = keep(piece) ? f.current : f.synced;
                for (std::size_t i = piece * kPiece;
                     i < std::min(bytes.size(), (piece + 1) * kPiece); ++i) {
                    bytes[i] = i < from.size() ? from[i] : 0;
                }
            }
            out[name] = std::move(bytes);
        }
        return out;
    }

private:
    struct File {
        Bytes synced, current;
    };
    struct Pending {
        Kind kind;
        std::string name, target;
        std::size_t file;
    };

    static void Replay(const Pending& p, std::map<std::string, std::size_t>& names) {
        switch (p.kind) {
            case Kind::Open:
                names[p.name] = p.file;
                break;
            case Kind::Rename:
                names.erase(p.name);
                names[p.target] = p.file;
                break;
            default:
                names.erase(p.name);
                break;
        }
    }

    // The name of `path` when it lies directly in the folder, else "".
    std::string NameIn(const std::string& path) const {
        const std::string native = platform::NativePath(path);
        const std::size_t slash = native.rfind('/');
        if (slash == std::string::npos || native.substr(0, slash) != folder_) return "";
        return native.substr(slash + 1);
    }

    std::string folder_;
    std::vector<File> files_;
    std::map<std::string, std::size_t> durable_, current_;
    std::vector<Pending> pending_;  // name changes since the folder was last synced
    std::map<std::uint64_t, std::size_t> handles_;
};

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

using Folder = std::map<std::string, Bytes>;

Folder ReadFolder(const std::string& dir) {
    Folder files;
    for (const std::string& name : ListDir(dir)) files[name] = ReadBytes(In(dir, name.c_str()));
    return files;
}

void WriteFolder(const std::string& dir, const Folder& files) {
    for (const std::string& name : ListDir(dir)) RemovePath(In(dir, name.c_str()));
    for (const auto& [name, bytes] : files) WriteBytes(In(dir, name.c_str()), bytes);
}

// The archive before the first change and after each one, as the next run
// finds it: a change may leave work for the next open to finish.
struct State {
    Bytes file;
    Content entries;
};

class ChangeRecording {
public:
    explicit ChangeRecording(std::vector<Event>& events) {
        platform::SetChangeRecorder([&events](const platform::FileChange& c) {
            events.push_back({c.kind, c.path, c.target, c.handle, c.offset,
                              Bytes(c.bytes.begin(), c.bytes.end()), c.created, c.replace});
        });
    }
    ~ChangeRecording() { platform::SetChangeRecorder({}); }
};

// The points to cut at: every one after a call that is not a plain write
// (syncs, name changes, opens, cuts), the ends, and writes at a stride that
// keeps the total near `budget`.
std::vector<std::size_t> CutPoints(const std::vector<Event>& events, std::size_t budget) {
    const std::size_t stride = std::max<std::size_t>(1, events.size() / budget);
    std::vector<std::size_t> points;
    for (std::size_t p = 0; p <= events.size(); ++p) {
        if (p == 0 || p == events.size() || events[p - 1].kind != Kind::Write || p % stride == 0 ||
            (p < events.size() && events[p].kind != Kind::Write)) {
            points.push_back(p);
        }
    }
    return points;
}

TEST(ZARizPowerCut, EveryCutLeavesOldOrNewAndKeepsWhatWasReportedDone) {
    ScratchDir dir, replay, out, states;
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        Prepare(dir.path(), s);
        const std::string archive = In(dir.path(), "arc.viv");
        std::vector<Folder> taken = {ReadFolder(dir.path())};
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
                taken.push_back(ReadFolder(dir.path()));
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
            WriteFolder(states.path(), taken[k]);
            ASSERT_TRUE(ReadAfterCut(In(states.path(), "arc.viv"), out.path(), history[k].entries));
            history[k].file = ReadBytes(In(states.path(), "arc.viv"));
        }
        ASSERT_NE(history.back().file, history.front().file);

        const std::vector<std::size_t> points = CutPoints(events, 150);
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
                    WriteFolder(replay.path(), disk.Cut(data, names, static_cast<unsigned>(point)));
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
                            << "), unsynced data " << kDataMixNames[static_cast<int>(data)]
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
