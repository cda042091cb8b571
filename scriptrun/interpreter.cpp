#include "scriptrun/interpreter.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

#include "base/path.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "scriptrun/batch_line.h"
#include "scriptrun/text.h"
#include "scriptrun/wildcard.h"

namespace scriptrun {

namespace {

// "fe\x.big" -> folder "fe", last part "x.big"; folder "." when none, and
// the root's separator itself for a name in the root.
std::pair<std::string, std::string> SplitFolder(std::string_view path) {
    const base::PathSplit split = base::SplitPath(path);
    if (!split.hasFolder) return {".", std::string(split.name)};
    return {split.folder.empty() ? std::string(path.substr(0, 1)) : std::string(split.folder),
            std::string(split.name)};
}

// The paths that `path` names: its folder part as it is, its last part
// matched ignoring case, or as a wildcard; files only, or folders too.
std::vector<std::string> Matching(std::string_view path, bool foldersToo) {
    const auto [folder, last] = SplitFolder(path);
    std::vector<std::string> found;
    const auto entries = platform::ListFolder(folder);
    if (!entries || last.empty()) return found;
    const bool wildcard = HasWildcard(last);
    for (const platform::FolderEntry& entry : *entries) {
        if (!entry.isFile && !foldersToo) continue;
        if (wildcard ? MatchWildcard(last, entry.name) : EqualsIgnoringCase(last, entry.name))
            found.push_back(platform::JoinPath(folder, entry.name));
    }
    return found;
}

// Where a command's output goes: the console, or a text that FOR /F reads.
class Output {
public:
    explicit Output(std::FILE* console) : console_(console) {}
    explicit Output(std::string& captured) : captured_(&captured) {}
    void Write(std::string_view text) const {
        if (captured_)
            captured_->append(text);
        else
            std::fwrite(text.data(), 1, text.size(), console_);
    }

private:
    std::FILE* console_ = nullptr;
    std::string* captured_ = nullptr;
};

// The message of the command interpreter for a file that another process
// holds.
constexpr std::string_view kInUse =
    "The process cannot access the file because it is being used by another process.";

class Interpreter {
public:
    // `ownLock`: the lock this run holds on its own script file, if any.
    Interpreter(std::FILE* console, const BatchOptions& options,
                platform::FileLock* ownLock = nullptr, std::string ownPath = {})
        : console_(console), options_(options), ownLock_(ownLock), ownPath_(std::move(ownPath)) {}

    BatchResult Run(std::string_view text) {
        // The whole text is read first: the script may delete its own file.
        std::size_t pos = 0;
        while (pos < text.size()) {
            auto end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines_.push_back(line);
            pos = end + 1;
        }
        while (next_ < lines_.size() && !exited_) {
            jumped_ = false;
            lineNumber_ = next_ + 1;
            RunLine(lines_[next_++]);
        }
        std::fflush(console_.Console());
        return result_;
    }

private:
    // The console, with the C stream kept for flushing.
    class ConsoleOutput : public Output {
    public:
        explicit ConsoleOutput(std::FILE* file) : Output(file), file_(file) {}
        std::FILE* Console() const { return file_; }

    private:
        std::FILE* file_;
    };

    void RunLine(std::string_view raw) {
        const std::string expanded = ExpandPercents(raw);
        std::string_view line = TrimLeft(expanded);
        bool quiet = false;
        while (!line.empty() && line[0] == '@') {
            quiet = true;
            line = TrimLeft(line.substr(1));
        }
        if (line.empty() || line[0] == ':') return;
        if (echo_ && !quiet) EchoCommandLine(line);
        BeginStep(line);
        Execute(line, console_);
    }

    // A step is one command line, or one turn of a FOR loop.
    void BeginStep(std::string_view command) {
        step_ = command;
        stepFailed_ = false;
    }

    // The running step failed; `status` is a program's exit status.
    void Fail(std::optional<int> status = std::nullopt) {
        if (stepFailed_) return;
        stepFailed_ = true;
        if (result_.failedSteps++ > 0) return;
        result_.firstFailure = "line " + std::to_string(lineNumber_) + ": " + step_;
        if (status) result_.firstFailure += " (exit status " + std::to_string(*status) + ")";
    }

