// ZARiz, reading side: open and validate, unpack a packed archive, look up,
// export, and the write-back of Close.
#include "zariz.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "big_format.h"
#include "refpack.h"
#include "work_names.h"

namespace archive {

namespace {

std::string Str(std::string_view s) { return std::string(s); }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Serves the entry table from large reads of the file, so that a table of
// thousands of records costs a handful of system calls.
class TableReader {
public:
    TableReader(platform::File& file, std::int64_t start) : file_(file), position_(start) {}

    std::int64_t Position() const { return position_; }

    std::size_t Take(std::uint8_t* out, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            if (head_ == size_ && !Refill()) break;
            const std::size_t part = std::min(count - done, size_ - head_);
            std::memcpy(out + done, &buffer_[head_], part);
            head_ += part;
            position_ += static_cast<std::int64_t>(part);
            done += part;
        }
        return done;
    }

    // Appends the bytes up to the next zero byte, which is consumed. False
    // when the file ends first or when more than `maxLength` bytes come
    // without one.
    bool TakeName(std::string& name, std::size_t maxLength) {
        for (;;) {
            if (head_ == size_ && !Refill()) return false;
            const std::uint8_t* begin = &buffer_[head_];
            const std::size_t scan = std::min(size_ - head_, maxLength + 1 - name.size());
            const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, scan));
            const std::size_t take = zero ? static_cast<std::size_t>(zero - begin) : scan;
            name.append(reinterpret_cast<const char*>(begin), take);
            const std::size_t consumed = zero ? take + 1 : take;
            head_ += consumed;
            position_ += static_cast<std::int64_t>(consumed);
            if (zero) return true;
            if (name.size() > maxLength) return false;
        }
    }

private:
    bool Refill() {
        // Small enough that a short-lived process does not pay for fresh
        // pages it hardly uses, large enough for few system calls.
        if (buffer_.empty()) buffer_.resize(16 * 1024);
        size_ = file_.Read(buffer_.data(), buffer_.size());
        head_ = 0;
        return size_ > 0;
    }

    platform::File& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::int64_t position_;
};

}  // namespace

ZARiz::ZARiz() = default;

ZARiz::~ZARiz() { Close(); }

void ZARiz::ResetClosed() {
    if (file.IsOpen()) file.Close();
    readOnly = true;
    entries.clear();
    entries.shrink_to_fit();
    offsetIndex_.clear();
    offsetIndex_.shrink_to_fit();
    markPending_.clear();
    markPending_.shrink_to_fit();
    pendingMarks_ = 0;
    headerCurrent_ = false;
    workName.clear();
    packedName.clear();
    fileSize = 0;
}

bool ZARiz::Open(std::string_view path) {
    Close();
    try {
        return OpenArchive(path);
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while opening %s", Str(path).c_str());
        ResetClosed();
        return false;
    }
}

