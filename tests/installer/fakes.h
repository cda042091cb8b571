// Fakes of the install procedure's interfaces that write every call into one
// shared log, so a test sees the order of window, file and shell calls.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/install_procedure.h"
#include "installer/restore.h"

namespace installer::testing {

using Log = std::vector<std::string>;

// A whole number prints without decimals, so 2.0 gives "2" and -1.0 gives "-1"; a fraction takes
// std::to_string's six places, so 0.5 gives "0.500000". The value must fit in a long long, since
// the cast is undefined beyond it.
inline std::string Fmt(double v) {
    const auto i = static_cast<long long>(v);
    return static_cast<double>(i) == v ? std::to_string(i) : std::to_string(v);
}

// Stands in for the window. The getters leave no trace in the log; progress calls and event
// pumping do. The data members are public so that a test can change them between two presses.
class FakeWindow : public InstallWindow {
public:
    FakeWindow(Log& log, std::vector<std::string> items, std::string folder)
        : log_(log), items(std::move(items)), folder(std::move(folder)) {}
    std::vector<std::string> CatalogueItems() const override { return items; }
    std::string TargetFolder() const override { return folder; }
    std::string StartFile() const override { return start; }
    void SetProgressMax(double max) override { log_.push_back("max " + Fmt(max)); }
    void SetProgressPosition(double p) override { log_.push_back("pos " + Fmt(p)); }
    void ProcessEvents() override {
        log_.push_back("events");
        // The callback runs after "events" is logged, so whatever it logs itself follows that
        // entry. An empty std::function throws when called, hence the test first.
        if (onEvents) onEvents();
    }

    Log& log_;
    std::vector<std::string> items;
    std::string folder;
    std::string start = "fot19_20.bat";
    std::function<void()> onEvents;
};

class FakeResources : public ResourceSource {
public:
    // The span points into the vector held by the map, so it is valid until that entry is replaced
    // or the fake is destroyed. An unknown name gives nullopt, which differs from a resource of
    // zero bytes.
    std::optional<std::span<const std::uint8_t>> Find(std::string_view name) const override {
        const auto it = data.find(std::string(name));
        if (it == data.end()) return std::nullopt;
        return std::span<const std::uint8_t>(it->second);
    }
    // Each resource holds its own name's bytes, so a mix-up shows in the files.
    void Add(const std::string& name) {
        data[name] = std::vector<std::uint8_t>(name.begin(), name.end());
    }
    std::map<std::string, std::vector<std::uint8_t>> data;
};

// An in-memory folder tree. Creating, writing, syncing, closing and
// removing are logged (the install's and the restore's steps); reads and
// renames are not. A replacing file is written under "NAME.part" (or
// "NAME.2.part" ... when that exists, as on the disk) and renamed over
// NAME; the fail sets name the temporary, failReplace the target.
class FakeFiles : public FileSystem {
public:
    explicit FakeFiles(Log& log) : log_(log) {}
    std::unique_ptr<OutputFile> Create(const std::string& path) override;
    std::unique_ptr<ReplacingOutput> CreateReplacing(const std::string& path) override;
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
    // Sees files as last closed: bytes written to an output that is still open do not count yet.
    std::optional<std::uint64_t> Size(const std::string& path) override {
        const auto it = contents.find(path);
        if (it == contents.end()) return std::nullopt;
        return it->second.size();
    }
    // The attempt is logged before its outcome is known, so a refused removal shows in the log
    // too. Removing a file that does not exist also returns false.
    bool Remove(const std::string& path) override {
        log_.push_back("remove " + path);
        if (failRemove.count(path)) return false;
        return contents.erase(path) > 0;
    }
    // Making a folder that already exists succeeds, as the set ignores duplicates. Parent folders
    // are not required, and nothing is logged.
    bool MakeFolder(const std::string& path) override {
        if (failCreate.count(path)) return false;
        folders.insert(path);
        return true;
    }
    bool RemoveFolder(const std::string& path) override {
        // The added backslash limits the prefix test to real children: for "G:\game" a file in
        // "G:\game2" does not count as inside, and neither does the folder's own entry. Any file
        // or subfolder inside makes the removal fail.
        const std::string inside = path + "\\";
        for (const auto& [name, data] : contents) {
            if (name.rfind(inside, 0) == 0) return false;
        }
        for (const std::string& f : folders) {
            if (f.rfind(inside, 0) == 0) return false;
        }
        return folders.erase(path) > 0;
    }
    // failSync is looked up by the path passed in, not by its folder. A replacing file's sync uses
    // the same set, there under the temporary's name.
    bool SyncFolderOf(const std::string& path) override {
        log_.push_back("sync folder of " + path);
        return !failSync.count(path);
    }
    std::optional<std::uint64_t> FreeSpace(const std::string&) override { return freeSpace; }

