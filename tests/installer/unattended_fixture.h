// The fixtures of the unattended install's tests: a game folder on the
// real file system, the installer run in-process, and a stand-in for the
// install script whose tools are the archive engine itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/reporter.h"
#include "archive/zariz.h"
#include "installer/script_outcome.h"
#include "installer/unattended.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "tests/installer/fakes.h"
#include "tests/support/big_builder.h"
#include "tests/support/scratch_stream.h"

namespace installer::testing {

// Unattended runs change the current directory; each test gets a fresh
// target folder and the directory back afterwards.
class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::filesystem::current_path();
        dir_ = ScratchBase() /
               ("unattended_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "fe");
        std::filesystem::create_directories(dir_ / "preload");
        for (const char* name : {"fe/portapt.viv", "preload/gmisc.viv", "preload/fapt.viv"})
            Write(dir_ / name, name);
        out_ = testsupport::ScratchStream();
        err_ = testsupport::ScratchStream();
    }
    void TearDown() override {
        platform::SetFaultHook(nullptr);
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
        CloseConsole();
    }
    // Closes the console's streams once, even when a SetUp after a Reset
    // stopped before opening new ones.
    void CloseConsole() {
        if (out_) std::fclose(out_);
        if (err_) std::fclose(err_);
        out_ = err_ = nullptr;
    }
    // Where the target folders go.
    virtual std::filesystem::path ScratchBase() const {
        return std::filesystem::temp_directory_path();
    }
    static void Write(const std::filesystem::path& p, const std::string& data) {
        std::FILE* f = std::fopen(p.string().c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    static std::string Read(const std::filesystem::path& p) {
        std::FILE* f = std::fopen(p.string().c_str(), "rb");
        if (!f) return "<missing>";
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
    // Every file under the target folder with its content.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            const std::string rel = std::filesystem::relative(e.path(), dir_).generic_string();
            files[rel] = e.is_directory() ? "<folder>" : Read(e.path());
        }
        return files;
    }
    static std::string Contents(std::FILE* f) { return testsupport::StreamContents(f); }
    int Run(std::vector<std::string_view> catalogue, ScriptRunner runner,
            const CommandLine& line = {}, bool transaction = false) {
        const WindowLayout layout = MakeMainWindow(catalogue, "example.org");
        PlatformFileSystem files;
        UnattendedOptions options = UnattendedOptionsFor(line, layout);
        options.targetFolder = dir_.string();
        options.transaction = transaction;
        options.out = out_;
        options.err = err_;
        return RunUnattended(layout, resources_, files, {"example.org", "https://example.org/"},
                             runner, options);
    }
    int Restore(std::vector<std::string_view> catalogue) {
        const WindowLayout layout = MakeMainWindow(catalogue, "example.org");
        PlatformFileSystem files;
        std::filesystem::current_path(cwd_);
        RestoreOptions options;
        options.targetFolder = dir_.string();
        options.out = out_;
        options.err = err_;
        return RunRestore(layout, files, options);
    }

    std::filesystem::path cwd_, dir_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    FakeResources resources_;
};

// --- The install as one transaction ------------------------------------------

// Bytes that are neither all alike nor random, so that a packed entry
// still holds matches and literals.
inline std::vector<std::uint8_t> Filler(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i / 7 * seed + i % 13 * (seed | 1)) & 0xFF);
    return bytes;
}

// What the install script does to the game, with the tools' own code (the
// archive engine and the platform layer, so that the fault hook, the kill
// point and the change recorder reach it) and, as the tools do, without
// their syncs when FACEPACK_SYNC is 0: each portrait imported packed into
// fe\portapt.viv by a run of its own (an import replaces an entry of the
// same name, so a second install changes nothing), the loose portraits
// deleted, the archive's header copied into fe\portapt.bh, and that
// imported into both preload archives. With `fail`, the last step fails
// after the archives changed.
inline ScriptOutcome FakeInstallScript(bool fail, std::optional<std::string>* syncSeen = nullptr) {
    const std::optional<std::string> sync = platform::EnvironmentValue("FACEPACK_SYNC");
    if (syncSeen) *syncSeen = sync;
    const bool durable = sync != "0";
    ScriptOutcome outcome(0);
    outcome.failedSteps = 0;
    const auto failed = [&](const std::string& what) {
        if (outcome.failedSteps.value()++ == 0) outcome.firstFailure = what;
    };
    // impbig /i ARCHIVE ENTRY SOURCE /c
    const auto import = [&](int line, const char* archive, const char* entry, const char* source) {
        archive::ZARiz big;
        big.SetDurable(durable);
        const bool ok = big.Open(archive) && big.Import(entry, source, true);
        if (!big.Close() || !ok)
            failed("line " + std::to_string(line) + ": ImpBIG /i " + archive + " " + entry + " " +
                   source + " /c (exit status 1)");
    };
    import(17, "fe\\portapt.viv", "15610.big", "15610.big");
    import(18, "fe\\portapt.viv", "0127.big", "0127.big");
    for (const char* portrait : {"15610.big", "0127.big"}) {
        if (platform::FileSize(portrait) && !platform::RemoveFileUtf8(portrait))
            failed("line 20: del");
    }
    // genbhnhl fe\portapt.viv: the header as the archive's lock holder reads it.
    {
        archive::Reporter quiet;
        archive::ArchiveFile::Settings settings;
        settings.readOnly = true;
        archive::ArchiveFile viv;
        std::uint8_t field[4] = {};
        std::vector<std::uint8_t> header;
        bool ok = viv.Open("fe\\portapt.viv", settings, quiet) && viv.ReadAt(12, field, 4) == 4;
        if (ok) {
            header.resize(std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                          std::uint32_t{field[2]} << 8 | field[3]);
            ok = viv.ReadAt(0, header.data(), header.size()) == header.size();
        }
        viv.Close();
        if (!ok || platform::WriteFileReplacing("fe\\portapt.bh", header, durable) !=
                       platform::SafeWrite::Written)
            failed("line 21: genbhnhl fe\\portapt.viv (exit status 1)");
    }
    import(22, "preload\\gmisc.viv", "portapt.bh", "fe\\portapt.bh");
    if (fail) {
        failed("line 23: ImpBIG /i preload\\fapt.viv portapt.bh fe\\portapt.bh /c (exit status 1)");
    } else {
        import(23, "preload\\fapt.viv", "portapt.bh", "fe\\portapt.bh");
    }
    return outcome;
}

