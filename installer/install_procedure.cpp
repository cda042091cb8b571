/*
 * Carries out the install in a strict order: write rights, backup, one copy per catalogue item,
 * then the working directory, the start file, the thank-you box and the web page. The first two
 * steps can end the run quietly, while a failed copy or directory change throws InstallError and
 * skips everything after it. The window, the shell and the file system are reached only through
 * their interfaces; the adapters here implement the file side on the platform layer. The remaining
 * functions build the names and texts these steps and the error box use.
 */
#include "installer/install_procedure.h"

#include "base/ascii.h"
#include "base/path.h"
#include "installer/backup.h"
#include "installer/backup_texts.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace installer {

namespace {

// A program of the payload (a name ending in ".exe" or ".com", any case).
bool IsProgramName(std::string_view path) {
    // Without this test, size() - 4 would wrap around for a shorter name and substr would throw.
    if (path.size() < 4) return false;
    const std::string ext = base::FoldedAscii(path.substr(path.size() - 4));
    return ext == ".exe" || ext == ".com";
}

class PlatformOutputFile : public OutputFile {
public:
    PlatformOutputFile(platform::File file, std::string path)
        : file_(std::move(file)), path_(std::move(path)) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
        return file_.Write(bytes.data(), bytes.size());
    }
    // The script starts the payload's programs from the target folder:
    // Windows runs any file by its name, POSIX only one marked as a program.
    bool Close() override {
        // The file is marked only after a successful close. A mark that fails makes the whole
        // close fail, so CopyFile reports it as a write error.
        return file_.Close() && (!IsProgramName(path_) || platform::MarkExecutable(path_));
    }

private:
    platform::File file_;
    std::string path_;
};

class PlatformReplacingOutput : public ReplacingOutput {
public:
    explicit PlatformReplacingOutput(const std::string& path) : writer_(path, true, true) {}
    bool IsOpen() const override { return writer_.IsOpen(); }
    const std::string& PartPath() const override { return writer_.PartPath(); }
    bool Write(std::span<const std::uint8_t> bytes) override { return writer_.Write(bytes); }
    // Any outcome other than Written counts as failure.
    bool Commit() override { return writer_.Commit() == platform::SafeWrite::Written; }

private:
    platform::ReplacingWriter writer_;
};

class PlatformInputFile : public InputFile {
public:
    explicit PlatformInputFile(platform::File file) : file_(std::move(file)) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        return file_.Read(buffer.data(), buffer.size());
    }

private:
    platform::File file_;
};

