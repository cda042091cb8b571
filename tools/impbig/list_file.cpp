#include "list_file.h"

#include <cstring>

#include "file.h"

namespace impbig {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the list file in the pieces the tool has always used: up to and
// including the next line feed, at most kLinePieceLength characters.
class PieceReader {
public:
    explicit PieceReader(platform::File& file) : file_(file) {}

    bool Next(std::string& piece) {
        piece.clear();
        while (piece.size() < kLinePieceLength) {
            if (pos_ == end_ && !Refill()) break;
            const char c = buffer_[pos_++];
            piece.push_back(c);
            if (c == '\n') break;
        }
        return !piece.empty();
    }

private:
    bool Refill() {
        pos_ = 0;
        end_ = file_.Read(buffer_, sizeof buffer_);
        return end_ > 0;
    }

    platform::File& file_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

std::vector<std::string> SplitListLine(std::string_view line) {
    // The line is a C string: a zero byte ends it. So does the first carriage
    // return, and a line feed too, so that files with bare line feeds do not
    // leave one at the end of the last argument.
    const std::size_t end = line.find_first_of(std::string_view("\0\r\n", 3));
    if (end != std::string_view::npos) line = line.substr(0, end);

    std::size_t p = 0;
    while (p < line.size() && IsBlank(line[p])) ++p;
    const std::string_view rest = line.substr(p);
    std::vector<std::string> args;
    if (rest.empty() || rest.starts_with("//") || rest.starts_with("#")) return args;

    while (p < line.size() && args.size() < kMaxArguments) {
        std::string arg;
        if (line[p] == '"') {
            ++p;
            while (p < line.size() && line[p] != '"' && arg.size() < kMaxArgumentLength) {
                arg.push_back(line[p++]);
            }
            if (p < line.size() && line[p] == '"') ++p;
        } else {
            while (p < line.size() && line[p] != ' ' && arg.size() < kMaxArgumentLength) {
                arg.push_back(line[p++]);
            }
        }
        args.push_back(std::move(arg));
        while (p < line.size() && IsBlank(line[p])) ++p;
    }
    return args;
}

bool ProcessListFile(std::string_view listPath, const LineHandler& handle, std::FILE* out) {
    platform::File file = platform::File::Open(listPath, platform::Mode::Read);
    if (!file) {
        std::fprintf(out, "Error opening listfile %.*s", static_cast<int>(listPath.size()),
                     listPath.data());
        return false;
    }
    int lineNumber = 0;
    int processed = 0;
    int succeeded = 0;
    PieceReader reader(file);
    std::string piece;
    while (reader.Next(piece)) {
        ++lineNumber;
        const std::vector<std::string> args = SplitListLine(piece);
        if (args.empty()) continue;
        if (args.size() == 1) {
            std::fprintf(out, "Error in line %i: Not enought arguments\n", lineNumber);
            continue;
        }
        ++processed;
        if (handle(args)) ++succeeded;
    }
    std::fprintf(out, "Processed %i files (%i sucessful, %i failed)\n", processed, succeeded,
                 processed - succeeded);
    return true;
}

}  // namespace impbig
