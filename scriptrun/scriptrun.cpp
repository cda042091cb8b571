/*
 * Runs the text of a batch file line by line: percent signs are expanded, the line is echoed if
 * echo is on, and its first word picks a built-in command or a program to start. One interpreter
 * object holds the state of a run: the echo switch, the exit flag and the exit code. FOR /F runs
 * its body through the same dispatcher as a plain line, so a command's output stream is passed
 * down as a parameter, while error messages go to the console stream. The wildcard, option, token
 * and argument helpers keep no state and depend on their arguments and, for lookups, on the
 * folder's content.
 */
#include "scriptrun.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace scriptrun {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t";

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
// Letters are folded one byte at a time, so a multi-byte character is not folded as a whole.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The size test comes first because std::equal reads as many characters of b as a has.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Names that differ only in case count as equal here, so a sort with it leaves their mutual order
// open.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

std::string_view TrimLeft(std::string_view s) {
    const auto p = s.find_first_not_of(kBlanks);
    return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

// One segment (name part or extension) of a wildcard match. `?` matches
// one character (`allowDot` decides whether a dot counts); a `?` followed
// only by `?` up to the end of the segment may match nothing.
bool MatchSegment(std::string_view p, std::string_view s, bool allowDot) {
    // The whole segment has to be used up: a pattern that ends early fails unless the name ends
    // there too.
    if (p.empty()) return s.empty();
    if (p[0] == '*') {
        // Tries each length for the star, from nothing to the whole remainder, and backtracks when
        // the rest of the pattern fails. The star takes dots even when allowDot is false, so "ab*"
        // matches "ab.txt".
        for (std::size_t k = 0; k <= s.size(); ++k) {
            if (MatchSegment(p.substr(1), s.substr(k), allowDot)) return true;
        }
        return false;
    }
    if (p[0] == '?') {
        const bool trailing = p.find_first_not_of('?') == std::string_view::npos;
        if (trailing && MatchSegment(p.substr(1), s, allowDot)) return true;
        return !s.empty() && (allowDot || s[0] != '.') &&
               MatchSegment(p.substr(1), s.substr(1), allowDot);
    }
    return !s.empty() && Lower(p[0]) == Lower(s[0]) &&
           MatchSegment(p.substr(1), s.substr(1), allowDot);
}

// Name part and extension, split at the last dot; a leading dot does not
// start an extension.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view name) {
    // "x.tar.gz" gives "x.tar" and "gz", while ".profile" stays whole with an empty extension.
    // "name." also gives an empty extension, but its name part loses the dot.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// "fe\x.big" -> folder "fe", last part "x.big" (folder "." when none).
std::pair<std::string, std::string> SplitFolder(std::string_view path) {
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    const auto slash = native.rfind('/');
    // The search runs after the backslashes were turned into slashes, so both separators work. A
    // path that ends in a separator gives an empty last part.
    if (slash == std::string::npos) return {".", native};
    return {slash == 0 ? "/" : native.substr(0, slash), native.substr(slash + 1)};
}

std::string CurrentDirectory() {
    // With an error code the call does not throw; a current directory that cannot be read is shown
    // as ".".
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string(".") : p.string();
}

std::string FullPath(std::string_view name) {
    std::string native(name);
    std::replace(native.begin(), native.end(), '\\', '/');
    // A rooted path is returned with its slashes converted; other names are put behind the current
    // directory. The file need not exist, and "." or ".." parts stay in the result.
    if (!native.empty() && native[0] == '/') return native;
    return CurrentDirectory() + "/" + native;
}

void Print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The state of one run and the commands that change it. It borrows the console stream and never
// closes it.
class Interpreter {
public:
    explicit Interpreter(std::FILE* out) : out_(out) {}

    int Run(std::string_view text) {
        std::size_t pos = 0;
        // Lines are cut as views into the text, which must outlive the run. Testing exited_ here
        // stops the script after the line that ran `exit`, and a line end at the very end of the
        // text adds no empty line.
        while (pos < text.size() && !exited_) {
            auto end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            RunLine(line);
            pos = end + 1;
        }
        std::fflush(out_);
        return exitCode_;
    }

private:
    void RunLine(std::string_view raw) {
        // Expansion comes before the parsing, so a variable's value can supply the command word or
        // even an "@". The views below point into this string, which therefore has to live until
        // the command is done.
        const std::string expanded = ExpandPercents(raw);
        std::string_view line = TrimLeft(expanded);
        bool quiet = false;
        while (!line.empty() && line[0] == '@') {
            quiet = true;
            line = TrimLeft(line.substr(1));
        }
        // Labels and empty lines leave before the echo, so they are not shown.
        if (line.empty() || line[0] == ':') return;
        if (echo_ && !quiet) Print(out_, CurrentDirectory() + ">" + std::string(line) + "\r\n");
        Execute(line, out_);
    }

    // Batch-file percent expansion, done once per line before the line is
    // parsed: "%%" becomes "%", %NAME% the environment variable's value
    // (empty when unset), %0 to %9 nothing (the script takes no parameters).
    static std::string ExpandPercents(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out += s[i];
                continue;
            }
            // The doubled sign is tested first: "%%i" in a script becomes "%i", the form in which
            // the FOR parser expects its variable.
            if (i + 1 < s.size() && s[i + 1] == '%') {
                out += '%';
                ++i;
            } else if (i + 1 < s.size() &&
                       (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '*')) {
                // Skips the digit or star together with the sign, so "a%1b" becomes "ab".
                ++i;
            } else {
                const auto close = s.find('%', i + 1);
                if (close == std::string_view::npos) continue;  // a lone percent sign vanishes
                const std::string name(s.substr(i + 1, close - i - 1));
                if (const char* value = std::getenv(name.c_str())) out += value;
                // Continues behind the closing sign. The value is not scanned again, so percent
                // signs inside it stay as they are.
                i = close;
            }
        }
        return out;
    }

    // Runs one command; its output goes to `out`, its error messages to the
    // console (out_), as the interpreter keeps them apart.
    void Execute(std::string_view line, std::FILE* out) {
        line = TrimLeft(line);
        if (line.empty()) return;
        // The word ends at a blank, so "echo." would be read as one word with its dot; that is why
        // echo is recognised by its first four characters, before the other commands.
        const auto wordEnd = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, wordEnd);
        const std::string_view rest =
            wordEnd == std::string_view::npos ? std::string_view{} : line.substr(wordEnd + 1);

        // "echo." and "echo:" print an empty line; the character after
        // "echo" separates the text and is not printed.
        if (line.size() >= 4 && EqualsIgnoringCase(line.substr(0, 4), "echo") &&
            (line.size() == 4 ||
             std::string_view(" \t.:;,=(/+[]").find(line[4]) != std::string_view::npos)) {
            // Echo gets the whole line, since the character behind the word decides what it does.
            Echo(line, out);
        } else if (EqualsIgnoringCase(word, "rem")) {
        } else if (EqualsIgnoringCase(word, "for")) {
            For(rest, out);
        } else if (EqualsIgnoringCase(word, "dir")) {
            Dir(SplitArguments(rest), out);
        } else if (EqualsIgnoringCase(word, "del") || EqualsIgnoringCase(word, "erase")) {
            Del(SplitArguments(rest));
        } else if (EqualsIgnoringCase(word, "exit")) {
            Exit(SplitArguments(rest));
        } else {
            // The line goes over uncut because its first argument names the program, possibly in
            // quotes with blanks inside, which the split at the first blank would break.
            External(line);
        }
    }

    void Echo(std::string_view line, std::FILE* out) {
        const bool blankSeparated = line.size() > 4 && (line[4] == ' ' || line[4] == '\t');
        // Exactly one separator is dropped: "echo  a" with two blanks prints " a".
        const std::string_view text = line.size() > 4 ? line.substr(5) : std::string_view{};
        if (line.size() == 4 || (blankSeparated && TrimLeft(text).empty())) {
            Print(out, echo_ ? "ECHO is on.\r\n" : "ECHO is off.\r\n");
            return;
        }
        // Only a blank lets "on" and "off" act as switches: "echo off" turns echoing off,
        // "echo.off" prints "off".
        if (blankSeparated) {
            std::string_view word = TrimLeft(text);
            while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
                word.remove_suffix(1);
            if (EqualsIgnoringCase(word, "off") || EqualsIgnoringCase(word, "on")) {
                echo_ = EqualsIgnoringCase(word, "on");
                return;
            }
        }
        Print(out, std::string(text) + "\r\n");
    }

    void Dir(const std::vector<std::string>& args, std::FILE* out) {
        std::vector<std::string> patterns;
        for (const std::string& a : args) {
            if (a.empty() || a[0] != '/')
                patterns.push_back(a);  // switches: the listing is always bare
        }
        if (patterns.empty()) patterns.push_back("*");
        bool any = false;
        for (const std::string& pattern : patterns) {
            const auto [folder, last] = SplitFolder(pattern);
            // The names come back without their folder, so "dir fe\*.big" prints "x.big", not
            // "fe\x.big".
            for (const std::string& name : ListMatches(folder, last)) {
                Print(out, name + "\r\n");
                any = true;
            }
        }
        // The message goes to the console even when the listing is captured, so a FOR /F over a
        // listing without matches gets no lines and makes no turn.
        if (!any) Print(out_, "File Not Found\r\n");
    }

    void Del(const std::vector<std::string>& args) {
        for (const std::string& arg : args) {
            if (arg.empty() || arg[0] == '/') continue;
            const auto [folder, last] = SplitFolder(arg);
            bool removed = false;
            std::error_code ec;
            // With an error code, a folder that cannot be opened gives an empty iteration, and the
            // argument ends in the message below.
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                const std::string name = entry.path().filename().string();
                // The name test covers the last part only; the folder part is used as written,
                // wildcards included.
                const bool match =
                    HasWildcard(last) ? MatchWildcard(last, name) : EqualsIgnoringCase(last, name);
                // Folders are passed over even when their names match, so "del *" leaves them in
                // place.
                if (!match || !entry.is_regular_file(ec)) continue;
                std::error_code removeError;
                if (fs::remove(entry.path(), removeError)) removed = true;
            }
            if (!removed) Print(out_, "Could Not Find " + FullPath(arg) + "\r\n");
        }
    }

    void Exit(const std::vector<std::string>& args) {
        exited_ = true;
        for (const std::string& a : args) {
            if (!a.empty() && a[0] == '/') continue;
            int code = 0;
            // The first argument that is no switch decides: "exit /b 3" gives 3. Text that is not
            // a number leaves the exit code as it was, and later arguments are ignored.
            if (std::from_chars(a.data(), a.data() + a.size(), code).ec == std::errc())
                exitCode_ = code;
            break;
        }
    }

    void SyntaxError() { Print(out_, "The syntax of the command is incorrect.\r\n"); }

    // FOR /F "options" %X in (set) DO command
    void For(std::string_view text, std::FILE* out) {
        text = TrimLeft(text);
        if (text.size() < 2 || !EqualsIgnoringCase(text.substr(0, 2), "/f")) return SyntaxError();
        text = TrimLeft(text.substr(2));
        ForOptions options;
        if (!text.empty() && text[0] == '"') {
            const auto close = text.find('"', 1);
            if (close == std::string_view::npos ||
                !ParseForOptions(text.substr(1, close - 1), options)) {
                return SyntaxError();
            }
            text = TrimLeft(text.substr(close + 1));
        }
        if (text.size() < 2 || text[0] != '%') return SyntaxError();
        // One letter names the variable; further tokens use the letters that follow it in
        // character order.
        const char variable = text[1];
        text = TrimLeft(text.substr(2));
        if (text.size() < 2 || !EqualsIgnoringCase(text.substr(0, 2), "in")) return SyntaxError();
        text = TrimLeft(text.substr(2));
        if (text.empty() || text[0] != '(') return SyntaxError();
        // The set ends at the last ')' that is followed by DO.
        std::size_t close = std::string_view::npos;
        std::string_view body;
        for (auto p = text.find(')'); p != std::string_view::npos; p = text.find(')', p + 1)) {
            // In "('dir (x) /b') do echo %i" the first bracket is followed by "/b", so it stays
            // part of the set; the second is followed by DO and ends it.
            const std::string_view after = TrimLeft(text.substr(p + 1));
            if (after.size() > 2 && EqualsIgnoringCase(after.substr(0, 2), "do") &&
                (after[2] == ' ' || after[2] == '\t')) {
                close = p;
                body = TrimLeft(after.substr(3));
            }
        }
        if (close == std::string_view::npos || body.empty()) return SyntaxError();
        std::string_view set = TrimLeft(text.substr(1, close - 1));
        while (!set.empty() && (set.back() == ' ' || set.back() == '\t')) set.remove_suffix(1);

        std::string input;
        // Without usebackq, 'text' is a command and "text" a string. With it, `text` is a command
        // and 'text' a string, which leaves double quotes free for file names with blanks.
        const char commandQuote = options.usebackq ? '`' : '\'';
        const char stringQuote = options.usebackq ? '\'' : '"';
        if (set.size() >= 2 && set.front() == commandQuote && set.back() == commandQuote) {
            // The command runs to its end before the first turn, so a body that deletes files does
            // not disturb the listing it loops over.
            input = Capture(set.substr(1, set.size() - 2));
        } else if (set.size() >= 2 && set.front() == stringQuote && set.back() == stringQuote) {
            input = set.substr(1, set.size() - 2);
        } else {
            for (const std::string& file : SplitArguments(set)) {
                std::ifstream f(FullPath(file), std::ios::binary);
                if (!f) {
                    Print(out_, "The system cannot find the file " + file + ".\r\n");
                    // One file that cannot be opened cancels the loop before its first turn, even
                    // if earlier files were read.
                    return;
                }
                input.append(std::istreambuf_iterator<char>(f), {});
                // Keeps the last line of one file from running into the first line of the next.
                if (!input.empty() && input.back() != '\n') input += '\n';
            }
        }

        std::istringstream lines(input);
        std::string line;
        int index = 0;
        while (std::getline(lines, line) && !exited_) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || index++ < options.skip) continue;
            // No values means a line that starts with the eol character or has none of the wanted
            // tokens; it makes no turn.
            const auto values = SplitForLine(line, options);
            if (!values) continue;
            const std::string command = Substitute(body, variable, *values);
            if (echo_) Print(out_, CurrentDirectory() + ">" + command + "\r\n");
            // The body goes straight to the dispatcher, not through RunLine, so percent signs that
            // came in with a value are not expanded.
            Execute(command, out);
        }
    }

    // The output of an internal command, as FOR /F reads it.
    std::string Capture(std::string_view command) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* sink = open_memstream(&buffer, &size);
        // Without a stream the command does not run, and the loop sees empty input.
        if (sink == nullptr) return {};
        Execute(command, sink);
        // Closing comes before reading: it flushes the stream and sets the final buffer address
        // and size. The buffer then belongs to this function, which copies it and frees it.
        std::fclose(sink);
        std::string result(buffer, size);
        std::free(buffer);
        return result;
    }

    // %X, %Y, ... replaced by the values of the loop variables, which
    // follow one another from the declared letter on. Case matters.
    static std::string Substitute(std::string_view body, char first,
                                  const std::vector<std::string>& values) {
        std::string out;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '%' && i + 1 < body.size()) {
                // The distance from the first letter is the index: with first 'i' and two values,
                // "%j" gives 1 and the second value. "%k" gives 2 and "%h" gives -1; both stay in
                // the text unchanged.
                const int k =
                    static_cast<unsigned char>(body[i + 1]) - static_cast<unsigned char>(first);
                if (k >= 0 && k < static_cast<int>(values.size())) {
                    out += values[static_cast<std::size_t>(k)];
                    ++i;
                    continue;
                }
            }
            out += body[i];
        }
        return out;
    }

    void External(std::string_view line) {
        std::vector<std::string> args = SplitArguments(line);
        if (args.empty()) return;
        const auto program = FindProgram(".", args[0]);
        if (!program) {
            Print(out_, "'" + args[0] +
                            "' is not recognized as an internal or external command,\r\n"
                            "operable program or batch file.\r\n");
            return;
        }
        // Windows has no execute permission: a program written as a plain
        // file runs all the same.
        struct stat st {};
        // Adds the owner's execute bit and keeps the other mode bits. If that fails, the start
        // below reports the problem.
        if (::stat(program->c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) {
            ::chmod(program->c_str(), st.st_mode | S_IXUSR);
        }
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change until the program
        // has started. The program sees its own name as the script wrote it, not the path that was
        // found.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The program writes to the same standard streams; text still buffered here would
        // otherwise appear after its output.
        std::fflush(out_);
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = 0;
        // posix_spawn returns the error number itself instead of setting errno. Without file
        // actions the program inherits the standard streams.
        if (posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            Print(out_, "The system cannot execute the specified program.\r\n");
            return;
        }
        int status = 0;
        // Waits until the program has ended, so the next line finds its results. A signal can
        // interrupt the wait, which is then repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    std::FILE* out_;
    bool echo_ = true;
    bool exited_ = false;
    // Changed only by `exit` with a number; a program's status does not touch it.
    int exitCode_ = 0;
};

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    // Without a dot the pattern is held against the whole name, and a question mark then does not
    // stand for a dot.
    if (pattern.find('.') == std::string_view::npos) return MatchSegment(pattern, name, false);
    const auto [patternBase, patternExt] = SplitExtension(pattern);
    const auto [base, ext] = SplitExtension(name);
    // Both parts have to match on their own: "*.big" takes "x.y.big" as "x.y" and "big".
    // "readme.*" also takes "readme", as the star matches the empty extension.
    return MatchSegment(patternBase, base, true) && MatchSegment(patternExt, ext, true);
}

