// The project's own paths: 8-bit strings in the Windows convention, built
// with a backslash; platform/ maps it at the system call (file.h). Pure
// string work, no system calls: names are joined and cut here, and the
// system's spelling of a name is platform::JoinPath's and
// platform::FullPath's job.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `name` inside `folder`: folder + "\" + name, the folder as it is (a
// trailing separator gives a doubled one, which every system accepts, and
// the name stays the one that messages show).
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path += '\\';
    path += name;
    return path;
}

// Both slashes separate folders, as the command interpreter takes them.
inline constexpr bool IsEitherSlash(char c) { return c == '\\' || c == '/'; }

// A path cut at its last separator: "fe\x.big" gives folder "fe" and name
// "x.big"; "\x.big" an empty folder. Without a separator, `hasFolder` is
// false and the name is the whole path.
struct PathSplit {
    std::string_view folder;
    std::string_view name;
    bool hasFolder = false;
};

template <class IsSeparator>
constexpr PathSplit SplitPath(std::string_view path, IsSeparator isSeparator) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (isSeparator(path[i])) return {path.substr(0, i), path.substr(i + 1), true};
    }
    return {{}, path, false};
}

constexpr PathSplit SplitPath(std::string_view path) { return SplitPath(path, IsEitherSlash); }

// A name cut at its last dot: "a.b.big" gives stem "a.b" and extension
// "big", ".big" an empty stem. Without a dot, `hasExtension` is false and
// the stem is the whole name. Separators are not looked at: cut the last
// part of a path (SplitPath) first.
struct NameSplit {
    std::string_view stem;
    std::string_view extension;
    bool hasExtension = false;
};

constexpr NameSplit SplitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}, false};
    return {name.substr(0, dot), name.substr(dot + 1), true};
}

}  // namespace base
