// ZARiz: import of files as entries and the placement of entry data: in
// place, into a gap after another entry, or at the end of the file. Data
// never goes where it would cover the header on the disk or another
// entry's bytes.
#include <limits>

#include "archive/zariz_internal.h"
#include "refpack/refpack.h"

namespace archive {

void ZARiz::ReportReadOnly() {
    ReportFailure(messages, kError, file.ReadOnlyReason(), "%s is readonly and can't be modified",
                  workName.c_str());
}

bool ZARiz::Import(std::string_view internalfile, std::string_view sourcefile, bool compress) {
    if (!IsOpen()) return false;
    if (readOnly) {
        ReportReadOnly();
        return false;
    }
    if (internalfile.empty() || sourcefile.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    // A reader refuses the whole archive once one name is longer.
    if (internalfile.size() > kMaxNameLength) {
        Report(messages, kError, "Can't import %s - name is longer than 258 characters",
               Str(internalfile).c_str());
        return false;
    }
    const std::size_t countBefore = entries.Size();
    bool imported = false;
    const bool ok = AsChange("importing", sourcefile, [&] {
        return imported = DoImport(internalfile, sourcefile, compress);
    });
    // The data reaches the file only at the commit: a disk that takes none
    // of it fails the import there.
    if (imported && !ok) {
        ReportFailure(messages, kError, platform::LastFailure(), "Error while importing %s to %s",
                      Str(sourcefile).c_str(), Str(internalfile).c_str());
    }
    // A record with offset 0 would make the archive unreadable. (A dropped
    // change has reloaded the table already.)
    if (!ok && file.IsOpen() && entries.Size() > countBefore) entries.DropLast();
    return ok;
}

bool ZARiz::DoImport(std::string_view internalfile, std::string_view sourcefile, bool compress) {
    const std::string source(sourcefile);
    const std::string name(internalfile);
    std::vector<std::uint8_t> data;
    {
        platform::ClearFailure();
        platform::File in = platform::File::Open(source, platform::Mode::Read);
        if (!in) {
            ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for reading",
                          source.c_str());
            return false;
        }
        const std::int64_t length = in.Length();
        if (length < 0 || length > kMaxFileLength) {
            ReportFailure(messages, kError, platform::LastFailure(),
                          "Can't import %s - file is larger than 2 GB", source.c_str());
            return false;
        }
        // With room for the stream, compression writes over the data in place.
        if (compress && static_cast<std::uint64_t>(length) < kCompressionBound) {
            data.reserve(refpack::RefPackStreamBound(static_cast<std::size_t>(length)));
        }
        data.resize(static_cast<std::size_t>(length));
        if (in.Read(data.data(), data.size()) != data.size()) {
            ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for reading",
                          source.c_str());
            return false;
        }
    }
    int index = GetEntry(name);
    if (compress) {
        if (data.size() >= kCompressionBound) {
            Report(messages, kWarning, "Can't compress files which are greater than 15 MB (%s)",
                   source.c_str());
        } else {
            Report(messages, kInfo, "Compressing %s", source.c_str());
            if (!refpack::RefPackCompress(data)) {
                Report(messages, kError, "Error while compressing %s", source.c_str());
                return false;
            }
        }
    }
    if (index < 0) index = static_cast<int>(entries.Append(name));
    // The data is handed to the write path, not copied: an archive's
    // largest entries would otherwise be held twice until the commit.
    const bool written = IsValidIndex(index) && AsChange("writing entry data to", workName, [&] {
                             return DoWriteEntryData(index, std::span<const std::uint8_t>(data));
                         });
    if (!written) {
        ReportFailure(messages, kError, platform::LastFailure(), "Error while importing %s to %s",
                      source.c_str(), name.c_str());
        return false;
    }
    return true;
}

bool ZARiz::WriteEntryData(int index, std::span<const std::uint8_t> data) {
    if (!IsValidIndex(index)) return false;
    if (readOnly) return false;
    return AsChange("writing entry data to", workName,
                    [&] { return DoWriteEntryData(index, data); });
}

// Where `length` bytes of entry `index` go. The rules of the format's
// writers (in place for the entry with the greatest offset, else first fit
// in table order, else the end of the file), except that no place is taken
// that covers the header and table on the disk or touches the bytes of
// another entry: the format lets entries overlap each other and the header.
// A place beyond the table on disk but below the aligned end of the table
// (grown by a new entry, or only its fill) is taken as the rules give it:
// the header rewrite that follows moves the data out of the table's way,
// lowest offset first, and so lays the file out as the rules do.
std::int64_t ZARiz::ChoosePlace(std::size_t index, std::int64_t length) {
    const BigEntry& entry = entries[index];
    const std::int64_t floor = entries.WrittenHeaderLength();
    const int last = entries.LastByOffset();
    if (last < 0 || static_cast<std::size_t>(last) == index) {
        if (!IsUnplaced(entry) && entry.offset >= floor &&
            !entries.Overlaps(entry.offset, entry.offset + length, index)) {
            return entry.offset;
        }
        // The only entry of a new table would go over the header that still
        // describes the archive: it goes to the end, beyond its new table.
        if (last < 0 || IsUnplaced(entry)) {
            return std::max(file.Length(), AlignUp16(entries.HeaderLength()));
        }
    }
    const std::int64_t gap = entries.FirstFit(index, length, floor);
    if (gap >= 0) return gap;
    // A file may end inside its table's terminator.
    return std::max(file.Length(), floor);
}

bool ZARiz::DoWriteEntryData(int index, std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(kMaxFileLength)) return false;
    const auto i = static_cast<std::size_t>(index);
    const auto length = static_cast<std::int64_t>(data.size());
    const bool isNew = entries.Unplaced(i);
    const std::int64_t fileLength = file.Length();
    const std::int64_t position = ChoosePlace(i, length);
    if (position < 0 || position + length > kMaxFileLength) return false;

    // Its compression mark, read before the bytes may be handed over.
    const std::uint32_t mark =
        data.size() >= kCompressedEntryMinSize ? refpack::RefPackDeclaredSize(data.data()) : 0;
    if (!WriteAt(position, data.data(), data.size(), Area::Data)) return false;
    entries.Place(i, static_cast<std::int32_t>(position), static_cast<std::int32_t>(length));
    fileSize = static_cast<std::int32_t>(file.Length());
    modified = true;
    // Data that lies inside the header area changes with any byte of the
    // header: the full rewrite moves it out before it writes there.
    if (isNew || !entries.StartingBelow(AlignUp16(entries.HeaderLength())).empty()) {
        if (!WriteHeader()) return false;
    } else {
        // The header must describe the file at every commit: a reader
        // checks archiveSize against the file's length.
        if (fileSize > fileLength && !PatchArchiveSize()) return false;
        std::uint8_t record[kRecordNumbersSize];
        StoreBE32(record, static_cast<std::uint32_t>(position));
        StoreBE32(record + 4, static_cast<std::uint32_t>(length));
        if (!WriteAt(entries.TablePos(i), record, sizeof record, Area::Header)) return false;
    }
    entries.SetMark(i, mark);
    return true;
}

}  // namespace archive