    Log& log_;
    std::map<std::string, std::string> contents;  // as closed
    std::set<std::string> folders;
    // Each set holds exact paths, and an entry stays in force until the test takes it out, so a
    // fault repeats on every further call.
    std::set<std::string> failCreate, failWrite, failClose, failRead, failReplace, failRemove,
        failSync;
    std::optional<std::uint64_t> freeSpace;
};

// Holds its own copy of the bytes, so replacing or removing the file while it is being read does
// not change what the reader gets.
class FakeInput : public InputFile {
public:
    FakeInput(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // A failing read delivers half the file, then nothing.
        const std::size_t end = fail_ ? data_.size() / 2 : data_.size();
        // The inner min keeps the subtraction from going below zero. With 5 bytes and a failing
        // read, end is 2: a 4-byte buffer first gets 2 bytes, then 0. Read reports no error, just
        // fewer bytes than Size gives.
        const std::size_t n = std::min(buffer.size(), end - std::min(end, at_));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
        at_ += n;
        return n;
    }

private:
    std::string data_;
    bool fail_;
    std::size_t at_ = 0;
};

// Gathers the bytes in memory and puts them into the tree at Close. Until then the tree shows the
// old file, if there was one, and an output dropped without Close leaves it so.
class FakeOutput : public OutputFile {
public:
    FakeOutput(FakeFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
        fs_.log_.push_back("write " + path_);
        // A refused write adds nothing, but the object stays usable: Close still stores whatever
        // was accepted before, even if that is an empty file.
        if (fs_.failWrite.count(path_)) return false;
        data_.append(bytes.begin(), bytes.end());
        return true;
    }
    bool Close() override {
        fs_.log_.push_back("close " + path_);
        // Stored even when the close is set to fail, so a test finds the file in the tree although
        // the caller was told that it went wrong.
        fs_.contents[path_] = data_;
        return !fs_.failClose.count(path_);
    }

private:
    FakeFiles& fs_;
    std::string path_;
    std::string data_;
};

// Writes go to a buffer, Commit turns it into the target, and the destructor clears up when Commit
// did not succeed. The target keeps its old content until the last steps of Commit. The object
// uses the FakeFiles by reference, so that must outlive it.
class FakeReplacing : public ReplacingOutput {
public:
    FakeReplacing(FakeFiles& fs, std::string path) : fs_(fs), target_(std::move(path)) {
        part_ = target_ + ".part";
        // Looks for the first free temporary name: if "a.big.part" is left in the tree,
        // "a.big.2.part" is tried next, then "a.big.3.part".
        for (int n = 2; fs_.contents.count(part_); ++n)
            part_ = target_ + "." + std::to_string(n) + ".part";
        fs_.log_.push_back("create " + part_);
        // The failure is looked up under the temporary's name as chosen above. The "create" entry
        // is in the log either way.
        open_ = !fs_.failCreate.count(part_);
    }
    ~FakeReplacing() override {
        // Goes through Remove, so the log shows "remove" for the temporary even when Commit was
        // never reached and the tree holds no such file.
        if (open_ && !committed_) fs_.Remove(part_);
    }
    bool IsOpen() const override { return open_; }
    const std::string& PartPath() const override { return part_; }
    bool Write(std::span<const std::uint8_t> bytes) override {
        fs_.log_.push_back("write " + part_);
        if (!open_ || fs_.failWrite.count(part_)) {
            // The mark stays set: once a write was refused, Commit fails even if later writes
            // succeed.
            failed_ = true;
            return false;
        }
        data_.append(bytes.begin(), bytes.end());
        return true;
    }
    // Logs sync and then close even when the sync or an earlier write failed, so the order of
    // steps can be checked on failing runs as well. A file that never opened logs neither.
    bool Commit() override {
        if (!open_) return false;
        fs_.log_.push_back("sync " + part_);
        bool ok = !failed_ && !fs_.failSync.count(part_);
        fs_.log_.push_back("close " + part_);
        // The temporary enters the tree before the outcome is decided, so a failed commit leaves
        // it there for the destructor to remove.
        fs_.contents[part_] = data_;
        ok = !fs_.failClose.count(part_) && ok && !fs_.failReplace.count(target_);
        if (!ok) return false;  // the destructor removes the temporary
        // These two lines play the rename, which is not logged. Setting committed_ afterwards
        // keeps the destructor from logging a removal.
        fs_.contents[target_] = data_;
        fs_.contents.erase(part_);
        committed_ = true;
        return true;
    }

private:
    FakeFiles& fs_;
    std::string target_, part_, data_;
    bool open_ = false, failed_ = false, committed_ = false;
};

// Defined down here because FakeReplacing has to be a complete type. The result is not null even
// when creation fails; the caller learns of that from IsOpen.
inline std::unique_ptr<ReplacingOutput> FakeFiles::CreateReplacing(const std::string& path) {
    return std::make_unique<FakeReplacing>(*this, path);
}

// A missing file gives null, whereas one listed in failRead opens normally and fails by running
// short.
inline std::unique_ptr<InputFile> FakeFiles::OpenRead(const std::string& path) {
    const auto it = contents.find(path);
    if (it == contents.end()) return nullptr;
    return std::make_unique<FakeInput>(it->second, failRead.count(path) > 0);
}

// Unlike CreateReplacing, a failed creation is reported by a null pointer, after the attempt was
// logged.
inline std::unique_ptr<OutputFile> FakeFiles::Create(const std::string& path) {
    log_.push_back("create " + path);
    if (failCreate.count(path)) return nullptr;
    return std::make_unique<FakeOutput>(*this, path);
}

class FakeShell : public Shell {
public:
    explicit FakeShell(Log& log) : log_(log) {}
    bool ChangeDirectory(const std::string& path) override {
        // Logged before the result is given, so a failed change of directory still shows in the
        // log.
        log_.push_back("chdir " + path);
        return !failChdir;
    }
    void LaunchStartFile(const std::string& name) override { log_.push_back("launch " + name); }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        log_.push_back("message " + caption + " | " + text);
    }
    void OpenUrl(const std::string& url) override { log_.push_back("url " + url); }
    bool Ask(const Question& q) override {
        // Every kind other than NotGameFolder is logged as "no-backup". The full question is kept
        // in asked for tests that need more than its kind.
        log_.push_back(std::string("ask ") +
                       (q.kind == Question::Kind::NotGameFolder ? "not-game-folder" : "no-backup"));
        asked.push_back(q);
        return answer;
    }

