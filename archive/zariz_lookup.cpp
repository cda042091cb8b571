// ZARiz: looking entries up, and their compression marks, which are read
// from the file on first use.
#include <algorithm>

#include "archive/zariz_internal.h"

namespace archive {

// Settles the pending marks first, so the returned list carries final unpacked sizes. The upper
// bound is one past the greatest offset a 32-bit entry can hold.
std::vector<BigEntry> ZARiz::Entries() {
    ResolveMarksIn(0, kMaxFileLength + 1);
    return entries.Entries();
}

void ZARiz::ResolveMark(std::size_t index) {
    if (!entries.MarkPending(index)) return;
    std::uint8_t head[kCompressedEntryMinSize];
    std::uint32_t mark = 0;
    // A short read leaves the mark at 0, and ExportAt then writes the stored bytes out without
    // decoding them.
    if (file.ReadAt(entries.Offset(index), head, sizeof head) == sizeof head)
        mark = refpack::RefPackDeclaredSize(head);
    entries.SetMark(index, mark);
}

// Taken in offset order through a small window of positional reads, a table
// of small entries costs a few system calls and one of large entries one
// call each.
void ZARiz::ResolveMarksAt(const std::vector<std::int32_t>& indexes) {
    std::vector<std::uint8_t> window(4096);
    std::int64_t windowStart = -1;
    std::size_t windowLength = 0;
    for (const std::int32_t index : indexes) {
        const auto i = static_cast<std::size_t>(index);
        if (!entries.MarkPending(i)) continue;
        const std::int64_t offset = entries.Offset(i);
        constexpr auto kMark = static_cast<std::int64_t>(kCompressedEntryMinSize);
        // The window is read again unless it holds the whole mark. Filled from 1000 it ends at
        // 5096: an entry at 3000 is served from memory, one at 6000 starts a new window there.
        // Offsets out of order would only cost more reads.
        if (windowStart < 0 || offset < windowStart ||
            offset + kMark > windowStart + static_cast<std::int64_t>(windowLength)) {
            windowStart = offset;
            windowLength = file.ReadAt(offset, window.data(), window.size());
        }
        const auto at = static_cast<std::size_t>(offset - windowStart);
        std::uint32_t mark = 0;
        // Fails only where the file ends inside the mark, since a refilled window starts at the
        // entry itself.
        if (at + kCompressedEntryMinSize <= windowLength)
            mark = refpack::RefPackDeclaredSize(&window[at]);
        entries.SetMark(i, mark);
    }
}

void ZARiz::ResolveMarksIn(std::int64_t from, std::int64_t to) {
    if (entries.PendingCount() == 0) return;
    ResolveMarksAt(entries.PendingIn(from, to));
}

bool ZARiz::IsOpen() {
    // After a failed change the file may still be open, but the object counts as closed until
    // Close resets it.
    if (file.IsOpen() && !failed) return true;
    Report(messages, kError, "Bigfile not open");
    return false;
}

int ZARiz::EntryCount() const {
    return file.IsOpen() && !failed ? static_cast<int>(entries.Size()) : 0;
}

// Callers cast the index to an unsigned type afterwards, so negative values must be stopped here.
bool ZARiz::IsValidIndex(int index) {
    if (!IsOpen()) {
        Report(messages, kError, "No bigfile is open");
        return false;
    }
    if (index >= 0 && index < EntryCount()) return true;
    Report(messages, kError, "%i is an illegal index. File has %i entries", index, EntryCount());
    return false;
}

BigEntry ZARiz::EntryAt(int index) {
    if (!IsValidIndex(index)) return BigEntry{};
    ResolveMark(static_cast<std::size_t>(index));
    return entries[static_cast<std::size_t>(index)];
}

// An unknown name gives -1 without a message from here, because DoImport takes that as the sign to
// append a new entry.
int ZARiz::GetEntry(std::string_view name) {
    if (!IsOpen()) return -1;
    if (name.empty()) {
        Report(messages, kError, "Invalid name for GetEntry specified");
        return -1;
    }
    return entries.Find(name);
}

int ZARiz::IndexOf(std::string_view name, const char* verb) {
    if (!IsOpen()) return -1;
    // Checked before GetEntry so that the message can name the refused operation.
    if (name.empty()) {
        Report(messages, kError, "Can't %s - invalid name specified", verb);
        return -1;
    }
    const int index = GetEntry(name);
    if (index < 0) {
        Report(messages, kError, "Can't %s file, %s is not in %s", verb, Str(name).c_str(),
               workName.c_str());
    }
    return index;
}

}  // namespace archive
