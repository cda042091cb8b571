// The undo journal that earlier versions wrote for a change made in place;
// a run that finds one left by an interrupted run of such a version rolls
// it back. It was written whole, put on the disk and only then given its
// name, before the first byte of the file was overwritten; deleting it was
// the change's commit. It holds what a
// rollback needs and what tells the file it belongs to:
// - the file's length before and after the change;
// - every range of the file below its old length that the change writes,
//   with the bytes it held before and the bytes it holds after (the first
//   range always starts at 0, so the header is one of them).
// A rollback goes ahead only when the file is in a state that a run killed
// during this change leaves: its length between the two lengths, and each
// 512-byte piece of every range holding its new bytes up to some point and
// its old bytes from there (a write cut off, or pages that reached the disk
// in any order). A file put in the archive's place afterwards (a copy, a
// restore, a rename) does not pass and is never rolled back.
//
// On disk (little-endian numbers; docs/FORMAT.md, "Undo journal"):
//   "BIGUNDO2", old length (8), new length (8), range count (4),
//   journal length (8), zero (4), checksum of these 40 bytes (4);
//   then per range: position (8), count (4), kept (4), the count old bytes,
//   the kept new bytes (kept = what of the range the new length still
//   holds), checksum of the range's record (4).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_ranges.h"
#include "base/bytes.h"
#include "platform/file.h"

namespace archive {

inline constexpr std::size_t kJournalHeaderSize = 44;
// A piece of a range that may reach the disk on its own after a power cut.
inline constexpr std::int64_t kJournalPiece = 512;

// Reads a journal and checks it field by field.
class JournalReader {
public:
    // False when the journal is not whole and well-formed: a bad magic or
    // checksum, lengths the format cannot have, ranges out of order or
    // beyond the old length, a first range that does not hold a header, a
    // length that is not the one it declares.
    bool Load(platform::File& journal);

    std::int64_t OldLength() const { return oldLength_; }
    std::int64_t NewLength() const { return newLength_; }

    // Whether `file` is in a state that the journal's change passes
    // through (see above). `unchanged` tells whether it is still exactly
    // in the old state. Reading errors count as not fitting.
    bool Fits(platform::File& file, bool& unchanged);
    // Puts the old bytes back and cuts the file to its old length.
    bool PutBack(platform::File& file);

private:
    struct Record {
        std::int64_t position;
        std::uint32_t count;
        std::uint32_t kept;
        std::int64_t at;  // where its old bytes start in the journal
    };
    platform::File* journal_ = nullptr;
    std::int64_t oldLength_ = 0;
    std::int64_t newLength_ = 0;
    std::vector<Record> records_;
};

// The journal's name for the file at `path`: "~", the file's name and
// ".undo", in the file's folder. False when it would not fit a path.
bool JournalNameFor(std::string_view path, std::string& name);
// The name it is written under before it is complete.
bool JournalDraftNameFor(std::string_view path, std::string& name);

// FNV-1a over `data`, continuing from `hash`.
std::uint32_t JournalChecksum(std::span<const std::uint8_t> data,
                              std::uint32_t hash = base::kFnv1aStart);

}  // namespace archive