bool ZARiz::OpenArchive(std::string_view path) {
    if (path.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    const std::string archivePath(path);
    platform::File in = platform::File::Open(archivePath, platform::Mode::Read);
    if (!in) {
        Report(messages, kError, "Can't open %s for reading", archivePath.c_str());
        return false;
    }
    std::int64_t length = in.Length();
    // Offsets and sizes are signed 32-bit numbers: a longer file cannot be
    // described and is refused like a file too short to hold a header.
    if (length < static_cast<std::int64_t>(kHeaderSize) ||
        length > std::numeric_limits<std::int32_t>::max()) {
        Report(messages, kError, "%s is an invalid BIG file", archivePath.c_str());
        return false;
    }
    std::uint8_t head[kHeaderSize] = {};
    in.Read(head, kHeaderSize);

    if (IsRefPack(head)) {
        std::string work = archivePath.substr(0, std::min(archivePath.size(), kMaxPathLength));
        // The working copy must never be the packed archive itself: without a
        // free name beside it, fall back to the system's temporary folder.
        if (!MakeWorkName(work) && !MakeSystemTempName(work, "big")) work.clear();
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(length));
        in.Seek(0);
        const std::size_t got = in.Read(packed.data(), packed.size());
        in.Close();
        packed.resize(got);

        platform::File out;
        if (!work.empty()) out = platform::File::Open(work, platform::Mode::CreateUpdate);
        if (!out) {
            if (MakeSystemTempName(work, "big")) {
                out = platform::File::Open(work, platform::Mode::CreateUpdate);
            }
            if (!out) {
                Report(messages, kError, "Could not create temporary file %s", work.c_str());
                return false;
            }
        }
        if (!RefPackDecompress(packed) || packed.size() < kHeaderSize) {
            out.Close();
            Report(messages, kError, "Error while decompressing %s", work.c_str());
            return false;
        }
        if (!out.Write(packed.data(), packed.size()) || !out.Flush()) {
            // A working copy that did not reach the disk whole must not be
            // opened: changes to it would later be packed over the archive.
            out.Close();
            Report(messages, kError, "Could not create temporary file %s", work.c_str());
            return false;
        }
        length = static_cast<std::int64_t>(packed.size());
        packed = {};
        Report(messages, kInfo, "%s is packed and will be unpacked to %s", archivePath.c_str(),
               work.c_str());
        out.Seek(0);
        out.Read(head, kHeaderSize);
        in = std::move(out);
        packedName = archivePath;
        workName = work;
    } else {
        workName = archivePath;
    }
    file = std::move(in);

    const BigHeader header = BigHeader::Decode(head);
    std::int32_t archiveSize = header.archiveSize;
    if (archiveSize != length) {
        archiveSize = static_cast<std::int32_t>(LoadBE32(head + kArchiveSizeOffset));
    }
    if (!header.HasMagic() || archiveSize > length || header.headerLength > length) {
        Report(messages, kError, "%s has a invalid header", workName.c_str());
        ResetClosed();
        return false;
    }
    file.Seek(static_cast<std::int64_t>(kHeaderSize));
    if (!ReadTable(length, header.entryCount)) {
        ResetClosed();
        return false;
    }
    file.Close();
    if (!ReopenWorkFile()) {
        Report(messages, kError, "Can't reopen %s for reading", workName.c_str());
        ResetClosed();
        return false;
    }

    // Only entries of 8 bytes or more can count as compressed; their marks
    // are read when first needed.
    IndexBuild();
    markPending_.assign(entries.size(), 0);
    pendingMarks_ = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].unpackedSize = 0;
        if (entries[i].size >= static_cast<std::int32_t>(kCompressedEntryMinSize)) {
            markPending_[i] = 1;
            ++pendingMarks_;
        }
    }
    fileSize = static_cast<std::int32_t>(length);
    return true;
}

