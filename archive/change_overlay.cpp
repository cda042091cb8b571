/*
 * Serves reads of an archive while its change still lies only in the log. After Reset sets the
 * starting length, Add and Truncate keep a map of disjoint runs, each tying a stretch of the
 * archive to its place in the log. Read layers disk bytes below the cut, zeros above it, then the
 * runs on top.
 */
#include "archive/change_overlay.h"

#include <algorithm>
#include <cstring>

namespace archive {

void ChangeOverlay::Reset(std::int64_t length) {
    runs_.clear();
    base_ = length_ = cut_ = length;
}

void ChangeOverlay::Add(std::int64_t position, std::int64_t count, std::int64_t at) {
    if (count <= 0) return;
    const std::int64_t end = position + count;
    // Runs it meets are cut back to what it leaves of them.
    auto it = runs_.upper_bound(position);
    if (it != runs_.begin() && std::prev(it)->second.End() > position) --it;
    while (it != runs_.end() && it->first < end) {
        // Copied before the erase, since both remaining pieces are built from it. With [0, 100)
        // stored at 16, adding 20 bytes at 40 leaves [0, 40) at 16 and [60, 100) at 76.
        const LogRun old = it->second;
        it = runs_.erase(it);
        if (old.position < position) {
            runs_.emplace(old.position, LogRun{old.position, position - old.position, old.at});
        }
        if (old.End() > end) {
            const std::int64_t skip = end - old.position;
            runs_.emplace(end, LogRun{end, old.End() - end, old.at + skip});
        }
    }
    // A run that continues the one before it in the archive and in the
    // log joins it: a change written in order stays a few runs.
    auto before = runs_.lower_bound(position);
    if (before != runs_.begin()) {
        LogRun& last = std::prev(before)->second;
        if (last.End() == position && last.at + last.count == at) {
            last.count += count;
            length_ = std::max(length_, end);
            return;
        }
    }
    runs_.emplace(position, LogRun{position, count, at});
    length_ = std::max(length_, end);
}

void ChangeOverlay::Truncate(std::int64_t length) {
    auto it = runs_.lower_bound(length);
    runs_.erase(it, runs_.end());
    if (!runs_.empty()) {
        LogRun& last = runs_.rbegin()->second;
        if (last.End() > length) last.count = length - last.position;
    }
    // Shortening lowers the cut and growing leaves it: 1000 bytes cut to 400 and then set to 900
    // keep the cut at 400, so the old disk bytes from 400 on stay hidden.
    if (length < length_) cut_ = std::min(cut_, length);
    length_ = length;
}

std::size_t ChangeOverlay::Read(platform::File& disk, platform::File& log, std::int64_t position,
                                void* buffer, std::size_t count) const {
    if (position < 0 || position >= length_ || count == 0) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(count, length_ - position));
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    const std::int64_t fromDisk = std::clamp<std::int64_t>(cut_ - position, 0, end - position);
    if (fromDisk > 0) {
        const std::size_t got = disk.ReadAt(position, out, static_cast<std::size_t>(fromDisk));
        if (got != static_cast<std::size_t>(fromDisk)) return got;
    }
    std::memset(out + fromDisk, 0, count - static_cast<std::size_t>(fromDisk));
    auto it = runs_.upper_bound(position);
    if (it != runs_.begin()) --it;
    for (; it != runs_.end() && it->first < end; ++it) {
        const LogRun& run = it->second;
        const std::int64_t from = std::max(position, run.position);
        const std::int64_t to = std::min(end, run.End());
        if (from >= to) continue;
        const auto n = static_cast<std::size_t>(to - from);
        // Runs are laid in order, so when the log reads short, the bytes before this point are
        // already final and their number is returned.
        if (log.ReadAt(run.at + (from - run.position), out + (from - position), n) != n) {
            return static_cast<std::size_t>(from - position);
        }
    }
    return count;
}

std::vector<LogRun> ChangeOverlay::Runs() const {
    std::vector<LogRun> runs;
    runs.reserve(runs_.size());
    for (const auto& [position, run] : runs_) runs.push_back(run);
    return runs;
}

std::vector<ByteRange> ChangeOverlay::Unwritten() const {
    std::vector<ByteRange> covered;
    covered.reserve(runs_.size());
    for (const auto& [position, run] : runs_) covered.emplace_back(run.position, run.End());
    // The map yields the sorted, disjoint ranges this call needs. Ten bytes added at 150 over a
    // 100-byte file leave [100, 150) to be zeroed.
    return Uncovered(covered, cut_, length_);
}

}  // namespace archive
