// ZARiz: the write path and the end of a change. Every byte the object
// writes passes WriteAt into the ArchiveFile's uncommitted change; the
// change ends in one commit, which puts it on the disk through the redo
// log, or, when it fails, it is dropped and the table read again.
#include <algorithm>

#include "archive/zariz_internal.h"

namespace archive {

bool ZARiz::EndChange(bool ok) {
    if (!file.Changed()) return ok;  // nothing was written
    // The header goes with the change that left it behind: one commit, and
    // the file is whole at every commit.
    if (ok && modified && !headerCurrent && !failed) ok = DoWriteHeader();
    if (!ok || failed) {
        file.Discard();
        if (!Reload()) failed = true;
        return false;
    }
    const ArchiveFile::Outcome outcome = file.Commit();
    const std::string why = platform::ReasonSuffix();
    switch (outcome) {
        case ArchiveFile::Outcome::Committed:
            return true;
        case ArchiveFile::Outcome::NotWritten:
            Report(messages, kError, "Can't finish changing %s%s", workName.c_str(), why.c_str());
            if (!Reload()) failed = true;
            return false;
        case ArchiveFile::Outcome::Unfinished:
            break;
    }
    Report(messages, kError, "Can't finish changing %s%s", workName.c_str(), why.c_str());
    // The log stays on the disk: the next open completes the change.
    failed = true;
    Report(messages, kCritical,
           "The change of %s is not written whole; it is completed when the archive is next opened",
           workName.c_str());
    return false;
}

bool ZARiz::MayWrite(std::int64_t position, std::int64_t end, Area area) {
    // Entry data never goes over the header and table that are on the disk
    // now: until the table is written again they describe the entries, and
    // an entry may lie inside them. It may go where a table grown since will
    // reach, since the header rewrite moves it out of the way before writing
    // there. The header never goes past the aligned end of the table it
    // writes, where entries keep their data.
    const bool overHeader = area == Area::Data && position < entries.WrittenHeaderLength();
    const bool pastHeader = area == Area::Header && end > AlignUp16(entries.HeaderLength());
    if (overHeader || pastHeader) {
        // A guard of the placement rules, which never ask for this.
        Report(messages, kError, "Refused to write %s bytes at %lld in %s",
               area == Area::Data ? "entry" : "header", static_cast<long long>(position),
               workName.c_str());
        return false;
    }
    return true;
}

bool ZARiz::WriteAt(std::int64_t position, const void* data, std::size_t count, Area area) {
    if (failed || readOnly || !file.IsOpen() || position < 0) return false;
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    if (!MayWrite(position, end, area)) return false;
    // A compaction reads every mark it keeps from the old places itself.
    if (area != Area::Whole) ResolveMarksIn(position, end);
    headerCurrent = false;
    if (data == nullptr) return file.WriteZeros(position, count);
    return file.Write(position, data, count);
}

bool ZARiz::ZeroAt(std::int64_t position, std::size_t count, Area area) {
    return WriteAt(position, nullptr, count, area);
}

}  // namespace archive
