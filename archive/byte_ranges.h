// Half-open byte ranges [first, second) of a file, kept sorted by start and
// merged, as the entry table (what the entries cover) and the header
// rewrite (what must not be cleared) keep them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace archive {

using ByteRange = std::pair<std::int64_t, std::int64_t>;

// Adds `range` to merged ranges whose starts are all at or below its start,
// joining it to the last one when they overlap or touch.
inline void AppendMerged(std::vector<ByteRange>& merged, ByteRange range) {
    if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
    } else {
        merged.push_back(range);
    }
}

// Sorts `ranges` and merges those that overlap or touch.
inline void MergeRanges(std::vector<ByteRange>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<ByteRange> merged;
    merged.reserve(ranges.size());
    for (const ByteRange& range : ranges) AppendMerged(merged, range);
    ranges = std::move(merged);
}

// The parts of [from, to) that no range of the sorted, merged `ranges`
// covers, in order.
inline std::vector<ByteRange> Uncovered(const std::vector<ByteRange>& ranges, std::int64_t from,
                                        std::int64_t to) {
    std::vector<ByteRange> gaps;
    if (from >= to) return gaps;
    auto it = std::upper_bound(ranges.begin(), ranges.end(),
                               ByteRange(from, std::numeric_limits<std::int64_t>::max()));
    if (it != ranges.begin()) --it;
    std::int64_t cursor = from;
    for (; it != ranges.end() && it->first < to; ++it) {
        if (it->second <= cursor) continue;
        if (it->first > cursor) gaps.emplace_back(cursor, it->first);
        cursor = std::max(cursor, it->second);
    }
    if (cursor < to) gaps.emplace_back(cursor, to);
    return gaps;
}

}  // namespace archive
