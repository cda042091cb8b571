// The stdio-based file handle shared by every platform; the system-specific
// pieces (opening by name, seeking past 2 GiB) live in platform_io.h.
#include "platform/file.h"

#include <mutex>

#include "platform/common/platform_io.h"
#include "platform/folder.h"

namespace platform {

namespace {
// A function-local static is built on first use, so the hook can be set even during another file's
// static initialisation.
FaultHook& Hook() {
    static FaultHook hook;
    return hook;
}

// `point` is the step to die at, 0 for none; `steps` counts from the last SetKillPoint; `killed`
// stays set until the next one.
struct KillState {
    std::int64_t point = 0;
    std::int64_t steps = 0;
    bool killed = false;
};
KillState& Kill() {
    static KillState state;
    return state;
}
}  // namespace

void SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }

namespace {
ChangeRecorder& Recorder() {
    static ChangeRecorder recorder;
    return recorder;
}
std::uint64_t& LastHandle() {
    static std::uint64_t last = 0;
    return last;
}

FileChange Change(FileChange::Kind kind, std::string_view path, std::uint64_t handle = 0,
                  std::int64_t offset = 0) {
    FileChange change;
    change.kind = kind;
    change.path = path;
    change.handle = handle;
    change.offset = offset;
    return change;
}
}  // namespace

void SetChangeRecorder(ChangeRecorder recorder) { Recorder() = std::move(recorder); }
bool Recording() { return static_cast<bool>(Recorder()); }
void Record(const FileChange& change) {
    if (const ChangeRecorder& recorder = Recorder()) recorder(change);
}
void RecordName(FileChange::Kind kind, std::string_view path, std::string_view target,
                bool replace) {
    // Leaves before the change is built when nobody is listening.
    if (!Recording()) return;
    FileChange change = Change(kind, path);
    // A file opened by name only is one the call created.
    change.created = kind == FileChange::Kind::Open;
    change.target = target;
    change.replace = replace;
    Record(change);
}

// Starts the count afresh and revives a killed state. With 0 the steps are still counted but none
// kills, so StepsTaken can measure a full run.
void SetKillPoint(std::int64_t step) { Kill() = KillState{step, 0, false}; }
std::int64_t StepsTaken() { return Kill().steps; }
bool Killed() { return Kill().killed; }

bool Inject(Op op, std::string_view path) {
    // Once killed, operations other than an open fail without asking the hook. Opens still reach
    // it, and AllowOpen turns away those that write, so files can be read after the kill.
    if (Kill().killed && op != Op::Open) return true;
    const FaultHook& hook = Hook();
    return hook && hook(op, path);
}

// Counts an operation that changes a file and decides its fate. With a kill point of 3, steps one
// and two go to the hook, the third returns Half without asking it, and later ones fail uncounted.
StepVerdict Step(Op op, std::string_view path) {
    KillState& kill = Kill();
    if (kill.killed) return StepVerdict::Fail;
    ++kill.steps;
    if (kill.point > 0 && kill.steps == kill.point) {
        kill.killed = true;
        return StepVerdict::Half;
    }
    return Inject(op, path) ? StepVerdict::Fail : StepVerdict::Go;
}

namespace {
bool Writes(Mode mode) { return mode != Mode::Read; }
bool Creates(Mode mode) {
    return mode == Mode::Create || mode == Mode::CreateUpdate || mode == Mode::CreateNew;
}
}  // namespace

ReplacingWriter::ReplacingWriter(std::string_view path, bool sync, bool utf8)
    : target_(path), sync_(sync), utf8_(utf8) {
    // Tries the target's name plus the suffix, then the same with .2 to .99 in between. CreateNew
    // refuses a name that exists, so a part file left behind or in use elsewhere is not
    // overwritten.
    for (int n = 1; n <= 99; ++n) {
        std::string part = target_;
        if (n > 1) {
            part += '.';
            part += std::to_string(n);
        }
        part.append(kPartSuffix);
        file_ = utf8 ? File::OpenUtf8(part, Mode::CreateNew) : File::Open(part, Mode::CreateNew);
        // When no attempt succeeds, the first name is kept and `open_` stays false, so the
        // destructor removes nothing.
        if (n == 1 || file_) part_ = std::move(part);
        if (file_) break;
    }
    open_ = file_.IsOpen();
}

ReplacingWriter::~ReplacingWriter() {
    if (open_ && !committed_) Discard();
}

void ReplacingWriter::Discard() {
    // Closed first: Windows deletes no file that is still open.
    if (!closed_) file_.Close();
    closed_ = true;
    utf8_ ? RemoveFileUtf8(part_) : RemoveFile(part_);
    // With `closed_` set and `open_` clear, a later Commit reports CannotWrite rather than
    // CannotCreate, and the destructor does not discard again.
    open_ = false;
}