    void EchoCommandLine(std::string_view line) {
        console_.Write(platform::CurrentDirectory() + ">" + std::string(line) + "\r\n");
    }

    // Runs one command; its output goes to `out`, its error messages to the
    // console, as the interpreter keeps them apart.
    void Execute(std::string_view line, const Output& out) {
        line = TrimLeft(line);
        if (line.empty()) return;
        if (const auto echo = ParseEcho(line)) return Echo(*echo, out);
        const auto [word, rest] = SplitCommandWord(line);
        if (EqualsIgnoringCase(word, "rem")) return;
        if (EqualsIgnoringCase(word, "for")) return For(rest, out);
        if (EqualsIgnoringCase(word, "dir")) return Dir(SplitArguments(rest), out);
        if (EqualsIgnoringCase(word, "del") || EqualsIgnoringCase(word, "erase"))
            return Del(SplitArguments(rest));
        if (EqualsIgnoringCase(word, "exit")) return Exit(SplitArguments(rest));
        if (EqualsIgnoringCase(word, "if")) return If(rest, out);
        if (EqualsIgnoringCase(word, "goto")) return Goto(GotoTarget(rest));
        if (EqualsIgnoringCase(word, "copy")) return Copy(SplitArguments(rest), out);
        if (EqualsIgnoringCase(word, "rmdir") || EqualsIgnoringCase(word, "rd"))
            return RemoveFolders(SplitArguments(rest));
        External(line);
    }

    void SyntaxError() {
        console_.Write("The syntax of the command is incorrect.\r\n");
        Fail();
    }

    void If(std::string_view text, const Output& out) {
        const std::optional<IfCommand> command = ParseIfCommand(text);
        if (!command) return SyntaxError();
        bool holds = false;
        switch (command->kind) {
            case IfCommand::Kind::Exist:
                holds = Exists(command->name);
                break;
            case IfCommand::Kind::ErrorLevel:
                holds = errorLevel_ >= command->level;
                break;
            case IfCommand::Kind::Equal:
                holds = command->name == command->other;
                break;
        }
        if (holds != command->negate) Execute(command->command, out);
    }

    // A file or folder; the last part's case does not matter, as on Windows.
    // "FOLDER\nul" names the null device inside a folder, which exists only
    // where the folder does: the test for a folder that Windows' and Wine's
    // interpreters agree on (Wine takes "FILE\" for a folder too).
    static bool Exists(std::string_view path) {
        if (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
            return platform::FolderExists(path.substr(0, path.size() - 1));
        if (const base::PathSplit split = base::SplitPath(path);
            split.hasFolder && EqualsIgnoringCase(split.name, "nul"))
            return platform::FolderExists(split.folder.empty() ? path.substr(0, 1) : split.folder);
        return !Matching(path, true).empty();
    }

    // The search goes on from the line after `goto` to the end, then from
    // the top, as the Windows interpreter searches. "eof" ends the script.
    void Goto(std::string_view label) {
        if (label.empty()) return SyntaxError();
        jumped_ = true;
        if (EqualsIgnoringCase(label, "eof")) {
            next_ = lines_.size();
            return;
        }
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const std::size_t i = (next_ + k) % lines_.size();
            const auto defined = LabelOf(lines_[i]);
            if (defined && EqualsIgnoringCase(*defined, label)) {
                next_ = i + 1;
                return;
            }
        }
        console_.Write("The system cannot find the batch label specified - " + std::string(label) +
                       "\r\n");
        Fail();
        exited_ = true;
        result_.exitCode = 1;
    }