std::vector<std::string> ListMatches(const std::string& folder, std::string_view pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (MatchWildcard(pattern, name)) names.push_back(std::move(name));
    }
    // A directory iterator gives no fixed order; sorting makes listings, and loops over them,
    // repeatable. Folders are in the list as well.
    std::sort(names.begin(), names.end(), LessIgnoringCase);
    return names;
}

bool ParseForOptions(std::string_view text, ForOptions& options) {
    // Starts from the defaults, so nothing of an earlier parse remains. After a false return the
    // options may be partly filled.
    options = ForOptions{};
    std::size_t pos = 0;
    auto keyword = [&](std::string_view k) {
        // pos never exceeds the text's size, so the subtraction cannot wrap. The position moves
        // only on a match, which lets the keywords be tried in turn.
        if (text.size() - pos >= k.size() && EqualsIgnoringCase(text.substr(pos, k.size()), k)) {
            pos += k.size();
            return true;
        }
        return false;
    };
    auto word = [&] {
        const auto end = std::min(text.find_first_of(kBlanks, pos), text.size());
        const std::string_view w = text.substr(pos, end - pos);
        pos = end;
        return w;
    };
    while (true) {
        while (pos < text.size() && kBlanks.find(text[pos]) != std::string_view::npos) ++pos;
        if (pos >= text.size()) return true;
        if (keyword("tokens=")) {
            // The list replaces the default token 1. "tokens=*" leaves it empty and sets only
            // rest.
            options.tokens.clear();
            options.rest = false;
            std::string_view list = word();
            if (!list.empty() && list.back() == '*') {
                options.rest = true;
                list.remove_suffix(1);
                if (!list.empty() && list.back() == ',') list.remove_suffix(1);
            }
            // Takes one item per turn: "1,3-5" gives 1, 3, 4 and 5. A single number is treated as
            // a range with equal ends.
            while (!list.empty()) {
                const auto comma = std::min(list.find(','), list.size());
                const std::string_view item = list.substr(0, comma);
                list = comma < list.size() ? list.substr(comma + 1) : std::string_view{};
                const auto dash = item.find('-');
                int from = 0, to = 0;
                const std::string_view a = item.substr(0, dash);
                const std::string_view b =
                    dash == std::string_view::npos ? a : item.substr(dash + 1);
                // Comparing the end pointer demands that the whole item is a number, so "2x"
                // fails. A number too large for an int leaves its 0 and then fails the range test.
                if (std::from_chars(a.data(), a.data() + a.size(), from).ptr !=
                        a.data() + a.size() ||
                    a.empty() ||
                    std::from_chars(b.data(), b.data() + b.size(), to).ptr != b.data() + b.size() ||
                    b.empty() || from < 1 || to < from || to > 31) {
                    return false;
                }
                for (int t = from; t <= to; ++t) options.tokens.push_back(t);
            }
            // SplitForLine takes the last token as the highest and hands out variables in this
            // order, so "3,1,1" has to become 1, 3.
            std::sort(options.tokens.begin(), options.tokens.end());
            options.tokens.erase(std::unique(options.tokens.begin(), options.tokens.end()),
                                 options.tokens.end());
            if (options.tokens.empty() && !options.rest) return false;
        } else if (keyword("delims=")) {
            options.delims = std::string(word());
            // A blank is a delimiter only when it ends the options.
            if (pos < text.size() &&
                text.find_first_not_of(kBlanks, pos) == std::string_view::npos) {
                // "delims=, " at the end gives comma and blank, whereas in "delims=, tokens=2" the
                // blank only separates the options. A bare "delims=" leaves no delimiter, so a
                // whole line is one token.
                options.delims += text[pos];
                pos = text.size();
            }
        } else if (keyword("eol=")) {
            if (pos >= text.size()) return false;
            // Takes exactly one character, whatever it is, even a blank.
            options.eol = text[pos++];
        } else if (keyword("skip=")) {
            const std::string_view n = word();
            if (n.empty() || std::from_chars(n.data(), n.data() + n.size(), options.skip).ptr !=
                                 n.data() + n.size()) {
                return false;
            }
        } else if (keyword("usebackq")) {
            options.usebackq = true;
        } else {
            return false;
        }
    }
}

