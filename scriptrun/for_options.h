// The options of FOR /F and how they cut one line of its input into the
// values of the loop's variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriptrun {

// The options string of FOR /F, e.g. "tokens=1,2 delims=.".
struct ForOptions {
    std::vector<int> tokens{1};  // ascending, distinct, 1-based
    bool rest = false;           // a trailing `*`: one more variable for the rest of the line
    std::string delims = " \t";
    char eol = ';';  // lines starting with it are skipped ('\0': none)
    int skip = 0;    // leading lines skipped
    bool usebackq = false;
};

// False on a malformed options string.
bool ParseForOptions(std::string_view text, ForOptions& options);

// The values of the loop's variables for one line, in variable order (a
// variable without a token gets ""), or nothing when the line yields no
// token at all or starts with the eol character.
std::optional<std::vector<std::string>> SplitForLine(std::string_view line,
                                                     const ForOptions& options);

}  // namespace scriptrun
