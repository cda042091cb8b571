// The redo log of one change made in place (docs/FORMAT.md, "Redo log").
// A change's new bytes stream into the log's draft as the change writes
// them; at the commit the draft gets its index (where each run of new bytes
// belongs in the archive), a checksum of every 512-byte piece of the new
// content that the change touches, and the old bytes of the first piece
// (the header); it is put on the disk and only then given its name. From
// that moment the change is done: the archive is written from the log and
// put on the disk, and the log is deleted. A run that finds a log applies
// it forward, but only to the file it was written for, in a state its
// change passes through: the first piece holds new bytes up to some point
// and its old bytes from there, and every other touched piece holds, where
// no run writes, the bytes its checksum gives.
//
// On disk (little-endian numbers):
//   "BIGREDO1", then the new bytes, then per run of new bytes: position
//   (8), count (8), where its bytes start in the log (8); then per piece:
//   its number (position / 512) (4), checksum of its new bytes (4); then
//   the first piece's old bytes (up to 512); then the trailer: "BIGREDO1",
//   old length (8), new length (8), where the runs start (8), run count
//   (4), piece count (4), the log's length (8), checksum of everything
//   from the runs to the trailer (4), checksum of the trailer's first 52
//   bytes (4).
//
// Cost: memory holds the runs' index (24 bytes a run) and 1 MB windows;
// pieces stream to and from the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace archive {

// A piece of the archive that may reach the disk on its own after a power
// cut; the unit of the log's file check.
inline constexpr std::int64_t kLogPiece = 512;
inline constexpr std::size_t kLogHeadSize = 8;
inline constexpr std::size_t kLogRunSize = 24;
inline constexpr std::size_t kLogPieceSize = 8;
inline constexpr std::size_t kLogTrailerSize = 56;

// A run of new bytes: `count` bytes for `position` of the archive, stored
// at `at` in the log.
struct LogRun {
    std::int64_t position = 0;
    std::int64_t count = 0;
    std::int64_t at = 0;
    std::int64_t End() const { return position + count; }
};

// The checksum of a piece: 32 bits of a 64-bit multiply-rotate hash, fast
// enough to run over a whole archive at a copy's pace.
std::uint32_t PieceChecksum(std::span<const std::uint8_t> bytes);

// The log's name for the file at `path`: "~", the file's name and ".log",
// in the file's folder; its draft's name adds ".part" (or, where a file
// that is not a draft holds that name, "1.part" up to "9.part", the
// `n`th); a log set aside because it fits no state of the file ends in
// ".stale". False when the name would not fit a path.
inline constexpr int kLogDraftNames = 10;
bool LogNameFor(std::string_view path, std::string& name);
bool LogDraftNameFor(std::string_view path, std::string& name, int n = 0);
bool LogStaleNameFor(std::string_view path, std::string& name);

// Whether `head` (the first kLogPiece bytes of a file, all of it when
// shorter) is what a log's draft starts with: a prefix of the magic, the
// empty file of a run stopped just after creating it included, or a first
// piece of zeros (a power cut lost the piece that held the magic).
bool LooksLikeLogDraft(std::span<const std::uint8_t> head, std::int64_t fileLength);

// Writes the draft: the magic on creation, then new bytes as they come,
// then Seal.
class LogWriter {
public:
    // `end`: how far the draft is written (0 for a new, empty one).
    explicit LogWriter(platform::File& log, std::int64_t end = 0) : log_(log), end_(end) {}
    // Writes the magic into the new, empty draft.
    bool Start();
    std::int64_t End() const { return end_; }
    // Appends new bytes; where they start in the log, -1 on failure.
    std::int64_t Append(const void* data, std::size_t count);
    std::int64_t AppendZeros(std::int64_t count);
    // Writes the runs (sorted, disjoint, within `newLength`, every byte
    // from the old length up to the new one among them), the pieces' new
    // checksums (the old bytes of `archive` where no run writes), the
    // first piece's old bytes and the trailer.
    bool Seal(platform::File& archive, const std::vector<LogRun>& runs, std::int64_t oldLength,
              std::int64_t newLength);

private:
    platform::File& log_;
    std::int64_t end_ = 0;
};

// Reads a named log and judges a file against it.
class LogReader {
public:
    // False when the log is not whole and well-formed: a bad magic or
    // checksum, lengths the format cannot have, runs out of order, outside
    // the new length or outside the log, pieces other than those the runs
    // touch, a length that is not the one it declares.
    bool Load(platform::File& log);

    enum class Fit {
        Done,     // every piece holds its new bytes and the length is the new one
        Pending,  // pieces hold their old or new bytes: apply forward
        Foreign,  // another file, or another state: never applied
        Damaged,  // the log's own bytes do not agree with its checksums
    };
    Fit Check(platform::File& file);
    // Writes every run into `file` and gives it the new length; the caller
    // syncs. Only after Check said Pending.
    bool Apply(platform::File& file);

    std::int64_t OldLength() const { return oldLength_; }
    std::int64_t NewLength() const { return newLength_; }
    const std::vector<LogRun>& Runs() const { return runs_; }

private:
    platform::File* log_ = nullptr;
    std::int64_t oldLength_ = 0;
    std::int64_t newLength_ = 0;
    std::int64_t piecesAt_ = 0;
    std::uint32_t pieceCount_ = 0;
    std::vector<std::uint8_t> oldHead_;  // the first piece's old bytes
    std::vector<LogRun> runs_;
};

// Copies the runs' bytes from `log` into `file` in 1 MB blocks. The
// caller sets the length and syncs.
bool CopyRuns(platform::File& log, const std::vector<LogRun>& runs, platform::File& file);

}  // namespace archive