    // copy [/y | /-y | /b | /a | /v] SOURCE [DESTINATION]: one file, its
    // destination a file or a folder (the current one when none is given).
    // The copy is written under a temporary name and then replaces the
    // destination, so a failed copy leaves the destination as it was. The
    // result is 0 when the file was copied, else 1.
    void Copy(const std::vector<std::string>& args, const Output& out) {
        std::vector<std::string> names;
        for (const std::string& a : args) {
            if (a.empty() || a[0] != '/') names.push_back(a);
        }
        if (names.empty() || names.size() > 2 || HasWildcard(names[0]) ||
            names[0].find('+') != std::string::npos) {
            errorLevel_ = 1;
            return SyntaxError();
        }
        const auto failed = [&](std::string_view why) {
            console_.Write(std::string(why) + "\r\n");
            out.Write("        0 file(s) copied.\r\n");
            errorLevel_ = 1;
            Fail();
        };
        const std::vector<std::string> sources = Matching(names[0], false);
        if (sources.empty()) return failed("The system cannot find the file specified.");
        const std::string& source = sources.front();
        const std::string name = SplitFolder(source).second;
        std::string target = names.size() == 2 ? names[1] : ".";
        if (platform::FolderExists(target)) {
            target = platform::JoinPath(target, name);
        } else if (const auto existing = Matching(target, false); !existing.empty()) {
            target = existing.front();
        }
        if (EqualsIgnoringCase(platform::FullPath(source), platform::FullPath(target)))
            return failed("The file cannot be copied onto itself.");
        // Held until the copy has replaced the file: a tool's run that
        // waits for it then finds the new file.
        platform::FileLock lock;
        if (platform::FileSize(target)) {
            if (const std::string_view why = LockForChange(target, lock); !why.empty())
                return failed(why);
        }
        if (!CopyFile(source, target, lock)) return failed("The file could not be copied.");
        out.Write("        1 file(s) copied.\r\n");
        errorLevel_ = 0;
    }

    // `lock`: held on the destination, if it exists. Not put on the disk
    // before the rename (the command interpreter's copy is not either): the
    // restore script checks every copy's size before it trusts one.
    static bool CopyFile(const std::string& from, const std::string& to, platform::FileLock& lock) {
        platform::File in = platform::File::OpenUtf8(from, platform::Mode::Read);
        if (!in) return false;
        platform::ReplacingWriter out(to, false, true);
        if (!out.IsOpen()) return false;
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            const std::size_t n = in.Read(buffer.data(), buffer.size());
            if (n == 0) break;
            if (!out.Write(std::span<const std::uint8_t>(buffer.data(), n))) return false;
        }
        if (in.Tell() != in.Length()) return false;
        platform::SafeWrite result = out.Commit();
        // Windows replaces no file that a handle holds open, the lock's own
        // included: there the lock goes just before.
        if (result == platform::SafeWrite::CannotReplace && lock.IsHeld()) {
            lock.Release();
            result = out.Commit();
        }
        return result == platform::SafeWrite::Written;
    }

    // rmdir / rd: each named folder, which must be empty. Like `del`, it
    // reports a failure and leaves the result as it was.
    void RemoveFolders(const std::vector<std::string>& args) {
        for (const std::string& arg : args) {
            if (arg.empty()) continue;
            if (arg[0] == '/') {
                if (EqualsIgnoringCase(arg, "/q")) continue;
                return SyntaxError();  // no /s: nothing here removes a tree
            }
            if (platform::RemoveEmptyFolder(arg)) continue;
            console_.Write(platform::FolderExists(arg)
                               ? "The directory is not empty.\r\n"
                               : "The system cannot find the file specified.\r\n");
            Fail();
        }
    }

    void Echo(const EchoCommand& echo, const Output& out) {
        switch (echo.kind) {
            case EchoCommand::Kind::ShowState:
                out.Write(echo_ ? "ECHO is on.\r\n" : "ECHO is off.\r\n");
                break;
            case EchoCommand::Kind::SwitchOn:
                echo_ = true;
                break;
            case EchoCommand::Kind::SwitchOff:
                echo_ = false;
                break;
            case EchoCommand::Kind::Print:
                out.Write(echo.text + "\r\n");
                break;
        }
    }

    void Dir(const std::vector<std::string>& args, const Output& out) {
        std::vector<std::string> patterns;
        for (const std::string& a : args) {
            if (a.empty() || a[0] != '/')
                patterns.push_back(a);  // switches: the listing is always bare
        }
        if (patterns.empty()) patterns.push_back("*");
        bool any = false;
        for (const std::string& pattern : patterns) {
            const auto [folder, last] = SplitFolder(pattern);
            for (const std::string& name : ListMatches(folder, last)) {
                out.Write(name + "\r\n");
                any = true;
            }
        }
        if (!any) {
            console_.Write("File Not Found\r\n");
            Fail();
        }
    }