bool ReplacingWriter::Write(std::span<const std::uint8_t> bytes) {
    if (!open_ || closed_ || failed_) return false;
    // A failure sticks: later writes are refused and Commit will not rename, so a file with a
    // missing piece does not replace the target.
    failed_ = !file_.Write(bytes.data(), bytes.size());
    return !failed_;
}

SafeWrite ReplacingWriter::Commit() {
    if (!open_) return closed_ ? SafeWrite::CannotWrite : SafeWrite::CannotCreate;
    if (committed_) return SafeWrite::Written;
    if (!closed_) {
        // The content is synced before the rename, so the target's name does not come to point at
        // data still unwritten.
        bool written = !failed_ && (!sync_ || file_.Sync());
        // Close stands first in the condition so that it runs even after a failed write.
        written = file_.Close() && written;
        closed_ = true;
        if (!written) {
            Discard();
            return SafeWrite::CannotWrite;
        }
    }
    // A failed rename keeps the closed part file: Commit may be called again to retry just this
    // step, and otherwise the destructor removes the file.
    if (!(utf8_ ? ReplaceFileUtf8(part_, target_) : ReplaceFile(part_, target_)))
        return SafeWrite::CannotReplace;
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    if (sync_) SyncFolderOf(target_);
    return SafeWrite::Written;
}

SafeWrite WriteFileReplacing(std::string_view path, std::span<const std::uint8_t> data, bool sync,
                             bool utf8) {
    ReplacingWriter writer(path, sync, utf8);
    // The result can be ignored, as Commit reports a failed write.
    writer.Write(data);
    return writer.Commit();
}

// A failed open leaves `content` untouched; a read error returns false with the bytes read so far
// in it.
bool ReadWholeFile(std::string_view path, std::string& content) {
    std::FILE* stream = OpenStreamUtf8(path, "rb");
    if (!stream) return false;
    content.clear();
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) content.append(buffer, n);
    const bool ok = !std::ferror(stream);
    std::fclose(stream);
    return ok;
}

File::~File() {
    // Closes without the fault hook and without reporting an error; a caller that needs the
    // outcome calls Close first.
    if (stream_) std::fclose(stream_);
}

// The source is left with a null stream, so its destructor closes nothing and the stream keeps a
// single owner.
File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, 0)),
      unflushed_(std::exchange(other.unflushed_, false)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the very stream it is about to keep.
    if (this != &other) {
        if (stream_) std::fclose(stream_);
        stream_ = std::exchange(other.stream_, nullptr);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, 0);
        unflushed_ = std::exchange(other.unflushed_, false);
    }
    return *this;
}

namespace {
const char* StdioMode(Mode mode) {
    switch (mode) {
        case Mode::Read:
            return "rb";
        case Mode::Update:
            return "r+b";
        case Mode::Create:
            return "wb";
        case Mode::CreateUpdate:
            return "w+b";
        case Mode::CreateNew:
            // The x makes the open fail when the file already exists.
            return "w+bx";
    }
    return "rb";
}

// The fault hook and the simulated kill: an open that creates or truncates
// changes a file.
bool AllowOpen(std::string_view path, Mode mode) {
    if (Creates(mode)) return Step(Op::Open, path) == StepVerdict::Go;
    // Update changes nothing by opening, so it is not counted as a step, though it is refused
    // after a kill.
    return !Inject(Op::Open, path) && !(Writes(mode) && Killed());
}
}  // namespace

// A stream just opened: writing streams unbuffered, and numbered for the
// change recorder.
File File::Opened(std::FILE* stream, std::string_view path, Mode mode) {
    if (!stream) return File();
    std::uint64_t handle = 0;
    if (Writes(mode)) {
        // Has to come before any other operation on the stream.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        // A file opened while no recorder is set keeps handle 0, and its later writes stay
        // unrecorded even if one is set afterwards.
        if (Recording()) {
            // Incremented first, so numbers start at 1 and 0 can mean unnumbered.
            handle = ++LastHandle();
            FileChange change = Change(FileChange::Kind::Open, path, handle);
            change.created = Creates(mode);
            Record(change);
        }
    }
    return File(stream, std::string(path), handle);
}

File File::Open(std::string_view path, Mode mode) {
    if (!AllowOpen(path, mode)) return File();
    return Opened(OpenStream(path, StdioMode(mode)), path, mode);
}

File File::OpenUtf8(std::string_view path, Mode mode) {
    if (!AllowOpen(path, mode)) return File();
    return Opened(OpenStreamUtf8(path, StdioMode(mode)), path, mode);
}

bool File::Seek(std::int64_t position) {
    return stream_ && position >= 0 && SeekStream(stream_, position, SEEK_SET);
}

bool File::SeekEnd() { return stream_ && SeekStream(stream_, 0, SEEK_END); }

std::int64_t File::Tell() const { return stream_ ? TellStream(stream_) : -1; }

