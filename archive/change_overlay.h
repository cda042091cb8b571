// The overlay of one uncommitted change: where its new bytes lie in the
// log's draft, by position in the archive, and the lengths it set. Reads
// during the change see the archive through it; no new byte is held in
// memory. Memory: one node per run of new bytes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "archive/byte_ranges.h"
#include "archive/redo_log.h"
#include "platform/file.h"

namespace archive {

class ChangeOverlay {
public:
    // No change, over a file of `length` bytes.
    void Reset(std::int64_t length);
    bool Empty() const { return runs_.empty() && length_ == base_ && cut_ == base_; }

    std::int64_t Base() const { return base_; }      // the length on the disk
    std::int64_t Length() const { return length_; }  // the length with the change
    // The shortest the change cut the file to: bytes from there up to a
    // later length read as zeros unless written.
    std::int64_t Cut() const { return cut_; }

    // `count` new bytes for `position`, stored at `at` in the log; they
    // hide whatever the change wrote there before.
    void Add(std::int64_t position, std::int64_t count, std::int64_t at);
    void Truncate(std::int64_t length);

    // Reads the content with the change: the disk below the cut, zeros
    // above it, new bytes from `log`. Bytes actually read.
    std::size_t Read(platform::File& disk, platform::File& log, std::int64_t position, void* buffer,
                     std::size_t count) const;

    // The runs in order, as the log's index records them.
    std::vector<LogRun> Runs() const;
    // What of [cut, length) no run covers: zeros the commit must write.
    std::vector<ByteRange> Unwritten() const;

private:
    std::map<std::int64_t, LogRun> runs_;  // by position; disjoint
    std::int64_t base_ = 0;
    std::int64_t length_ = 0;
    std::int64_t cut_ = 0;
};

}  // namespace archive