    // Each file is deleted under its lock, so that a tool's run that works
    // on it finishes first.
    void Del(const std::vector<std::string>& args) {
        for (const std::string& arg : args) {
            if (arg.empty() || arg[0] == '/') continue;
            const std::vector<std::string> paths = Matching(arg, false);
            if (paths.empty()) {
                console_.Write("Could Not Find " + platform::FullPath(arg) + "\r\n");
                Fail();
            }
            for (const std::string& path : paths) {
                platform::FileLock lock;
                std::string_view why = LockForChange(path, lock);
                if (why.empty() && !platform::RemoveFileUtf8(path)) why = "Access is denied.";
                if (why.empty()) continue;
                // Named as the interpreter names it: in full, no "." part.
                const std::string_view name = std::string_view(path).substr(
                    path.size() > 2 && path[0] == '.' && (path[1] == '\\' || path[1] == '/') ? 2
                                                                                             : 0);
                console_.Write(platform::FullPath(name) + "\r\n" + std::string(why) + "\r\n");
                Fail();
            }
        }
    }

    // Takes the lock of a file about to be replaced or deleted, waiting as
    // a second run of a tool waits. The reason it could not, or "".
    std::string_view LockForChange(const std::string& path, platform::FileLock& lock) {
        // This run's own script: its lock only keeps others out.
        if (ownLock_ && ownLock_->IsHeld() &&
            (EqualsIgnoringCase(platform::FullPath(path), platform::FullPath(ownPath_)) ||
             platform::SameFile(path, ownPath_))) {
            ownLock_->Release();
        }
        switch (lock.Acquire(path, options_.lockWait, true)) {
            case platform::FileLock::Result::Locked:
                return {};
            case platform::FileLock::Result::Busy:
                return kInUse;
            case platform::FileLock::Result::CannotOpen:
                break;
        }
        // Gone meanwhile: the command itself finds that out.
        if (!platform::FileSize(path)) return {};
        return "Access is denied.";
    }

    void Exit(const std::vector<std::string>& args) {
        exited_ = true;
        for (const std::string& a : args) {
            if (!a.empty() && a[0] == '/') continue;
            int code = 0;
            if (std::from_chars(a.data(), a.data() + a.size(), code).ec == std::errc())
                result_.exitCode = code;
            break;
        }
    }

    void For(std::string_view text, const Output& out) {
        const std::optional<ForCommand> command = ParseForCommand(text);
        if (!command) return SyntaxError();
        // One turn of the loop.
        const auto turn = [&](const std::vector<std::string>& values) {
            const std::string body = SubstituteLoopVariables(command->body, command->variable,
                                                             values, platform::FileSize);
            if (echo_) EchoCommandLine(body);
            BeginStep(body);
            Execute(body, out);
        };
        std::string input;
        switch (command->source) {
            case ForCommand::Source::Names:
                // A name as it is, a wildcard as the files it matches.
                for (const std::string& name : SplitArguments(command->set)) {
                    if (exited_ || jumped_) return;
                    if (!HasWildcard(name)) {
                        turn({name});
                        continue;
                    }
                    const bool inFolder = name.find_first_of("\\/") != std::string::npos;
                    for (const std::string& path : Matching(name, false)) {
                        if (exited_ || jumped_) return;
                        turn({inFolder ? path : SplitFolder(path).second});
                    }
                }
                return;
            case ForCommand::Source::Command:
                Execute(command->set, Output(input));
                break;
            case ForCommand::Source::String:
                input = command->set;
                break;
            case ForCommand::Source::Files:
                for (const std::string& file : SplitArguments(command->set)) {
                    std::string content;
                    if (!platform::ReadWholeFile(file, content)) {
                        console_.Write("The system cannot find the file " + file + ".\r\n");
                        Fail();
                        return;
                    }
                    input += content;
                    if (!input.empty() && input.back() != '\n') input += '\n';
                }
                break;
        }

        int index = 0;
        std::size_t pos = 0;
        while (pos < input.size() && !exited_ && !jumped_) {
            auto end = input.find('\n', pos);
            if (end == std::string::npos) end = input.size();
            std::string_view line = std::string_view(input).substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || index++ < command->options.skip) continue;
            const auto values = SplitForLine(line, command->options);
            if (values) turn(*values);
        }
    }

