// List files of impbig's /il and /el commands: one import or export per
// line, "<internal name> <file> [/c]", with comments, indents and quoted
// names. Read as raw bytes; a line ends at CR, LF or CR LF, however long.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {
class ZARiz;
}

namespace impbig {

// Text after the eighth argument is ignored.
inline constexpr std::size_t kMaxArguments = 8;
// A line with a longer argument (a name that fits no path) is refused whole.
inline constexpr std::size_t kMaxArgumentLength = 259;

enum class ListOperation { Import, Export };

// The arguments of one line, whole (a zero byte, CR or LF ends the line).
// Empty for a blank line and for a comment ("//" or "#" after the indent).
std::vector<std::string> SplitListLine(std::string_view line);

// What a list file run did, line by line.
struct ListCounts {
    int processed = 0;  // lines with two or more arguments
    int succeeded = 0;  // of those, the ones whose handler succeeded
    int refused = 0;    // lines with a single argument or a name too long
    bool AllSucceeded() const { return refused == 0 && succeeded == processed; }
};

// Runs `handle` for every line of the list file that has two or more
// arguments, and prints the line errors and the closing count on `out`.
// The handler's result counts the line as successful. False only when the
// list file cannot be opened; `counts`, when given, receives the counts.
using LineHandler = std::function<bool(const std::vector<std::string>& args)>;
bool ProcessListFile(std::string_view listPath, const LineHandler& handle, std::FILE* out,
                     ListCounts* counts = nullptr);

// Imports (with "/c" as third argument: compressed) or exports every line's
// pair against the open archive, printing a success line for each.
bool RunListFile(archive::ZARiz& archive, std::string_view listPath, ListOperation operation,
                 std::FILE* out = stdout, ListCounts* counts = nullptr);

}  // namespace impbig
