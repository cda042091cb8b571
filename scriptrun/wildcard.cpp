#include "scriptrun/wildcard.h"

#include <utility>
#include <vector>

#include "scriptrun/text.h"

namespace scriptrun {

namespace {

// One segment (name part or extension) of a match, run as a set of pattern
// positions. A `*` may stay where it is or be passed over; a `?` of the
// segment's closing run of `?` may be passed over; `allowDot` decides
// whether a `?` consumes a dot.
bool MatchSegment(std::string_view p, std::string_view s, bool allowDot) {
    const std::size_t m = p.size();
    const std::size_t lastOther = p.find_last_not_of('?');
    const std::size_t optionalFrom = lastOther == std::string_view::npos ? 0 : lastOther + 1;
    // Empty moves only go forward, so one pass in position order closes a set.
    auto close = [&](std::vector<char>& set) {
        for (std::size_t i = 0; i < m; ++i) {
            if (set[i] && (p[i] == '*' || i >= optionalFrom)) set[i + 1] = 1;
        }
    };
    std::vector<char> now(m + 1, 0), next(m + 1, 0);
    now[0] = 1;
    close(now);
    for (const char c : s) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            if (!now[i]) continue;
            if (p[i] == '*') {
                next[i] = 1;
            } else if (p[i] == '?' ? (allowDot || c != '.') : Lower(p[i]) == Lower(c)) {
                next[i + 1] = 1;
            } else {
                continue;
            }
            any = true;
        }
        if (!any) return false;
        close(next);
        std::swap(now, next);
    }
    return now[m] != 0;
}

// Name part and extension, split at the last dot; a leading dot does not
// start an extension.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern.find('.') == std::string_view::npos) return MatchSegment(pattern, name, false);
    const auto [patternBase, patternExt] = SplitExtension(pattern);
    const auto [base, ext] = SplitExtension(name);
    return MatchSegment(patternBase, base, true) && MatchSegment(patternExt, ext, true);
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace scriptrun
