// The undo journal of a file changed in place: before any byte of the file
// is overwritten, the journal holds the file's original length and the
// original bytes of that range, on the disk first. Putting them back and
// cutting the file to its length restores the content it had when the
// journal began; deleting the journal makes the change final.
//
// On disk (little-endian numbers; docs/FORMAT.md, "Undo journal"):
//   "BIGUNDO1", original length (8), checksum of these 16 bytes (4);
//   then records: position (8), count (4), the count original bytes,
//   checksum of position, count and bytes (4).
// Records are written whole and put on the disk before the bytes they save
// are overwritten, so a torn last record saved nothing that was changed and
// is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_ranges.h"
#include "file.h"

namespace archive {

class UndoJournal {
public:
    // The journal's name for the file at `path`: "~", the file's name and
    // ".undo", in the file's folder. False when it would not fit a path.
    static bool NameFor(std::string_view path, std::string& name);

    enum class Recovery { None, Restored, Failed };
    // Puts back what the journal at `journalPath` saved of `target`, then
    // deletes the journal. None when there is no journal.
    static Recovery Recover(const std::string& target, const std::string& journalPath,
                            bool durable);

    bool Active() const { return journal_.IsOpen(); }
    const std::string& Name() const { return name_; }

    // Creates the journal for a file now `length` bytes long. Nothing may
    // be written to the file, appended bytes included, before this.
    bool Begin(const std::string& journalPath, std::int64_t length, bool durable);
    // Saves the original bytes of [from, to) of `target` that were not saved
    // yet; bytes beyond the original length need no saving.
    bool Save(platform::File& target, std::int64_t from, std::int64_t to);
    // The commit: deletes the journal.
    bool Commit();
    // Puts the saved bytes back into `target`, cuts it to its original
    // length and deletes the journal.
    bool Undo(platform::File& target);
    // Forgets the journal without touching the files; it stays on disk for
    // the next open to roll back.
    void Abandon();

private:
    platform::File journal_;
    std::string name_;
    std::int64_t length_ = 0;
    std::int64_t end_ = 0;  // bytes written to the journal
    bool durable_ = true;
    // Ranges of the file already saved, sorted and disjoint.
    std::vector<ByteRange> saved_;  // sorted and merged
};

}  // namespace archive