std::optional<std::vector<std::string>> SplitForLine(std::string_view line,
                                                     const ForOptions& options) {
    if (options.eol != '\0' && !line.empty() && line[0] == options.eol) return std::nullopt;
    auto isDelim = [&](char c) { return options.delims.find(c) != std::string::npos; };
    // Token n starts at starts[n-1]; tokens never hold delimiters.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // A run of delimiters counts as one: with a comma as delimiter, "a,,b" has two tokens, and
    // delimiters at the start are skipped.
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isDelim(line[pos])) ++pos;
        if (pos >= line.size()) break;
        const std::size_t start = pos;
        while (pos < line.size() && !isDelim(line[pos])) ++pos;
        spans.emplace_back(start, pos);
    }
    std::vector<std::string> values;
    bool any = false;
    for (int t : options.tokens) {
        if (t <= static_cast<int>(spans.size())) {
            const auto [b, e] = spans[static_cast<std::size_t>(t - 1)];
            values.emplace_back(line.substr(b, e - b));
            any = true;
        } else {
            // The empty value holds the variable's place: tokens 1 and 3 on "a b" give "a" and "",
            // and later values keep their letters.
            values.emplace_back();
        }
    }
    if (options.rest) {
        // The highest token number, counted from 1, is also the index of the span behind it. With
        // "tokens=1,*" the line "a b  c" gives "a" and "b  c", its inner blanks kept; without
        // numbered tokens the rest starts at the first token.
        const std::size_t last =
            options.tokens.empty() ? 0 : static_cast<std::size_t>(options.tokens.back());
        if (last < spans.size()) {
            values.emplace_back(line.substr(spans[last].first));
            any = true;
        } else {
            values.emplace_back();
        }
    }
    if (!any) return std::nullopt;
    return values;
}

