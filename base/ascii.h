// ASCII case folding, the rule names are compared by everywhere: archive
// entry names, file names in the game folder, the install script's words.
// Only A-Z fold; every other byte, non-ASCII ones included, stays itself.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline constexpr char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string FoldedAscii(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = FoldAscii(c);
    return folded;
}

inline constexpr bool EqualsFoldingAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

}  // namespace base
