// Small text helpers of the interpreter: the command interpreter compares
// command words and file names without regard to case (ASCII letters only).
#pragma once

#include <algorithm>
#include <string_view>

#include "base/ascii.h"

namespace scriptrun {

// Compares text through one shared case folding and cuts spaces and tabs off either end; nothing
// is copied, so a trimmed view is valid only as long as the caller's characters.
inline constexpr std::string_view kBlanks = " \t";

using base::FoldAscii;
inline char Lower(char c) { return FoldAscii(c); }

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal takes its length from `a` alone and would read
    // past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Names differing only in case are equivalent here, neither being less.
inline bool LessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

inline std::string_view TrimLeft(std::string_view s) {
    const auto p = s.find_first_not_of(kBlanks);
    // Text of blanks alone gives an empty view; substr(npos) would throw.
    return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

inline std::string_view TrimRight(std::string_view s) {
    const auto p = s.find_last_not_of(kBlanks);
    // `p` is an index, substr wants a count: "del  " gives p = 2 and keeps 3 characters.
    return p == std::string_view::npos ? std::string_view{} : s.substr(0, p + 1);
}

}  // namespace scriptrun
