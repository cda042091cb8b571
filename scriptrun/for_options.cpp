/*
 * Reads the option string of FOR /F and applies the result to single lines. ParseForOptions moves
 * one position through the text, keyword by keyword, and leaves the token numbers sorted, unique
 * and between 1 and 31. SplitForLine depends on that order to find where the rest of the line
 * begins. Its values come in the order of the token numbers, with the rest last, as
 * SubstituteLoopVariables expects for consecutive letters.
 */
#include "scriptrun/for_options.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "scriptrun/text.h"

namespace scriptrun {

bool ParseForOptions(std::string_view text, ForOptions& options) {
    // Options from an earlier call are dropped first. After a failure the struct may hold those
    // keywords that were read before the error.
    options = ForOptions{};
    std::size_t pos = 0;
    auto keyword = [&](std::string_view k) {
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
            options.tokens.clear();
            options.rest = false;
            std::string_view list = word();
            // A final "*" asks for the rest of the line and may follow a comma or a number:
            // "1,3-5*" gives tokens 1, 3, 4 and 5 plus the rest, and "*" alone gives just the
            // rest.
            if (!list.empty() && list.back() == '*') {
                options.rest = true;
                list.remove_suffix(1);
                if (!list.empty() && list.back() == ',') list.remove_suffix(1);
            }
            while (!list.empty()) {
                const auto comma = std::min(list.find(','), list.size());
                const std::string_view item = list.substr(0, comma);
                list = comma < list.size() ? list.substr(comma + 1) : std::string_view{};
                const auto dash = item.find('-');
                // The zeros matter when a number overflows: from_chars then leaves the variable
                // alone, and the range tests below refuse the 0.
                int from = 0, to = 0;
                const std::string_view a = item.substr(0, dash);
                const std::string_view b =
                    dash == std::string_view::npos ? a : item.substr(dash + 1);
                if (std::from_chars(a.data(), a.data() + a.size(), from).ptr !=
                        a.data() + a.size() ||
                    a.empty() ||
                    std::from_chars(b.data(), b.data() + b.size(), to).ptr != b.data() + b.size() ||
                    b.empty() || from < 1 || to < from || to > 31) {
                    return false;
                }
                for (int t = from; t <= to; ++t) options.tokens.push_back(t);
            }
            // "3,1,1-2" becomes 1, 2, 3, so values are handed out in line order and the last entry
            // is the largest.
            std::sort(options.tokens.begin(), options.tokens.end());
            options.tokens.erase(std::unique(options.tokens.begin(), options.tokens.end()),
                                 options.tokens.end());
            if (options.tokens.empty() && !options.rest) return false;
        } else if (keyword("delims=")) {
            options.delims = std::string(word());
            // A blank is a delimiter only when it ends the options.
            if (pos < text.size() &&
                text.find_first_not_of(kBlanks, pos) == std::string_view::npos) {
                // For "tokens=2 delims=, " the word is "," and the blank that ends the text is
                // added to it. In "delims= tokens=2" more text follows, so the set stays empty.
                options.delims += text[pos];
                pos = text.size();
            }
        } else if (keyword("eol=")) {
            if (pos >= text.size()) return false;
            // The character is taken as it stands, so even a blank can be the eol character.
            options.eol = text[pos++];
        } else if (keyword("skip=")) {
            const std::string_view n = word();
            // An empty number needs its own test, because from_chars then stops at the end of the
            // range as well.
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
    // The eol character counts just at the very start of the line, before leading delimiters are
    // skipped.
    if (options.eol != '\0' && !line.empty() && line[0] == options.eol) return std::nullopt;
    auto isDelim = [&](char c) { return options.delims.find(c) != std::string::npos; };
    // Token n starts at starts[n-1]; tokens never hold delimiters.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isDelim(line[pos])) ++pos;
        if (pos >= line.size()) break;
        const std::size_t start = pos;
        while (pos < line.size() && !isDelim(line[pos])) ++pos;
        // A run of delimiters separates once, so with "," the line "a,,b" has two tokens and no
        // empty one between them.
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
            // A missing token still takes its place as an empty string, so the values after it
            // keep their loop letters.
            values.emplace_back();
        }
    }
    if (options.rest) {
        // For "a b c d" split at blanks with token 1 and the rest, last is 1 and the rest starts
        // at the second token: "b c d", inner delimiters included. Without token numbers it starts
        // at the first token.
        const std::size_t last =
            options.tokens.empty() ? 0 : static_cast<std::size_t>(options.tokens.back());
        if (last < spans.size()) {
            values.emplace_back(line.substr(spans[last].first));
            any = true;
        } else {
            values.emplace_back();
        }
    }
    // A line that supplies none of the requested tokens gives no row at all, instead of a row of
    // empty strings.
    if (!any) return std::nullopt;
    return values;
}

}  // namespace scriptrun
