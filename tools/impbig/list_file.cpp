#include "tools/impbig/list_file.h"

#include <cstring>

#include "platform/file.h"

namespace impbig {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the list file line by line: a line ends at CR, LF or CR LF, and is
// never cut into pieces, so no part of a line is ever read as another line.
class LineReader {
public:
    explicit LineReader(platform::File& file) : file_(file) {}

    // False at the end of the file. A last line without a line end counts.
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == end_ && !Refill()) return !line.empty();
            const char c = buffer_[pos_++];
            if (c == '\n') return true;
            if (c == '\r') {
                if (pos_ == end_) Refill();
                if (pos_ < end_ && buffer_[pos_] == '\n') ++pos_;
                return true;
            }
            line.push_back(c);
        }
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
    // The line is a C string: a zero byte ends it; so do a carriage return
    // and a line feed, for callers that hand over a line with its end.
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
            while (p < line.size() && line[p] != '"') {
                arg.push_back(line[p++]);
            }
            if (p < line.size() && line[p] == '"') ++p;
        } else {
            while (p < line.size() && line[p] != ' ') {
                arg.push_back(line[p++]);
            }
        }
        args.push_back(std::move(arg));
        while (p < line.size() && IsBlank(line[p])) ++p;
    }
    return args;
}

bool ProcessListFile(std::string_view listPath, const LineHandler& handle, std::FILE* out,
                     ListCounts* counts) {
    platform::File file = platform::File::Open(listPath, platform::Mode::Read);
    if (!file) {
        std::fprintf(out, "Error opening listfile %.*s", static_cast<int>(listPath.size()),
                     listPath.data());
        return false;
    }
    int lineNumber = 0;
    ListCounts done;
    LineReader reader(file);
    std::string line;
    while (reader.Next(line)) {
        ++lineNumber;
        const std::vector<std::string> args = SplitListLine(line);
        if (args.empty()) continue;
        // A longer name fits no path: cutting it would name another file.
        bool tooLong = false;
        for (const std::string& arg : args) tooLong = tooLong || arg.size() > kMaxArgumentLength;
        if (tooLong) {
            std::fprintf(out, "Error in line %i: Name too long\n", lineNumber);
            ++done.refused;
            continue;
        }
        if (args.size() == 1) {
            std::fprintf(out, "Error in line %i: Not enought arguments\n", lineNumber);
            ++done.refused;
            continue;
        }
        ++done.processed;
        if (handle(args)) ++done.succeeded;
    }
    std::fprintf(out, "Processed %i files (%i sucessful, %i failed)\n", done.processed,
                 done.succeeded, done.processed - done.succeeded);
    if (counts) *counts = done;
    return true;
}

}  // namespace impbig
