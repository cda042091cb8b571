// Power cuts at every moment of the install. One whole install, its script
// succeeding or failing, is recorded through the platform's change
// recorder; then, for each point of the record, the game folder is rebuilt
// as a cut there could leave it (power_cut_disk.h: data written since a
// file's last sync and names changed since their folder's last sync lost,
// kept or mixed) and the installer is started again. The next start must
// end with the game as a clean install leaves it (or, when the script
// fails, as before the add-on), byte for byte; once the install's mark was
// deleted, the cut may also have left the install complete, and the next
// start then installs over it, as a second install does. The restore, run
// on the folder the cut left instead, must give the game back as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "installer/install_transaction.h"
#include "tests/installer/unattended_fixture.h"
#include "tests/support/power_cut_disk.h"

namespace installer::testing {
namespace {

using support::DataMix;
using support::NameMix;
using Files = std::map<std::string, std::string>;

// What two snapshots disagree on, by name.
std::string Differences(const Files& got, const Files& want) {
    std::string out;
    for (const auto& [name, content] : got) {
        const auto other = want.find(name);
        if (other == want.end()) {
            out += " +" + name;
        } else if (other->second != content) {
            out += " ~" + name;
        }
    }
    for (const auto& [name, content] : want) {
        if (!got.count(name)) out += " -" + name;
    }
    return out;
}

// A cut's folder in one string, to test each state the mixes give once.
std::size_t Fingerprint(const support::Tree& tree) {
    std::string all;
    for (const std::string& folder : tree.folders) all += folder + '\0';
    for (const auto& [name, bytes] : tree.files) {
        all += name + '\0' + std::to_string(bytes.size()) + '\0';
        all.append(bytes.begin(), bytes.end());
    }
    return std::hash<std::string>{}(all);
}

class InstallPowerCutTest : public TransactionTest {
protected:
    // A new console for each run: failures show the run's own lines.
    void FreshConsole() {
        CloseConsole();
        out_ = testsupport::ScratchStream();
        err_ = testsupport::ScratchStream();
    }
};

TEST_F(InstallPowerCutTest, ACutAnywhereThenTheNextStartEndsCleanOrAsBefore) {
    // The installer's own syncs are what is tested.
    platform::SetEnvironmentValue("FACEPACK_SYNC", std::nullopt);
    const struct {
        DataMix data;
        NameMix names;
    } mixes[] = {
        {DataMix::AllLost, NameMix::AllLost},    {DataMix::AllLost, NameMix::AllKept},
        {DataMix::AllKept, NameMix::AllLost},    {DataMix::AllKept, NameMix::AllKept},
        {DataMix::Random, NameMix::AllLost},     {DataMix::Random, NameMix::AllKept},
        {DataMix::Alternating, NameMix::Random}, {DataMix::Random, NameMix::Random},
    };
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the script fails" : "the script succeeds");
        const int status = fail ? kExitScriptFailed : kExitOk;
        Reset();
        ASSERT_EQ(Install(fail), status) << Contents(err_);
        const Files clean = Snapshot();
        ASSERT_EQ(Install(fail), status) << Contents(err_);
        const Files twice = Snapshot();

        Reset();
        std::vector<support::RecordedChange> changes;
        support::PowerCutDisk disk(dir_.string());
        support::PowerCutDisk whole = disk;
        {
            support::ChangeRecording recording(changes);
            ASSERT_EQ(Install(fail), status) << Contents(err_);
        }
        // Nothing lost, the record must give the folder as the run left it:
        // else some call changed a file without telling the recorder.
        for (const support::RecordedChange& change : changes) whole.Apply(change);
        ASSERT_EQ(whole.Cut(DataMix::AllKept, NameMix::AllKept, 0),
                  support::ReadTree(dir_.string()))
            << "the record misses a change of the install";
        std::size_t syncs = 0;
        for (const support::RecordedChange& change : changes) {
            syncs += change.kind == platform::FileChange::Kind::Sync ||
                     change.kind == platform::FileChange::Kind::SyncFolder;
        }
        ASSERT_GT(syncs, 10u);
        // The cut after the install's last step but one: the mark's deletion.
        std::size_t markGone = changes.size() + 1;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].kind == platform::FileChange::Kind::Remove &&
                changes[i].path.ends_with(std::string(kInstallMarkName)))
                markGone = i + 1;
        }

        const std::vector<std::size_t> points = support::CutPoints(changes, 200);
        std::set<std::size_t> tried;
        std::size_t applied = 0, failures = 0;
        std::string firstFailures;
        for (const std::size_t point : points) {
            while (applied < point) disk.Apply(changes[applied++]);
            for (std::size_t m = 0; m < std::size(mixes); ++m) {
                const support::Tree cut =
                    disk.Cut(mixes[m].data, mixes[m].names, static_cast<unsigned>(point * 8 + m));
                if (!tried.insert(Fingerprint(cut)).second) continue;
                // The next start, and instead of it the restore.
                FreshConsole();
                support::WriteTree(dir_.string(), cut);
                const int next = Install(fail);
                const Files installed = Snapshot();
                const std::string installErr = Contents(err_);
                FreshConsole();
                support::WriteTree(dir_.string(), cut);
                Restore(catalogue_);
                const Files restored = Snapshot();
                const std::string restoreErr = Contents(err_);
                const bool ended =
                    fail ? installed == original_
                         : installed == clean || (point >= markGone && installed == twice);
                if (next == status && ended && restored == original_) continue;
                if (++failures > 6) continue;
                firstFailures +=
                    "  cut after " + std::to_string(point) + "/" + std::to_string(changes.size()) +
                    " (" + (point ? support::Describe(changes[point - 1]) : "start") +
                    "), unsynced data " + support::kDataMixNames[static_cast<int>(mixes[m].data)] +
                    ", unsynced names " + support::kNameMixNames[static_cast<int>(mixes[m].names)] +
                    ":\n";
                if (next != status || !ended)
                    firstFailures += "    the next start ends with status " + std::to_string(next) +
                                     ", differing in" +
                                     Differences(installed, fail ? original_ : clean) + "\n    " +
                                     installErr;
                if (restored != original_)
                    firstFailures += "    the restore leaves, differing in" +
                                     Differences(restored, original_) + "\n    " + restoreErr;
            }
        }
        std::printf("[ power cut ] %zu cut states at %zu of %zu points\n", tried.size(),
                    points.size(), changes.size() + 1);
        std::string record;
        for (std::size_t i = 0; i < changes.size(); ++i)
            record += "  " + std::to_string(i + 1) + ": " + support::Describe(changes[i]) + "\n";
        EXPECT_EQ(failures, 0u) << failures << " of " << tried.size() << " cut states at "
                                << points.size() << " of " << changes.size() + 1
                                << " points; the first:\n"
                                << firstFailures << "the record (the cut after n keeps 1..n):\n"
                                << record;
    }
}

}  // namespace
}  // namespace installer::testing