    Log& log_;
    bool failChdir = false;
    bool answer = true;
    std::vector<Question> asked;
};

// The rights check's system side. Probes, questions and restarts go into
// the shared log: "probe FOLDER", "ask-restart FOLDER", "restart ARG|ARG...".
class FakeRights : public AdminRights {
public:
    explicit FakeRights(Log& log) : log_(log) {}
    FolderAccess ProbeWritable(const std::string& folder) override {
        log_.push_back("probe " + folder);
        const auto it = access.find(folder);
        return it == access.end() ? FolderAccess::Writable : it->second;
    }
    // Shares the access map with the folder probe but writes nothing to the log.
    FolderAccess ProbeFileWritable(const std::string& file) override {
        const auto it = access.find(file);
        return it == access.end() ? FolderAccess::Writable : it->second;
    }
    bool IsElevated() override { return elevated; }
    bool CanElevate() override { return canElevate; }
    bool AskRestart(const std::string& folder) override {
        log_.push_back("ask-restart " + folder);
        return answer;
    }
    Restart RestartElevated(const std::vector<std::string>& args, int* status) override {
        std::string line = "restart";
        // The first argument follows a space and the others a bar: {"a", "b"} gives "restart a|b",
        // and an empty list gives "restart". The comparison works because line changes with the
        // first argument.
        for (const std::string& a : args) line += (line == "restart" ? " " : "|") + a;
        // status may be null. When given, it is filled whatever value restart holds.
        if (status) *status = elevatedStatus;
        log_.push_back(line);
        lastArgs = args;
        return restart;
    }