class TransactionTest : public UnattendedTest {
protected:
    int Install(bool fail, std::optional<std::string>* syncSeen = nullptr) {
        std::filesystem::current_path(cwd_);
        return Run(
            catalogue_,
            [fail, syncSeen](const std::string&, std::FILE*) {
                return FakeInstallScript(fail, syncSeen);
            },
            {}, true);
    }
    // A fresh game folder and console for the next case.
    void Reset() {
        std::filesystem::current_path(cwd_);
        CloseConsole();
        SetUp();
    }
    // The game's archives are real ones: the script's imports read and
    // change them as on a player's disk.
    void SetUp() override {
        UnattendedTest::SetUp();
        resources_.Add("FOT19_20");
        resources_.data["15610"] = Filler(2600, 3);
        resources_.data["0127"] = Filler(1900, 5);
        WriteBig(dir_ / "fe" / "portapt.viv", {{"0127.big", Filler(700, 7)},
                                               {"0001.fsh", Filler(2200, 9)},
                                               {"0001.apt", Filler(300, 11)}});
        WriteBig(dir_ / "preload" / "gmisc.viv",
                 {{"portapt.bh", Filler(90, 13)}, {"gmisc.dat", Filler(1000, 15)}});
        WriteBig(dir_ / "preload" / "fapt.viv", {{"fapt.dat", Filler(800, 17)}});
        Write(dir_ / "readme.txt", "the game's");
        original_ = Snapshot();
    }
    // The memory file system where there is one: the tests run the install
    // hundreds of times, and a disk's syncs would cost most of their time.
    std::filesystem::path ScratchBase() const override {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
        return UnattendedTest::ScratchBase();
    }
    static void WriteBig(const std::filesystem::path& p,
                         const std::vector<support::BigFile>& files) {
        const support::Bytes bytes = support::BuildBig(files);
        Write(p, std::string(bytes.begin(), bytes.end()));
    }
    // The entries of the archive at `path`, unpacked, by name.
    std::map<std::string, std::string> Entries(const std::filesystem::path& path) const {
        std::map<std::string, std::string> entries;
        const std::string scratch = dir_.string() + "-entry.bin";
        archive::ZARiz big;
        if (!big.Open(path.string())) return entries;
        for (int i = 0; i < big.EntryCount(); ++i) {
            if (big.ExportAt(i, scratch)) entries[big.EntryAt(i).name] = Read(scratch);
        }
        big.Close();
        std::filesystem::remove(scratch);
        return entries;
    }
    std::string Resource(const char* name) const {
        const std::vector<std::uint8_t>& bytes = resources_.data.at(name);
        return std::string(bytes.begin(), bytes.end());
    }
    // The portraits are in the game's archive, its header beside it and in
    // both preload archives, and the loose portraits are gone.
    void ExpectInstalled() const {
        const auto portraits = Entries(dir_ / "fe" / "portapt.viv");
        EXPECT_EQ(portraits.size(), 4u);
        EXPECT_EQ(portraits.count("15610.big") ? portraits.at("15610.big") : "", Resource("15610"));
        EXPECT_EQ(portraits.count("0127.big") ? portraits.at("0127.big") : "", Resource("0127"));
        const std::string viv = Read(dir_ / "fe" / "portapt.viv"),
                          header = Read(dir_ / "fe" / "portapt.bh");
        EXPECT_TRUE(header.size() > 16 && viv.starts_with(header)) << header.size();
        for (const char* preload : {"gmisc.viv", "fapt.viv"}) {
            const auto entries = Entries(dir_ / "preload" / preload);
            EXPECT_EQ(entries.count("portapt.bh") ? entries.at("portapt.bh") : "", header)
                << preload;
        }
        EXPECT_FALSE(std::filesystem::exists(dir_ / "15610.big"));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "0127.big"));
    }
    const std::vector<std::string_view> catalogue_ = {"15610.big", "0127.big", "fot19_20.bat"};
    std::map<std::string, std::string> original_;
};

}  // namespace installer::testing
