// ZARiz: open and validate, through the ArchiveFile that owns the file (it
// completes what an interrupted run left from its log); unpack a packed archive; read
// the table, and read it again after a change was dropped.
#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/work_names.h"
#include "archive/zariz_internal.h"
#include "refpack/refpack.h"

namespace archive {

namespace {

// The longest stream that can declare `declared` bytes of output: every
// byte a literal in runs of four (five stream bytes per four), the header
// and a stop command with its three literals. Anything longer is refused
// before it is read.
std::int64_t LongestStream(std::uint32_t declared) {
    return static_cast<std::int64_t>(refpack::kRefPackHeaderSize) + declared + (declared + 3) / 4 +
           4;
}

// Serves the entry table from large reads of the file, so that a table of
// thousands of records costs a handful of system calls.
class TableReader {
public:
    TableReader(ArchiveFile& file, std::int64_t start)
        : file_(file), position_(start), next_(start) {}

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
        size_ = file_.ReadAt(next_, buffer_.data(), buffer_.size());
        next_ += static_cast<std::int64_t>(size_);
        head_ = 0;
        return size_ > 0;
    }

    ArchiveFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::int64_t position_;
    std::int64_t next_;  // where the next refill reads
};

}  // namespace

ZARiz::ZARiz() = default;

ZARiz::~ZARiz() { Close(); }

bool ZARiz::Open(std::string_view path) {
    Close();
    failed = false;
    const bool ok = Guarded("opening", path, [&] { return DoOpen(path); });
    if (!ok) {
        // The working copy of a packed archive goes with the failure: the
        // packed archive itself is untouched.
        if (packedFile.IsOpen()) file.CloseAndRemove();
        ResetClosed();
    }
    return ok;
}

bool ZARiz::DoOpen(std::string_view path) {
    if (path.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    const std::string archivePath(path);
    // Locked until Close; a change a killed run left half made is
    // completed here from its log.
    if (!file.Open(archivePath, settings, messages)) return false;
    bool writable = file.Writable();
    std::int64_t length = file.Length();
    // Offsets and sizes are signed 32-bit numbers: a longer file cannot be
    // described and is refused like a file too short to hold a header.
    if (length < static_cast<std::int64_t>(kHeaderSize) || length > kMaxFileLength) {
        Report(messages, kError, "%s is an invalid BIG file", archivePath.c_str());
        return false;
    }
    std::uint8_t head[kHeaderSize] = {};
    file.ReadAt(0, head, kHeaderSize);
    if (refpack::IsRefPack(head)) {
        packedFile = std::move(file);
        if (!UnpackTo(length, archivePath, head)) return false;
        // The working copy is ours; whether the packed archive takes the
        // changes is the re-pack's concern.
        writable = true;
    } else {
        workName = archivePath;
    }
    if (!LoadTable(head, length)) return false;
    readOnly = !writable;
    fileSize = static_cast<std::int32_t>(length);
    return true;
}

// Unpacks the packed archive `packedFile` into a working file beside it, which
// becomes `file`; `length` and `head` then describe the unpacked archive.
bool ZARiz::UnpackTo(std::int64_t& length, const std::string& archivePath,
                     std::uint8_t (&head)[kHeaderSize]) {
    // Beside the file itself, where the next run looks for leftovers.
    const std::string& real = packedFile.RealPath();
    std::string work = real.substr(0, std::min(real.size(), kMaxPathLength));
    if (!MakeWorkName(work)) work.clear();
    if (length > LongestStream(refpack::RefPackDeclaredSize(head))) {
        Report(messages, kError, "Error while decompressing %s",
               (work.empty() ? archivePath : work).c_str());
        return false;
    }
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(length));
    const std::size_t got = packedFile.ReadAt(0, packed.data(), packed.size());
    packed.resize(got);
    if (!refpack::RefPackDecompress(packed) || packed.size() < kHeaderSize) {
        Report(messages, kError, "Error while decompressing %s",
               (work.empty() ? archivePath : work).c_str());
        return false;
    }
    // The working copy must never be the packed archive itself, nor any
    // file a planted link leads to: a new file only, and without a free
    // name beside it, one in the system's temporary folder.
    bool made = !work.empty() && file.CreateScratch(work, packed, settings, messages);
    if (!made) {
        std::string temp;
        if (MakeSystemTempName(temp, "big")) {
            platform::RemoveFile(temp);
            work = temp;
            made = file.CreateScratch(work, packed, settings, messages);
        }
        if (!made) {
            ReportFailure(messages, kError, platform::LastFailure(),
                          "Could not create temporary file %s", work.c_str());
            return false;
        }
    }
    length = static_cast<std::int64_t>(packed.size());
    std::memcpy(head, packed.data(), kHeaderSize);
    packed = {};
    Report(messages, kInfo, "%s is packed and will be unpacked to %s", archivePath.c_str(),
           work.c_str());
    packedName = archivePath;
    workName = work;
    return true;
}

bool ZARiz::LoadTable(const std::uint8_t (&head)[kHeaderSize], std::int64_t length) {
    const BigHeader header = BigHeader::Decode(head);
    std::int32_t archiveSize = header.archiveSize;
    if (archiveSize != length) {
        archiveSize = static_cast<std::int32_t>(LoadBE32(head + kArchiveSizeOffset));
    }
    if (!header.HasMagic() || archiveSize > length || header.headerLength > length) {
        Report(messages, kError, "%s has a invalid header", workName.c_str());
        return false;
    }
    // Only entries of 8 bytes or more can count as compressed; their marks
    // are read when first needed.
    if (!ReadTable(length, header.entryCount)) {
        entries.Clear();
        return false;
    }
    headerCurrent = true;
    return true;
}

bool ZARiz::Reload() {
    std::uint8_t head[kHeaderSize] = {};
    const std::int64_t length = file.Length();
    if (length < static_cast<std::int64_t>(kHeaderSize) || length > kMaxFileLength ||
        file.ReadAt(0, head, sizeof head) != sizeof head || !LoadTable(head, length)) {
        return false;
    }
    fileSize = static_cast<std::int32_t>(length);
    return true;
}

// Reads the records that the header announces, judging each one before the
// next. `file` stands just after the 16 header bytes.
bool ZARiz::ReadTable(std::int64_t length, std::int32_t count) {
    entries.Clear();
    if (count <= 0) return true;
    TableReader reader(file, static_cast<std::int64_t>(kHeaderSize));
    // Every record takes at least 9 bytes, so a count the file cannot hold
    // must not size the allocation. One more slot: an import adds an entry,
    // and growing a table of millions would copy it whole.
    entries.Reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, length / 9 + 1)) + 1);
    std::string name;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t numbers[kRecordNumbersSize];
        const bool whole = reader.Take(numbers, sizeof numbers) == sizeof numbers;
        const auto offset = static_cast<std::int32_t>(LoadBE32(numbers));
        const auto size = static_cast<std::int32_t>(LoadBE32(numbers + 4));
        const std::int64_t end = static_cast<std::int64_t>(offset) + size;
        if (!whole || offset > length || end > length || offset < 1 || size < 0) {
            Report(messages, kError, "Entry %d has a invalid offset/length description in %s", i,
                   workName.c_str());
            return false;
        }
        // A name the file ends inside counts as too long: it never ends.
        name.clear();
        if (!reader.TakeName(name, kMaxNameLength)) {
            Report(messages, kError, "Entry %d has a too long filename - can't process file %s", i,
                   workName.c_str());
            return false;
        }
        entries.Load(offset, size, name);
    }
    return true;
}

}  // namespace archive