std::int64_t File::Length() { return stream_ ? StreamLength(stream_) : -1; }

std::size_t File::Read(void* buffer, std::size_t count) {
    if (!stream_ || count == 0) return 0;
    return std::fread(buffer, 1, count, stream_);
}

std::size_t File::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
    if (!stream_ || count == 0 || position < 0) return 0;
    // Only bytes written since the last flush or seek can be missing on
    // disk; skipping the flush otherwise keeps a positional read at one
    // system call.
    if (unflushed_) {
        const std::int64_t here = TellStream(stream_);
        if (here < 0 || std::fflush(stream_) != 0) return 0;
        // msvcrt's fflush drops the read-ahead without moving the file pointer
        // back, which would lose the stream's place; glibc keeps it.
        if (TellStream(stream_) != here && !SeekStream(stream_, here, SEEK_SET)) return 0;
        unflushed_ = false;
    }
    return ReadStreamAt(stream_, position, buffer, count);
}

bool File::Write(const void* buffer, std::size_t count) {
    if (!stream_) return false;
    // Returns before Step, so an empty write is not counted.
    if (count == 0) return true;
    switch (Step(Op::Write, path_)) {
        case StepVerdict::Go:
            break;
        case StepVerdict::Fail:
            return false;
        case StepVerdict::Half: {
            // A write cut off by the kill: the first half reached the file.
            const std::int64_t at = handle_ ? TellStream(stream_) : 0;
            // Rounds down: 5 bytes leave 2 in the file, and a single byte leaves none.
            const std::size_t written = std::fwrite(buffer, 1, count / 2, stream_);
            std::fflush(stream_);
            RecordWrite(at, buffer, written);
            return false;
        }
    }
    // Set before the write, since a short one may leave bytes behind too.
    unflushed_ = true;
    // Only a recorded handle pays for asking where the write goes.
    const std::int64_t at = handle_ ? TellStream(stream_) : 0;
    const std::size_t written = std::fwrite(buffer, 1, count, stream_);
    // Records what was really written, so a short write shows its true length.
    RecordWrite(at, buffer, written);
    return written == count;
}

void File::RecordWrite(std::int64_t at, const void* buffer, std::size_t count) const {
    if (!handle_ || count == 0 || !Recording()) return;
    FileChange change = Change(FileChange::Kind::Write, path_, handle_, at);
    change.bytes = {static_cast<const std::uint8_t*>(buffer), count};
    Record(change);
}

bool File::WriteZeros(std::size_t count) {
    // Each chunk is a write and a step of its own: 10000 zeros go out as 4096, 4096 and 1808. A
    // failure leaves the earlier chunks in the file.
    static const char zeros[4096] = {};
    while (count > 0) {
        const std::size_t part = count < sizeof zeros ? count : sizeof zeros;
        if (!Write(zeros, part)) return false;
        count -= part;
    }
    return true;
}

bool File::Flush() {
    if (!stream_) return false;
    if (Inject(Op::Flush, path_)) return false;
    if (std::fflush(stream_) != 0) return false;
    unflushed_ = false;
    return true;
}

bool File::Sync() {
    // The stream's own buffer goes to the system first; syncing alone would miss bytes still held
    // there.
    if (!Flush()) return false;
    if (Inject(Op::Sync, path_)) return false;
    if (!SyncStream(stream_)) return false;
    if (handle_ && Recording()) Record(Change(FileChange::Kind::Sync, path_, handle_));
    return true;
}

bool File::Truncate(std::int64_t length) {
    if (!stream_ || length < 0) return false;
    // A kill at this step leaves the old length, as there is no half-done truncation.
    if (Step(Op::Truncate, path_) != StepVerdict::Go) return false;
    // Buffered bytes go out before the cut, or they could land after it and lengthen the file
    // again.
    if (std::fflush(stream_) != 0) return false;
    unflushed_ = false;
    if (!TruncateStream(stream_, length)) return false;
    if (handle_ && Recording()) Record(Change(FileChange::Kind::Resize, path_, handle_, length));
    return true;
}

bool File::Reserve(std::int64_t length) {
    if (!stream_ || length < 0) return false;
    if (Inject(Op::Reserve, path_) || Killed()) return false;
    if (!ReserveStream(stream_, length)) return false;
    if (handle_ && Recording()) Record(Change(FileChange::Kind::Reserve, path_, handle_, length));
    return true;
}

bool File::Close() {
    if (!stream_) return false;
    // An injected fault changes only the result: the stream is flushed and closed all the same.
    bool ok = !Inject(Op::Flush, path_);
    ok = (std::fflush(stream_) == 0) && ok;
    ok = (std::fclose(stream_) == 0) && ok;
    // The stream is gone even when fclose fails, so it is forgotten either way, and a second Close
    // returns false.
    stream_ = nullptr;
    return ok;
}

}  // namespace platform