// Reads the records that the header announces, judging each one before the
// next. `file` stands just after the 16 header bytes.
bool ZARiz::ReadTable(std::int64_t length, std::int32_t count) {
    if (count <= 0) return true;
    TableReader reader(file, static_cast<std::int64_t>(kHeaderSize));
    // Every record takes at least 9 bytes, so a count the file cannot hold
    // must not size the allocation. One more slot: an import adds an entry,
    // and growing a table of thousands would copy it whole.
    entries.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, length / 9 + 1)) + 1);
    for (std::int32_t i = 0; i < count; ++i) {
        BigEntry entry;
        entry.tablePos = static_cast<std::int32_t>(reader.Position());
        std::uint8_t numbers[kRecordNumbersSize];
        const bool whole = reader.Take(numbers, sizeof numbers) == sizeof numbers;
        entry.offset = static_cast<std::int32_t>(LoadBE32(numbers));
        entry.size = static_cast<std::int32_t>(LoadBE32(numbers + 4));
        const std::int64_t end = static_cast<std::int64_t>(entry.offset) + entry.size;
        if (!whole || entry.offset > length || end > length || entry.offset < 1 || entry.size < 0) {
            Report(messages, kError, "Entry %d has a invalid offset/length description in %s", i,
                   workName.c_str());
            return false;
        }
        // A name the file ends inside counts as too long: it never ends.
        if (!reader.TakeName(entry.name, kMaxNameLength)) {
            Report(messages, kError, "Entry %d has a too long filename - can't process file %s", i,
                   workName.c_str());
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

void ZARiz::Close() {
    try {
        CloseArchive();
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while closing %s", workName.c_str());
        ResetClosed();
    }
    headerFailed_ = false;
}

void ZARiz::CloseArchive() {
    // A header that no write has touched since it was last written would be
    // written again byte for byte.
    if (modified && !headerFailed_ && !headerCurrent_ && file.IsOpen()) WriteHeader();
    if (file.IsOpen() && !packedName.empty()) {
        if (headerFailed_) {
            // The working copy's header could not be written: the packed
            // archive keeps its content and the working copy stays on disk.
        } else if (!modified) {
            file.Close();
            if (!platform::RemoveFile(workName)) {
                Report(messages, kError, "Can't delete working file %s", workName.c_str());
            }
        } else {
            Repack();
        }
    }
    ResetClosed();
}

// Packs the working copy over the packed archive. The stream goes to a new
// file beside the packed archive that then replaces it in one step, so the
// packed archive holds its old or its new content whatever fails.
void ZARiz::Repack() {
    const std::int64_t length = file.Length();
    fileSize = static_cast<std::int32_t>(length);
    if (length >= static_cast<std::int64_t>(kCompressionBound)) {
        Report(messages, kError,
               "Can't compress files which are greater than 15 MB. Leaving uncompresseddata in file %s",
               workName.c_str());
        return;
    }
    auto cannotWrite = [this] {
        Report(messages, kError,
               "Can't open file %s for writing. Uncompressed datas will still remain in %s",
               packedName.c_str(), workName.c_str());
    };
    if (!platform::File::Open(packedName, platform::Mode::Update)) {
        cannotWrite();
        return;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
    if (file.ReadAt(0, block.data(), block.size()) != block.size()) {
        Report(messages, kError, "Error while compressing file. Uncompressed file will remain in %s",
               workName.c_str());
        return;
    }
    Report(messages, kInfo, "Compressing...");
    if (!RefPackCompress(block)) {
        Report(messages, kError, "Error while compressing file. Uncompressed file will remain in %s",
               workName.c_str());
        return;
    }
    std::string temp = packedName;
    if (!MakeWorkName(temp)) {
        cannotWrite();
        return;
    }
    platform::File out = platform::File::Open(temp, platform::Mode::Create);
    if (!out) {
        cannotWrite();
        return;
    }
    bool written = out.Write(block.data(), block.size());
    written = out.Close() && written;
    if (!written || !platform::ReplaceFile(temp, packedName)) {
        platform::RemoveFile(temp);
        cannotWrite();
        return;
    }
    Report(messages, kInfo, "Compressed file %s to %s", workName.c_str(), packedName.c_str());
    file.Close();
    if (!platform::RemoveFile(workName)) {
        Report(messages, kError, "Can't delete working file %s", workName.c_str());
    }
}

const std::vector<BigEntry>& ZARiz::Entries() {
    ResolveAllMarks();
    return entries;
}

void ZARiz::ResolveMark(std::size_t index) {
    if (index >= markPending_.size() || !markPending_[index]) return;
    BigEntry& entry = entries[index];
    std::uint8_t head[kCompressedEntryMinSize];
    entry.unpackedSize = 0;
    if (file.ReadAt(entry.offset, head, sizeof head) == sizeof head) entry.unpackedSize = RefPackDeclaredSize(head);
    markPending_[index] = 0;
    --pendingMarks_;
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
        if (!markPending_[i]) continue;
        BigEntry& entry = entries[i];
        const std::int64_t offset = entry.offset;
        constexpr auto kMark = static_cast<std::int64_t>(kCompressedEntryMinSize);
        if (windowStart < 0 || offset < windowStart ||
            offset + kMark > windowStart + static_cast<std::int64_t>(windowLength)) {
            windowStart = offset;
            windowLength = file.ReadAt(offset, window.data(), window.size());
        }
        const auto at = static_cast<std::size_t>(offset - windowStart);
        entry.unpackedSize = 0;
        if (at + kCompressedEntryMinSize <= windowLength) entry.unpackedSize = RefPackDeclaredSize(&window[at]);
        markPending_[i] = 0;
        --pendingMarks_;
    }
}

void ZARiz::ResolveAllMarks() {
    if (pendingMarks_ == 0) return;
    std::vector<std::int32_t> indexes;
    indexes.reserve(pendingMarks_);
    for (const auto& [offset, index] : offsetIndex_) {
        if (markPending_[static_cast<std::size_t>(index)]) indexes.push_back(index);
    }
    ResolveMarksAt(indexes);
}

void ZARiz::ResolveMarksIn(std::int64_t from, std::int64_t to) {
    if (pendingMarks_ == 0 || from >= to) return;
    // A mark covers the entry's first 8 bytes: entries starting up to 7
    // bytes before `from` reach into the range.
    const std::int64_t first = from - static_cast<std::int64_t>(kCompressedEntryMinSize) + 1;
    auto it = std::lower_bound(offsetIndex_.begin(), offsetIndex_.end(),
                               std::make_pair(static_cast<std::int32_t>(std::max<std::int64_t>(first, 0)),
                                              std::numeric_limits<std::int32_t>::min()));
    std::vector<std::int32_t> indexes;
    for (; it != offsetIndex_.end() && it->first < to; ++it) {
        if (markPending_[static_cast<std::size_t>(it->second)]) indexes.push_back(it->second);
    }
    ResolveMarksAt(indexes);
}

bool ZARiz::WriteOver(std::int64_t position, const void* data, std::size_t count) {
    headerCurrent_ = false;
    ResolveMarksIn(position, position + static_cast<std::int64_t>(count));
    return file.Seek(position) && file.Write(data, count);
}

bool ZARiz::ZeroOver(std::int64_t position, std::size_t count) {
    headerCurrent_ = false;
    ResolveMarksIn(position, position + static_cast<std::int64_t>(count));
    return file.Seek(position) && file.WriteZeros(count);
}

bool ZARiz::IsOpen() {
    if (file.IsOpen()) return true;
    Report(messages, kError, "Bigfile not open");
    return false;
}

int ZARiz::EntryCount() const { return file.IsOpen() ? static_cast<int>(entries.size()) : 0; }

bool ZARiz::IsValidIndex(int index) {
    if (!IsOpen()) {
        Report(messages, kError, "No bigfile is open");
        return false;
    }
    if (index >= 0 && index < EntryCount()) return true;
    Report(messages, kError, "%i is an illegal index. File has %i entries", index, EntryCount());
    return false;
}

BigEntry& ZARiz::EntryAt(int index) {
    static BigEntry none;
    if (IsValidIndex(index)) {
        ResolveMark(static_cast<std::size_t>(index));
        headerCurrent_ = false;  // the caller may change the record
        return entries[static_cast<std::size_t>(index)];
    }
    none = BigEntry{};  // a caller may have written to it
    return none;
}

int ZARiz::GetEntry(std::string_view name) {
    if (!IsOpen()) return -1;
    if (name.empty()) {
        Report(messages, kError, "Invalid name for GetEntry specified");
        return -1;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (EqualsIgnoringAsciiCase(entries[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

int ZARiz::IndexOf(std::string_view name, const char* verb) {
    if (!IsOpen()) return -1;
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

bool ZARiz::ReopenWorkFile() {
    file = platform::File::Open(workName, platform::Mode::Update);
    readOnly = !file;
    if (readOnly) file = platform::File::Open(workName, platform::Mode::Read);
    return file.IsOpen();
}

bool ZARiz::ExportAt(int index, std::string_view destination) {
    if (destination.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    if (!IsValidIndex(index)) return false;
    ResolveMark(static_cast<std::size_t>(index));
    try {
        return ExportEntry(entries[static_cast<std::size_t>(index)], destination);
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while exporting %s",
               entries[static_cast<std::size_t>(index)].name.c_str());
        return false;
    }
}

bool ZARiz::ExportEntry(const BigEntry& entry, std::string_view destination) {
    const std::string target(destination);
    // Creating the destination truncates it: were it the open archive (or the
    // packed file it came from), the export would destroy the archive.
    if (platform::SameFile(target, workName) ||
        (!packedName.empty() && platform::SameFile(target, packedName))) {
        Report(messages, kError, "Can't export %s to %s - it is the archive itself",
               entry.name.c_str(), target.c_str());
        return false;
    }
    platform::File out = platform::File::Open(target, platform::Mode::Create);
    if (!out) {
        Report(messages, kError, "Can't open %s for writing", target.c_str());
        return false;
    }
    if (entry.size <= 0) {
        Report(messages, kWarning, "%s is an empty file", entry.name.c_str());
        out.Close();
        return true;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(entry.size));
    if (file.ReadAt(entry.offset, block.data(), block.size()) != block.size()) {
        Report(messages, kError, "Can't open %s for reading", workName.c_str());
        return false;
    }
    if (entry.unpackedSize > 0) {
        Report(messages, kInfo, "%s was compressed and will be written uncompressed",
               entry.name.c_str());
        if (!RefPackDecompress(block)) {
            Report(messages, kError, "Error while decompressing %s", entry.name.c_str());
            out.Close();
            return false;
        }
    }
    bool written = out.Write(block.data(), block.size());
    written = out.Close() && written;
    if (!written) {
        Report(messages, kError, "Can't open %s for writing", target.c_str());
        return false;
    }
    return true;
}

bool ZARiz::Export(std::string_view name, std::string_view destination) {
    const int index = IndexOf(name, "export");
    if (index < 0) return false;
    return ExportAt(index, destination);
}

}  // namespace archive