    void External(std::string_view line) {
        const std::vector<std::string> args = SplitArguments(line);
        if (args.empty()) return;
        const auto program = FindProgram(".", args[0]);
        if (!program) {
            console_.Write("'" + args[0] +
                           "' is not recognized as an internal or external command,\r\n"
                           "operable program or batch file.\r\n");
            errorLevel_ = kNotRecognized;
            Fail();
            return;
        }
        std::fflush(console_.Console());
        const std::optional<int> status = platform::RunProgram(*program, args);
        if (!status) {
            console_.Write("The system cannot execute the specified program.\r\n");
            errorLevel_ = kNotRecognized;
            Fail();
            return;
        }
        errorLevel_ = *status;
        if (errorLevel_ != 0) {
            Fail(errorLevel_);
        }
    }

    // The result the Windows interpreter gives a command it cannot start.
    static constexpr int kNotRecognized = 9009;

    ConsoleOutput console_;
    BatchOptions options_;
    platform::FileLock* ownLock_;
    std::string ownPath_;
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;  // the line that runs next
    bool jumped_ = false;   // a goto ran: a FOR loop stops
    bool echo_ = true;
    bool exited_ = false;
    int errorLevel_ = 0;          // the last result, as `if errorlevel` sees it
    std::size_t lineNumber_ = 0;  // of the running line, from 1
    std::string step_;            // the running step's command
    bool stepFailed_ = false;
    BatchResult result_;
};

}  // namespace

std::vector<std::string> ListMatches(std::string_view folder, std::string_view pattern) {
    std::vector<std::string> names;
    if (const auto entries = platform::ListFolder(folder)) {
        for (const platform::FolderEntry& entry : *entries) {
            if (MatchWildcard(pattern, entry.name)) names.push_back(entry.name);
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return LessIgnoringCase(a, b); });
    return names;
}

std::optional<std::string> FindProgram(std::string_view folder, std::string_view command) {
    const auto [sub, last] = SplitFolder(command);
    const std::string dir = sub == "." ? std::string(folder) : sub;
    std::vector<std::string> candidates;
    const base::NameSplit split = base::SplitExtension(last);
    if (split.hasExtension &&
        (EqualsIgnoringCase(split.extension, "exe") || EqualsIgnoringCase(split.extension, "com")))
        candidates.push_back(last);
    candidates.push_back(last + ".exe");
    candidates.push_back(last + ".com");
    const auto entries = platform::ListFolder(dir);
    if (!entries) return std::nullopt;
    for (const std::string& candidate : candidates) {
        for (const platform::FolderEntry& entry : *entries) {
            if (entry.isFile && EqualsIgnoringCase(entry.name, candidate))
                return platform::JoinPath(dir, entry.name);
        }
    }
    return std::nullopt;
}

BatchResult RunBatch(std::string_view text, std::FILE* out, const BatchOptions& options) {
    return Interpreter(out, options).Run(text);
}

BatchResult RunBatchScript(const std::string& path, std::FILE* out, const BatchOptions& options) {
    const auto refuse = [out](const char* why) {
        std::fputs(why, out);
        std::fflush(out);
        return BatchResult{-1, 0, {}};
    };
    // Locked before it is read: a restore that holds the lock may delete it.
    // A file system without locks runs the script all the same.
    platform::FileLock lock;
    if (lock.Acquire(path, options.lockWait, true) == platform::FileLock::Result::Busy)
        return refuse("The batch file is being run by another process.\r\n");
    std::string text;
    if (!platform::ReadWholeFile(path, text)) return refuse("The batch file cannot be found.\r\n");
    return Interpreter(out, options, &lock, path).Run(text);
}

int RunBatchText(std::string_view text, std::FILE* out) { return RunBatch(text, out).exitCode; }

int RunBatchFile(const std::string& path, std::FILE* out) {
    return RunBatchScript(path, out).exitCode;
}

}  // namespace scriptrun
