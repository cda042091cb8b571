// Small helpers for the texts the installer shows: its messages, boxes and
// the unattended mode's lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace installer {

// A path as messages show it: with the system's separator (on Linux the
// backslashes the names are built with become slashes).
inline std::string ShownPath(std::string_view path) { return platform::NativePath(path); }

// The texts joined into one string. (Message texts are built with it:
// GCC 12 warns, wrongly, about `"text" + std::string(...)` under -O2.)
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

}  // namespace installer