    Log& log_;
    std::map<std::string, FolderAccess> access;  // by folder or file; Writable when not listed
    bool elevated = false;
    bool canElevate = true;
    bool answer = true;
    Restart restart = Restart::Started;
    int elevatedStatus = 0;  // what the waited-for elevated copy returns
    std::vector<std::string> lastArgs;
};

// The game's archives over FakeFiles: each lock and replacement is logged;
// a replacement also removes the tools' working files, as the owner of an
// archive on the disk does.
class FakeArchives : public GameArchives {
public:
    explicit FakeArchives(FakeFiles& files) : files_(files) {}
    Lock LockScript(const std::string& path) override {
        files_.log_.push_back("lock script " + path);
        return scriptLock;
    }
    bool LockArchive(const std::string& path, std::string& problem) override {
        files_.log_.push_back("lock " + path);
        // problem is left untouched when the lock is granted.
        if (!busy.count(path)) return true;
        problem = "it is in use by another run";
        return false;
    }
    bool ReplaceArchive(const std::string& path, std::span<const std::uint8_t> content,
                        std::string& problem) override {
        files_.log_.push_back("replace " + path);
        // A refused replacement returns before the tree is changed, so the old archive and its
        // working files stay.
        if (failReplace.count(path)) {
            problem = "no room";
            return false;
        }
        files_.contents[path] = std::string(content.begin(), content.end());
        // Splits "G:\game\a.big" into "G:\game" and "a.big", from which the working files' names
        // are built. The path must contain a backslash, or both parts would be the whole path. The
        // erasures go straight to the tree and leave no "remove" entries.
        const std::size_t slash = path.rfind('\\');
        const std::string folder = path.substr(0, slash), name = path.substr(slash + 1);
        // As the archives' owner does: a log or journal of the content
        // replaced goes; a working copy is judged by its content, and a
        // file that is not one stays.
        for (const std::string& work :
             {"~" + name + ".log", "~" + name + ".undo", "~~" + name + ".undo"})
            files_.contents.erase(folder + "\\" + work);
        return true;
    }
    // Leaves a log entry and nothing else: the busy set is the test's own and stays as it was.
    void ReleaseAll() override { files_.log_.push_back("release"); }

    FakeFiles& files_;
    Lock scriptLock = Lock::Held;
    std::set<std::string> busy, failReplace;
};

// Expected logs in the tests spell these two values out, so changing them here means changing
// those as well.
inline const Publisher kPublisher{"example.org", "https://example.org/"};

// The install procedure over a fresh set of fakes sharing one log.
struct ProcedureRig {
    explicit ProcedureRig(std::vector<std::string> items, std::string folder = "G:\\game")
        : window(log, std::move(items), std::move(folder)),
          files(log),
          shell(log),
          procedure(window, resources, files, shell, kPublisher) {}
    // Members are built in the order of declaration: the log comes first because the fakes keep
    // references to it, and the procedure last because it is given the fakes.
    Log log;
    FakeWindow window;
    FakeResources resources;
    FakeFiles files;
    FakeShell shell;
    InstallProcedure procedure;
};

}  // namespace installer::testing