// Clears the running flag however the run ends.
class RunningGuard {
public:
    // Holds a reference to the flag, so the flag's owner has to outlive the guard.
    explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningGuard() { flag_ = false; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

std::unique_ptr<OutputFile> PlatformFileSystem::Create(const std::string& path) {
    platform::File file = platform::File::OpenUtf8(path, platform::Mode::Create);
    // The null result is what CopyFile turns into an InstallError, with the failure reason read
    // right afterwards.
    if (!file) return nullptr;
    return std::make_unique<PlatformOutputFile>(std::move(file), path);
}

std::unique_ptr<ReplacingOutput> PlatformFileSystem::CreateReplacing(const std::string& path) {
    // Never returns null, unlike Create: a temporary file that could not be made shows only in
    // IsOpen(), which callers have to ask.
    return std::make_unique<PlatformReplacingOutput>(path);
}

std::unique_ptr<InputFile> PlatformFileSystem::OpenRead(const std::string& path) {
    platform::File file = platform::File::OpenUtf8(path, platform::Mode::Read);
    if (!file) return nullptr;
    return std::make_unique<PlatformInputFile>(std::move(file));
}

std::optional<std::uint64_t> PlatformFileSystem::Size(const std::string& path) {
    return platform::FileSize(path);
}
bool PlatformFileSystem::Remove(const std::string& path) { return platform::RemoveFileUtf8(path); }
bool PlatformFileSystem::MakeFolder(const std::string& path) { return platform::MakeFolder(path); }
bool PlatformFileSystem::RemoveFolder(const std::string& path) {
    return platform::RemoveEmptyFolder(path);
}
bool PlatformFileSystem::SyncFolderOf(const std::string& path) {
    return platform::SyncFolderOf(path);
}
std::optional<std::uint64_t> PlatformFileSystem::FreeSpace(const std::string& folder) {
    return platform::FreeSpace(folder);
}

void Shell::NeedsAdmin(const RightsVerdict& verdict) {
    ShowMessage(std::string(kNeedsAdminCaption), NeedsAdminText(verdict));
}

// Uses the Czech text alone; a shell that needs the English one or the exit status has to override
// this.
void Shell::Tell(const Notice& notice) { ShowMessage(std::string(kQuestionCaption), notice.czech); }

std::string ResourceName(std::string_view fileName) {
    // The length test keeps the subtraction from wrapping: "ab" would otherwise come back whole
    // instead of empty.
    std::string name(fileName.substr(0, fileName.size() > 4 ? fileName.size() - 4 : 0));
    for (char& c : name) {
        // Works on single ASCII bytes, so the bytes of a multi-byte UTF-8 letter pass through
        // unchanged, whatever the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

std::string ReasonLine(std::string_view reason) {
    platform::Failure failure;
    failure.text = reason;
    return platform::ReasonLine(failure);
}

std::string ErrorBoxText(std::string_view message, std::string_view reason) {
    std::string text(message);
    // Adds the full stop only where it is missing: "Stream write error" gains one, a message that
    // already ends in one keeps it, and an empty message becomes ".".
    if (text.empty() || text.back() != '.') text += '.';
    if (!reason.empty()) {
        text += '\n';
        text += ReasonLine(reason);
    }
    text += "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
    return text;
}

std::string ThanksText(std::string_view domain) {
    return "Děkujeme za instalaci Addonu ze stránek " + std::string(domain);
}

bool InstallProcedure::BitBtn1Click() {
    if (running_) return false;
    // Released on an exception as well, so OK can start a new run after a failed one.
    RunningGuard guard(running_);
    Run();
    return true;
}

void InstallProcedure::Run() {
    // Reset on each run, so HandedOver() speaks only of the latest one.
    handedOver_ = false;
    if (rights_) {
        // Comes before the backup because that step may already write to the folder.
        const RightsVerdict verdict =
            CheckWriteRights(*rights_, window_.TargetFolder(), rightsContext_);
        if (verdict.outcome == RightsVerdict::Outcome::Restarted) {
            handedOver_ = true;
            return;
        }
        if (verdict.outcome == RightsVerdict::Outcome::NeedsAdmin) {
            shell_.NeedsAdmin(verdict);
            return;
        }
    }
    const std::vector<std::string> items = window_.CatalogueItems();
    // False ends the run without an error and before any payload file is copied.
    if (backup_ && !backup_->BeforeInstall(window_, files_, shell_, window_.TargetFolder(), items))
        return;
    // Kept as a double so that an empty catalogue gives -1 rather than an unsigned wrap-around.
    // Three items give a maximum of 2 and the positions 0, 1 and 2; a single item gives 0 and 0.
    const auto n = static_cast<double>(items.size());
    // The bar is full when the last file starts.
    window_.SetProgressMax(n - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        window_.SetProgressPosition(static_cast<double>(i));
        CopyFile(window_.TargetFolder(), items[i]);
        window_.ProcessEvents();
    }

    const std::string folder = window_.TargetFolder();
    // Drops any older failure, so the reason in the exception can only stem from this directory
    // change.
    platform::ClearFailure();
    if (!shell_.ChangeDirectory(folder)) {
        throw InstallError("I/O error: cannot make \"" + folder + "\" the current directory",
                           platform::FailureReason());
    }
    // Must follow the directory change, because the start file is looked up in the current
    // directory.
    shell_.LaunchStartFile(window_.StartFile());
    shell_.ShowMessage(std::string(kThanksCaption), ThanksText(publisher_.domain));
    shell_.OpenUrl(publisher_.url);
}

void InstallProcedure::CopyFile(const std::string& folder, const std::string& fileName) {
    const std::string resourceName = ResourceName(fileName);
    const std::optional<std::span<const std::uint8_t>> bytes = resources_.Find(resourceName);
    // Checked before the destination is created, so a missing resource does not truncate a file
    // already there.
    if (!bytes) throw InstallError("Resource \"" + resourceName + "\" not found");

    const std::string path = base::JoinPath(folder, fileName);
    platform::ClearFailure();
    std::unique_ptr<OutputFile> out = files_.Create(path);
    if (!out)
        throw InstallError("Unable to create file \"" + path + "\"", platform::FailureReason());
    // The result is kept rather than thrown at once, so the file is closed on both paths. After a
    // failure the partly written file stays on disk, as do the files copied before it.
    const bool written = out->Write(*bytes);
    // The write's reason, not the close's after it.
    const std::string why = platform::FailureReason();
    // A close that loses buffered data is as much a failed write as a
    // failed Write: either way the file on disk is not the payload file.
    const bool closed = out->Close();
    // A failed write takes precedence: its saved reason is used even if the close failed too. The
    // close's reason counts only when the write succeeded.
    if (!written || !closed)
        throw InstallError("Stream write error", written ? platform::FailureReason() : why);
}

}  // namespace installer