std::vector<std::string> SplitArguments(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            // A quote switches the mode and is itself dropped, so "a b"c becomes one argument, a
            // bc. Marking the argument as begun lets an empty pair of quotes count as an empty
            // argument.
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    // Adds the last argument, also when its quote was never closed.
    if (inArg) args.push_back(std::move(current));
    return args;
}

std::optional<std::string> FindProgram(const std::string& folder, std::string_view command) {
    auto [sub, last] = SplitFolder(command);
    // A word without a folder is looked up in the given folder, a relative one below it, and a
    // rooted one where it says.
    const std::string dir = sub == "." ? folder : (sub[0] == '/' ? sub : folder + "/" + sub);
    std::vector<std::string> candidates;
    const auto ext = SplitExtension(last).second;
    if (EqualsIgnoringCase(ext, "exe") || EqualsIgnoringCase(ext, "com"))
        candidates.push_back(last);
    // Tried for words with another extension too: "tool.v2" is looked up as "tool.v2.exe" and then
    // "tool.v2.com".
    candidates.push_back(last + ".exe");
    candidates.push_back(last + ".com");
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry);
    // Candidates form the outer loop, so ".exe" wins over ".com" whatever order the folder lists
    // them in.
    for (const std::string& candidate : candidates) {
        for (const auto& entry : entries) {
            std::error_code typeError;
            if (EqualsIgnoringCase(entry.path().filename().string(), candidate) &&
                entry.is_regular_file(typeError)) {
                return entry.path().string();
            }
        }
    }
    return std::nullopt;
}

int RunBatchText(std::string_view text, std::FILE* out) { return Interpreter(out).Run(text); }

int RunBatchFile(const std::string& path, std::FILE* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        Print(out, "The batch file cannot be found.\r\n");
        std::fflush(out);
        return -1;
    }
    // The content is read in full before the first line runs, so a script that deletes or changes
    // its own file still runs to its end as read.
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    return RunBatchText(text, out);
}

}  // namespace scriptrun
