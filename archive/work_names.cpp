#include "archive/work_names.h"

#include <cstdio>

#include "base/path.h"
#include "platform/file.h"

namespace archive {

namespace {

// Paths live in buffers of 260 characters.
constexpr std::size_t kMaxPath = 259;
// A token that expands to a path part must leave room for one more character.
constexpr std::size_t kMaxAfterPart = 258;

struct PathParts {
    std::string_view drive;      // "C:" or empty
    std::string_view directory;  // without the trailing separator; "." when none
    std::string_view base;       // file part up to its last dot
    std::string_view extension;  // after the file part's last dot
};

// The separators are this system's (platform::IsSeparator): on Windows a
// forward slash is part of a name here, as it always was for these names.
PathParts Split(std::string_view path) {
    PathParts parts;
    std::string_view rest = path;
    if (path.size() >= 3 && path[1] == ':' && platform::IsSeparator(path[2])) {
        parts.drive = path.substr(0, 2);
        rest = path.substr(3);
    }
    const base::PathSplit folder = base::SplitPath(rest, platform::IsSeparator);
    parts.directory = folder.hasFolder ? folder.folder : std::string_view(".");
    const base::NameSplit name = base::SplitExtension(folder.name);
    parts.base = name.stem;
    parts.extension = name.extension;
    return parts;
}

}  // namespace

bool FormatPath(std::string_view path, std::string_view pattern, std::string& output) {
    if (path.empty() || pattern.empty()) return false;
    const PathParts parts = Split(path);
    std::string temp;
    bool tempAsked = false;

    std::string out;
    auto putPart = [&out](std::string_view part) {
        if (out.size() + part.size() > kMaxAfterPart) return false;
        out.append(part);
        return true;
    };
    auto putChar = [&out](char c) {
        if (out.size() >= kMaxPath) return false;
        out.push_back(c);
        return true;
    };

    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            if (!putChar(c)) return false;
            continue;
        }
        const char token = pattern[++i];
        bool ok = true;
        switch (token) {
            case 'd':
                ok = putPart(parts.drive);
                break;
            case 'p':
                ok = putPart(parts.directory);
                break;
            case 'P':
                if (!parts.drive.empty()) {
                    ok = putPart(std::string(parts.drive) + "\\" + std::string(parts.directory));
                } else {
                    ok = putPart(parts.directory);
                }
                break;
            case 'f':
                ok = putPart(parts.base);
                break;
            case 'e':
                ok = putPart(parts.extension);
                break;
            case 'F': {
                std::string name(parts.base);
                if (!parts.base.empty() && !parts.extension.empty()) name += '.';
                name.append(parts.extension);
                ok = putPart(name);
                break;
            }
            case 't':
                if (!tempAsked) {
                    tempAsked = true;
                    if (!platform::TempDirectory(temp) || temp.size() > kMaxPath) temp.clear();
                }
                ok = putPart(temp);
                break;
            case '%':
                ok = putChar('%');
                break;
            default:
                ok = putChar('%') && putChar(token);
                break;
        }
        if (!ok) return false;
    }
    output = std::move(out);
    return true;
}

bool WorkNameCandidate(std::string_view path, int k, std::string& name) {
    if (path.empty() || k < -1 || k > 98) return false;
    std::string directory, base, extension;
    if (!FormatPath(path, "%P", directory) || !FormatPath(path, "%f", base) ||
        !FormatPath(path, "%e", extension)) {
        return false;
    }
    // Built names join with a backslash; the platform layer maps it.
    char candidate[512];
    const int length = k < 0 ? std::snprintf(candidate, sizeof candidate, "%s\\~%s.%s",
                                             directory.c_str(), base.c_str(), extension.c_str())
                             : std::snprintf(candidate, sizeof candidate, "%s\\~%s%.2i.%s",
                                             directory.c_str(), base.c_str(), k, extension.c_str());
    if (length < 0 || static_cast<std::size_t>(length) > kMaxPath) return false;
    name.assign(candidate, static_cast<std::size_t>(length));
    return true;
}

bool MakeWorkName(std::string& path) {
    std::string candidate;
    for (int k = -1; k <= 98; ++k) {
        if (!WorkNameCandidate(path, k, candidate)) return false;
        if (!platform::CanOpenForReading(candidate)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

platform::File CreateWorkFile(std::string& path) {
    std::string candidate, first;
    for (int k = -1; k <= 98; ++k) {
        if (!WorkNameCandidate(path, k, candidate)) break;
        if (first.empty()) first = candidate;
        platform::File file = platform::File::Open(candidate, platform::Mode::CreateNew);
        if (file) {
            path = std::move(candidate);
            return file;
        }
    }
    // The name a message about the failure shows: the working file that
    // could not be made, not the file it was to be made for.
    if (!first.empty()) path = std::move(first);
    return {};
}

bool MakeSystemTempName(std::string& output, const char* prefix) {
    if (prefix == nullptr) prefix = "tmp";
    std::string directory;
    if (!platform::TempDirectory(directory) || directory.size() > kMaxPath) return false;
    std::string created;
    if (!platform::CreateUniqueFile(directory, prefix, created)) return false;
    output = std::move(created);
    return true;
}

}  // namespace archive
