// ZARiz: the write path and the end of a change. Every byte the object
// writes to its open file passes WriteAt, which saves the bytes it is about
// to cover in the undo journal first, so that a change can always be undone:
// here when it fails, at the next open when the run was killed.
#include <algorithm>

#include "zariz_internal.h"

namespace archive {

bool ZARiz::EndChange(bool ok) {
    if (!journal_.Active()) return ok;  // nothing was written
    if (ok) {
        if (Commit()) return true;
        Report(messages, kError, "Can't finish changing %s", workName.c_str());
    }
    if (!Undo()) {
        // The journal stays on disk: the next open puts the old content back.
        failed_ = true;
        journal_.Abandon();
        Report(
            messages, kCritical,
            "Can't undo the unfinished change of %s; it is undone when the archive is next opened",
            workName.c_str());
    }
    return false;
}

// A killed run needs nothing on the disk, the system keeps what it was
// given; a power cut needs the archive there before the journal goes.
bool ZARiz::Commit() {
    if (!(SyncsWorkFile() ? file.Sync() : file.Flush())) return false;
    return journal_.Commit();
}

// The working copy of a packed archive is scratch: after a power cut the
// packed archive still holds its old content (its re-pack is what goes to
// the disk), and the next open unpacks it afresh. Syncing the copy and its
// journal cost five disk waits per import into a packed archive.
bool ZARiz::SyncsWorkFile() const { return durable_ && packedName.empty(); }

bool ZARiz::Undo() {
    if (!journal_.Undo(file)) return false;
    return Reload();
}

bool ZARiz::WriteAt(std::int64_t position, const void* data, std::size_t count, Area area) {
    if (failed_ || readOnly || !file.IsOpen() || position < 0) return false;
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    // Entry data never goes below the aligned end of the table that will
    // describe it, and the header never past it: either would change the
    // other's bytes.
    const std::int64_t headerEnd = AlignUp16(entries.HeaderLength());
    if ((area == Area::Data && position < headerEnd) || (area == Area::Header && end > headerEnd)) {
        // A guard of the placement rules, which never ask for this.
        Report(messages, kError, "Refused to write %s bytes at %lld in %s",
               area == Area::Data ? "entry" : "header", static_cast<long long>(position),
               workName.c_str());
        return false;
    }
    if (!BeginJournal()) return false;
    ResolveMarksIn(position, end);
    if (!journal_.Save(file, position, end)) return false;
    headerCurrent_ = false;
    if (!file.Seek(position)) return false;
    return data != nullptr ? file.Write(data, count) : file.WriteZeros(count);
}

bool ZARiz::BeginJournal() {
    if (journal_.Active()) return true;
    std::string name;
    if (UndoJournal::NameFor(workName, name) &&
        journal_.Begin(name, file.Length(), SyncsWorkFile()))
        return true;
    Report(messages, kError, "Can't create the undo journal %s", name.c_str());
    return false;
}

bool ZARiz::CopyOver(platform::File& source, std::int64_t length) {
    // The whole old file is saved first: the copy covers most of it, and
    // the cut below drops the rest.
    const std::int64_t oldLength = file.Length();
    if (failed_ || readOnly || !BeginJournal() || !journal_.Save(file, 0, oldLength)) return false;
    std::vector<std::uint8_t> chunk;
    for (std::int64_t at = 0; at < length;) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(length - at, 1 << 20));
        chunk.resize(count);
        if (source.ReadAt(at, chunk.data(), count) != count) return false;
        if (!WriteAt(at, chunk.data(), count, Area::Whole)) return false;
        at += static_cast<std::int64_t>(count);
    }
    return length >= oldLength || file.Truncate(length);
}

bool ZARiz::ZeroAt(std::int64_t position, std::size_t count, Area area) {
    return WriteAt(position, nullptr, count, area);
}

}  // namespace archive
