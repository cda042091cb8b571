// List files of impbig's /il and /el commands: one import or export per
// line, "<internal name> <file> [/c]", with comments, indents and quoted
// names. Read as raw bytes, in pieces of at most 2046 characters.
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

// A longer line is read, and counted, as several lines.
inline constexpr std::size_t kLinePieceLength = 2046;
// Text after the eighth argument is ignored.
inline constexpr std::size_t kMaxArguments = 8;
// An argument that reaches this length ends there; the rest starts the next.
inline constexpr std::size_t kMaxArgumentLength = 259;

enum class ListOperation { Import, Export };

// The arguments of one line as read (a line feed may end it). Empty for a
// blank line and for a comment ("//" or "#" after the indent).
std::vector<std::string> SplitListLine(std::string_view line);

// Runs `handle` for every line of the list file that has two or more
// arguments, and prints the line errors and the closing count on `out`.
// The handler's result counts the line as successful. False only when the
// list file cannot be opened.
using LineHandler = std::function<bool(const std::vector<std::string>& args)>;
bool ProcessListFile(std::string_view listPath, const LineHandler& handle, std::FILE* out);

// Imports (with "/c" as third argument: compressed) or exports every line's
// pair against the open archive, printing a success line for each.
bool RunListFile(archive::ZARiz& archive, std::string_view listPath, ListOperation operation,
                 std::FILE* out = stdout);

}  // namespace impbig
