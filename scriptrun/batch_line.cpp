/*
 * Scans the text of one batch line into strings, views and small structs without running anything.
 * ExpandPercents has to come before the parsers, because it turns "%%i" into the "%i" that
 * ParseForCommand and SubstituteLoopVariables look for. ParseForCommand hands quoted options to
 * ParseForOptions and keeps the loop body as text, which SubstituteLoopVariables can then fill in
 * for each set of values. The views that SplitCommandWord, LabelOf and GotoTarget return point
 * into the caller's text, which must outlive them.
 */
#include "scriptrun/batch_line.h"

#include <charconv>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "scriptrun/text.h"

namespace scriptrun {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first word of `text` (up to a blank outside double quotes, quotes
// dropped) and what follows it.
std::pair<std::string, std::string_view> NextWord(std::string_view text) {
    // The text `"my file" del x` gives the word `my file` and the rest `del x`. A quote that is
    // not closed takes in everything to the end.
    text = TrimLeft(text);
    std::string word;
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break;
        } else {
            word += c;
        }
    }
    return {std::move(word), TrimLeft(text.substr(i))};
}

}  // namespace

std::string ExpandPercents(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // This test comes first so that the second "%" of a pair is not taken for the start of a
        // name. Output is not scanned again, so "%%i" stays "%i" and percent signs inside a
        // variable's value are kept.
        if (i + 1 < s.size() && s[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (i + 1 < s.size() && (IsDigit(s[i + 1]) || s[i + 1] == '*')) {
            ++i;
        } else {
            const auto close = s.find('%', i + 1);
            // With no closing percent sign, just this character is dropped and the text after it
            // is copied as usual.
            if (close == std::string_view::npos) continue;
            const std::string name(s.substr(i + 1, close - i - 1));
            // An unset variable gives a null pointer, which must not be appended. The name runs to
            // the next percent sign whatever lies between, so "50% off %X%" looks up " off " and,
            // if that is unset, becomes "50X".
            if (const char* value = std::getenv(name.c_str())) out += value;
            i = close;
        }
    }
    return out;
}

std::vector<std::string> SplitArguments(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    // inArg is kept apart from `current` so that an empty pair of quotes still counts as an
    // argument: `a "" "b c"d` gives `a`, an empty string and `b cd`.
    bool inArg = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(std::move(current));
            // The string was moved from, so its content is unspecified until it is cleared.
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(std::move(current));
    return args;
}

CommandWords SplitCommandWord(std::string_view line) {
    line = TrimLeft(line);
    const auto end = line.find_first_of(kBlanks);
    if (end == std::string_view::npos) return {line, {}};
    // One blank is dropped and further ones stay at the front of `rest`. When the blank ends the
    // line, end + 1 equals the size, which substr accepts.
    return {line.substr(0, end), line.substr(end + 1)};
}

std::optional<EchoCommand> ParseEcho(std::string_view line) {
    line = TrimLeft(line);
    if (!StartsWithIgnoringCase(line, "echo")) return std::nullopt;
    if (line.size() > 4 &&
        std::string_view(" \t.:;,=(/+[]").find(line[4]) == std::string_view::npos) {
        return std::nullopt;  // a longer word, such as "echoes"
    }
    // The separator decides how the rest is read: "echo on" switches the state, while "echo.on"
    // prints "on". Likewise "echo " asks for the state and "echo." prints an empty line.
    const bool blankSeparated = line.size() > 4 && (line[4] == ' ' || line[4] == '\t');
    const std::string_view text = line.size() > 4 ? line.substr(5) : std::string_view{};
    if (line.size() == 4 || (blankSeparated && TrimLeft(text).empty())) {
        return EchoCommand{EchoCommand::Kind::ShowState, {}};
    }
    if (blankSeparated) {
        const std::string_view word = TrimRight(TrimLeft(text));
        if (EqualsIgnoringCase(word, "on")) return EchoCommand{EchoCommand::Kind::SwitchOn, {}};
        if (EqualsIgnoringCase(word, "off")) return EchoCommand{EchoCommand::Kind::SwitchOff, {}};
    }
    // The text is passed on untrimmed, so "echo  hi" with two blanks prints " hi". "echo on now"
    // also ends up here, since the whole text has to equal "on" to switch.
    return EchoCommand{EchoCommand::Kind::Print, std::string(text)};
}

std::optional<ForCommand> ParseForCommand(std::string_view text) {
    ForCommand command;
    text = TrimLeft(text);
    const bool lines = StartsWithIgnoringCase(text, "/f");
    if (lines) text = TrimLeft(text.substr(2));
    // Options are looked for after /f alone; a quote in the plain form fails the test for the
    // percent sign below.
    if (lines && !text.empty() && text[0] == '"') {
        const auto close = text.find('"', 1);
        if (close == std::string_view::npos ||
            !ParseForOptions(text.substr(1, close - 1), command.options)) {
            return std::nullopt;
        }
        text = TrimLeft(text.substr(close + 1));
    }
    if (text.size() < 2 || text[0] != '%') return std::nullopt;
    command.variable = text[1];
    text = TrimLeft(text.substr(2));
    if (!StartsWithIgnoringCase(text, "in")) return std::nullopt;
    text = TrimLeft(text.substr(2));
    if (text.empty() || text[0] != '(') return std::nullopt;
    // The set ends at the last ')' that is followed by DO.
    std::size_t close = std::string_view::npos;
    std::string_view body;
    // In `('dir (x)') do echo (hi)` the first ")" is followed by a quote and the last by nothing,
    // so the middle one ends the set. The blank required after DO keeps a word such as "done" from
    // matching.
    for (auto p = text.find(')'); p != std::string_view::npos; p = text.find(')', p + 1)) {
        const std::string_view after = TrimLeft(text.substr(p + 1));
        if (after.size() > 2 && StartsWithIgnoringCase(after, "do") &&
            (after[2] == ' ' || after[2] == '\t')) {
            close = p;
            body = TrimLeft(after.substr(3));
        }
    }
    if (close == std::string_view::npos || body.empty()) return std::nullopt;
    const std::string_view set = TrimRight(TrimLeft(text.substr(1, close - 1)));
    command.body = std::string(body);
    if (!lines) {
        command.source = ForCommand::Source::Names;
        command.set = std::string(set);
        return command;
    }

    // usebackq moves each role to another quote: backquotes mark a command and single quotes a
    // string. A set in double quotes then counts as file names and keeps its quotes.
    const char commandQuote = command.options.usebackq ? '`' : '\'';
    const char stringQuote = command.options.usebackq ? '\'' : '"';
    // The size test keeps a lone quote character from serving as both the opening and the closing
    // one.
    if (set.size() >= 2 && set.front() == commandQuote && set.back() == commandQuote) {
        command.source = ForCommand::Source::Command;
        command.set = std::string(set.substr(1, set.size() - 2));
    } else if (set.size() >= 2 && set.front() == stringQuote && set.back() == stringQuote) {
        command.source = ForCommand::Source::String;
        command.set = std::string(set.substr(1, set.size() - 2));
    } else {
        command.source = ForCommand::Source::Files;
        command.set = std::string(set);
    }
    return command;
}

std::optional<IfCommand> ParseIfCommand(std::string_view text) {
    IfCommand command;
    auto [word, rest] = NextWord(text);
    if (EqualsIgnoringCase(word, "not")) {
        command.negate = true;
        // `rest` is a view into the caller's text, so it stays valid while both variables are
        // replaced.
        std::tie(word, rest) = NextWord(rest);
    }
    // TEXT1==TEXT2, with or without blanks around the "==".
    if (const auto equals = word.find("==");
        equals != std::string::npos || rest.starts_with("==")) {
        command.kind = IfCommand::Kind::Equal;
        // "a==b" arrives as one word and is split at its first "==". In "a == b" the word is just
        // "a" and the "==" stands at the front of `rest`.
        if (equals != std::string::npos) {
            command.name = word.substr(0, equals);
            command.other = word.substr(equals + 2);
        } else {
            command.name = std::move(word);
            std::tie(command.other, rest) = NextWord(rest.substr(2));
        }
        if (command.other.empty() && equals != std::string::npos && equals + 2 == word.size())
            std::tie(command.other, rest) = NextWord(rest);
        command.command = std::string(TrimRight(rest));
        if (command.command.empty()) return std::nullopt;
        return command;
    }
    auto [operand, after] = NextWord(rest);
    if (operand.empty()) return std::nullopt;
    if (EqualsIgnoringCase(word, "exist")) {
        // The kind is not set here because IfCommand starts out as Exist.
        command.name = std::move(operand);
    } else if (EqualsIgnoringCase(word, "errorlevel")) {
        command.kind = IfCommand::Kind::ErrorLevel;
        const char* end = operand.data() + operand.size();
        const auto [stop, ec] = std::from_chars(operand.data(), end, command.level);
        // Both tests are needed: "1x" stops before the end, while a number too large for int is
        // read to the end and is reported through ec alone.
        if (ec != std::errc() || stop != end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    command.command = std::string(TrimRight(after));
    if (command.command.empty()) return std::nullopt;
    return command;
}

// A lone ":" gives an empty label, not nullopt, and "::note" gives ":note".
std::optional<std::string_view> LabelOf(std::string_view line) {
    line = TrimLeft(line);
    if (line.empty() || line[0] != ':') return std::nullopt;
    line.remove_prefix(1);
    return line.substr(0, line.find_first_of(kBlanks));
}

std::string_view GotoTarget(std::string_view text) {
    text = TrimLeft(text);
    if (!text.empty() && text[0] == ':') text.remove_prefix(1);
    return text.substr(0, text.find_first_of(kBlanks));
}

std::string SubstituteLoopVariables(std::string_view body, char first,
                                    const std::vector<std::string>& values, FileSizeOf fileSize) {
    // The value of the variable `letter`, or nothing when it is none.
    const auto value = [&](char letter) -> const std::string* {
        // With first 'i' and two values, 'i' gives 0 and 'j' gives 1. 'I' gives a negative number
        // and 'k' gives 2, so neither is a variable.
        const int k = static_cast<unsigned char>(letter) - static_cast<unsigned char>(first);
        if (k < 0 || k >= static_cast<int>(values.size())) return nullptr;
        return &values[static_cast<std::size_t>(k)];
    };
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%' || i + 1 >= body.size()) {
            // Inserted values are not scanned again, so a percent sign inside a value stays as it
            // is. With first 'i' and the values `a` and `"b c"`, the body `copy %i %~j` becomes
            // `copy a b c`.
            out += body[i];
        } else if (const std::string* v = value(body[i + 1])) {
            out += *v;
            ++i;
        } else if (body[i + 1] != '~' || i + 2 >= body.size()) {
            out += body[i];
        } else if (const std::string* bare = value(body[i + 2])) {
            std::string_view text = *bare;
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            out += text;
            // The bare form is tried before the size form, so when z is itself a loop variable,
            // "%~z" means its unquoted value.
            i += 2;
        } else if (const std::string* sized = i + 3 < body.size() && Lower(body[i + 2]) == 'z'
                                                  ? value(body[i + 3])
                                                  : nullptr) {
            // Without a callback, or when it finds no size, the whole "%~zX" is replaced by
            // nothing.
            const std::optional<std::uint64_t> size = fileSize ? fileSize(*sized) : std::nullopt;
            if (size) out += std::to_string(*size);
            i += 3;
        } else {
            // Just the percent sign is copied; the characters after it go through the loop in
            // their own turn, so an unknown "%x" comes out unchanged.
            out += body[i];
        }
    }
    return out;
}

}  // namespace scriptrun
