#include "interpreter.h"

#include <algorithm>
#include <charconv>

#include "batch_line.h"
#include "folder.h"
#include "process.h"
#include "text.h"
#include "wildcard.h"

namespace scriptrun {

namespace {

// "fe\x.big" -> folder "fe", last part "x.big"; folder "." when none. Both
// slashes separate folders, as for the command interpreter.
std::pair<std::string, std::string> SplitFolder(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {slash == 0 ? std::string(path.substr(0, 1)) : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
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

class Interpreter {
public:
    explicit Interpreter(std::FILE* console) : console_(console) {}

    int Run(std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size() && !exited_) {
            auto end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            RunLine(line);
            pos = end + 1;
        }
        std::fflush(console_.Console());
        return exitCode_;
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
        Execute(line, console_);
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
        External(line);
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
        if (!any) console_.Write("File Not Found\r\n");
    }

    void Del(const std::vector<std::string>& args) {
        for (const std::string& arg : args) {
            if (arg.empty() || arg[0] == '/') continue;
            const auto [folder, last] = SplitFolder(arg);
            bool removed = false;
            const auto entries = platform::ListFolder(folder);
            for (const platform::FolderEntry& entry :
                 entries ? *entries : std::vector<platform::FolderEntry>{}) {
                const bool match = HasWildcard(last) ? MatchWildcard(last, entry.name)
                                                     : EqualsIgnoringCase(last, entry.name);
                if (match && entry.isFile &&
                    platform::RemoveFileUtf8(platform::JoinPath(folder, entry.name))) {
                    removed = true;
                }
            }
            if (!removed) console_.Write("Could Not Find " + platform::FullPath(arg) + "\r\n");
        }
    }

    void Exit(const std::vector<std::string>& args) {
        exited_ = true;
        for (const std::string& a : args) {
            if (!a.empty() && a[0] == '/') continue;
            int code = 0;
            if (std::from_chars(a.data(), a.data() + a.size(), code).ec == std::errc())
                exitCode_ = code;
            break;
        }
    }

    void For(std::string_view text, const Output& out) {
        const std::optional<ForCommand> command = ParseForCommand(text);
        if (!command) {
            console_.Write("The syntax of the command is incorrect.\r\n");
            return;
        }
        std::string input;
        switch (command->source) {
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
                        return;
                    }
                    input += content;
                    if (!input.empty() && input.back() != '\n') input += '\n';
                }
                break;
        }

        int index = 0;
        std::size_t pos = 0;
        while (pos < input.size() && !exited_) {
            auto end = input.find('\n', pos);
            if (end == std::string::npos) end = input.size();
            std::string_view line = std::string_view(input).substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || index++ < command->options.skip) continue;
            const auto values = SplitForLine(line, command->options);
            if (!values) continue;
            const std::string body =
                SubstituteLoopVariables(command->body, command->variable, *values);
            if (echo_) EchoCommandLine(body);
            Execute(body, out);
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
            return;
        }
        std::fflush(console_.Console());
        if (platform::RunProgram(*program, args) < 0) {
            console_.Write("The system cannot execute the specified program.\r\n");
        }
    }

    ConsoleOutput console_;
    bool echo_ = true;
    bool exited_ = false;
    int exitCode_ = 0;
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
    const auto dot = last.rfind('.');
    const std::string_view ext =
        dot == std::string::npos ? std::string_view{} : std::string_view(last).substr(dot);
    if (EqualsIgnoringCase(ext, ".exe") || EqualsIgnoringCase(ext, ".com"))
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

int RunBatchText(std::string_view text, std::FILE* out) { return Interpreter(out).Run(text); }

int RunBatchFile(const std::string& path, std::FILE* out) {
    std::string text;
    if (!platform::ReadWholeFile(path, text)) {
        std::fputs("The batch file cannot be found.\r\n", out);
        std::fflush(out);
        return -1;
    }
    return RunBatchText(text, out);
}

}  // namespace scriptrun
