// The install procedure behind the OK button, free of any widget toolkit: it
// reaches the window, the embedded resources, the file system and the
// operating system through the small interfaces below, so the FLTK window,
// the Win32 window, the unattended console mode and the unit tests all run
// the very same steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "installer/admin_rights.h"

namespace installer {

// A failure of the procedure. It ends the procedure where it happens and is
// shown by the front-end's top-level handler (see ErrorBoxText).
// Its message's bytes are fixed; the system's reason, when it gave one,
// is shown on a line of its own (ReasonLine).
class InstallError : public std::runtime_error {
public:
    explicit InstallError(const std::string& message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// "reason: <text>" (platform::ReasonLine), or empty without a reason.
std::string ReasonLine(std::string_view reason);

// What the procedure reads from and shows on the main window.
class InstallWindow {
public:
    virtual ~InstallWindow() = default;
    virtual std::vector<std::string> CatalogueItems() const = 0;  // FilesList's items
    virtual std::string TargetFolder() const = 0;                 // CestaEdit's text
    virtual std::string StartFile() const = 0;                    // StartEdit's text
    virtual void SetProgressMax(double max) = 0;
    virtual void SetProgressPosition(double position) = 0;
    // Lets the window repaint and handle pending input once.
    virtual void ProcessEvents() = 0;
    // The backup of the game's files copies `file`; `done` of `total` bytes
    // of all its files are copied. The window shows it on its progress bar;
    // the unattended mode prints a line per file instead.
    virtual void BackupProgress(const std::string& file, std::uint64_t done, std::uint64_t total) {
        (void)file;
        SetProgressMax(static_cast<double>(total));
        SetProgressPosition(static_cast<double>(done));
        ProcessEvents();
    }
};

// The payload files embedded in the program, by resource name.
class ResourceSource {
public:
    virtual ~ResourceSource() = default;
    virtual std::optional<std::span<const std::uint8_t>> Find(std::string_view name) const = 0;
};

// One destination file open for writing.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // False when written data did not reach the file.
    virtual bool Close() = 0;
};

// A file that takes the place of its path only once it is whole and on the
// disk (platform::ReplacingWriter): written in chunks under a temporary
// name beside it, then renamed over it. A copy that is trusted afterwards
// must survive a power cut. Destroyed uncommitted, the temporary goes.
class ReplacingOutput {
public:
    virtual ~ReplacingOutput() = default;
    // False when no temporary file could be created.
    virtual bool IsOpen() const = 0;
    // The temporary file's name; while none exists, the first one tried.
    virtual const std::string& PartPath() const = 0;
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Syncs, closes and renames the temporary over the path. False when any
    // of it failed (or an earlier Write did); the temporary is gone then.
    virtual bool Commit() = 0;
};

// One file open for reading.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Bytes read into the front of `buffer`; fewer than its size only at the
    // end of the file or on a read error.
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
};

// The files of the game folder. Paths are built with backslashes and are
// UTF-8 texts, as the window and the command line give them.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Creates or truncates `path`; nullptr when it cannot be created.
    virtual std::unique_ptr<OutputFile> Create(const std::string& path) = 0;
    // What the backup of the game's files needs besides Create.
    virtual std::unique_ptr<ReplacingOutput> CreateReplacing(const std::string& path) = 0;
    virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
    // Size of an existing file; nothing when there is none.
    virtual std::optional<std::uint64_t> Size(const std::string& path) = 0;
    virtual bool Remove(const std::string& path) = 0;
    // True when the folder exists afterwards.
    virtual bool MakeFolder(const std::string& path) = 0;
    virtual bool RemoveFolder(const std::string& path) = 0;  // an empty one
    // Puts the names in the folder that holds `path` on the disk: files
    // created, renamed or deleted there survive a power cut from then on.
    virtual bool SyncFolderOf(const std::string& path) = 0;
    // Free bytes on the folder's volume; nothing when unknown.
    virtual std::optional<std::uint64_t> FreeSpace(const std::string& folder) = 0;
};

// A question the procedure asks before it writes anything. The window asks
// it in Czech in a Yes / No box; the unattended mode answers it from its
// command line.
struct Question {
    enum class Kind {
        NotGameFolder,  // the folder lacks some of the game's archives
        NoBackup,       // the game's files cannot be backed up
        // An earlier install stopped half-way: the game's files are put back
        // from the backup before this one (install_transaction.h).
        StoppedInstall,
    };
    Kind kind;
    std::string folder;                // the target folder
    std::vector<std::string> missing;  // NotGameFolder: the archives not found
    std::string reason;                // NoBackup: why, in English
    std::string reasonCzech;           // NoBackup: why, in Czech
};

// A text for the player in both of the installer's languages: the window
// shows the Czech one, the console prints the English one.
struct Notice {
    std::string english;
    std::string czech;
    // The unattended mode's exit status when the notice stops the install;
    // 0 when it only informs.
    int status = 0;
};

// The operating system's side of the last steps.
class Shell {
public:
    virtual ~Shell() = default;
    virtual bool ChangeDirectory(const std::string& path) = 0;
    // Starts the start file from the current directory. The GUI front-ends
    // return at once; the unattended mode runs it to its end.
    virtual void LaunchStartFile(const std::string& name) = 0;
    // A modal box of the warning kind with a single OK button.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // True to go on with the install, false to stop it before anything is
    // written.
    virtual bool Ask(const Question& question) = 0;
    virtual void OpenUrl(const std::string& url) = 0;
    // The install stopped before writing anything: the folder needs
    // administrator rights (admin_rights.h). The window shows it in a box
    // (NeedsAdminText); the unattended mode prints it and sets its status.
    virtual void NeedsAdmin(const RightsVerdict& verdict);
    // Tells the player something (see Notice); the window shows the Czech
    // text in a box.
    virtual void Tell(const Notice& notice);
};

// Files through the platform layer, by UTF-8 path.
class PlatformFileSystem : public FileSystem {
public:
    std::unique_ptr<OutputFile> Create(const std::string& path) override;
    std::unique_ptr<ReplacingOutput> CreateReplacing(const std::string& path) override;
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
    std::optional<std::uint64_t> Size(const std::string& path) override;
    bool Remove(const std::string& path) override;
    bool MakeFolder(const std::string& path) override;
    bool RemoveFolder(const std::string& path) override;
    bool SyncFolderOf(const std::string& path) override;
    std::optional<std::uint64_t> FreeSpace(const std::string& folder) override;
};

class GameBackup;

// The resource name of a catalogue name: without its last four characters
// (dot and extension), ASCII letters upper-cased. "15610.big" -> "15610",
// "IMPBIG.EXE" -> "IMPBIG"; four characters or fewer give "".
std::string ResourceName(std::string_view fileName);

// The text of the error box that reports an InstallError (or any other
// failure): the message with a full stop, the reason's line when there is
// a reason, an empty line and the two lines that explain the OK and Abort
// buttons.
std::string ErrorBoxText(std::string_view message, std::string_view reason = {});

inline constexpr std::string_view kThanksCaption = "Děkujeme";
std::string ThanksText(std::string_view domain);

struct Publisher {
    std::string domain;  // shown in the thank-you box
    std::string url;     // opened at the end
};

// The OK button's handler. Throws InstallError (or std::bad_alloc) on the
// first failure; nothing after the failing step runs.
class InstallProcedure {
public:
    // With a `backup`, the install first checks the folder and keeps the
    // game's files (backup.h); the question boxes may stop it there.
    InstallProcedure(InstallWindow& window, const ResourceSource& resources, FileSystem& files,
                     Shell& shell, Publisher publisher, GameBackup* backup = nullptr)
        : window_(window),
          resources_(resources),
          files_(files),
          shell_(shell),
          publisher_(std::move(publisher)),
          backup_(backup) {}

    // Runs the whole install. A call made while an install is already
    // running (the OK button pressed again while events are processed
    // between two files) returns at once and does nothing: a nested run
    // would start the install script a second time, on the same archives,
    // while the first one works on them. Returns false for such a call.
    bool BitBtn1Click();

    // Before anything else, the install checks with `rights` that the game
    // folder may be written (admin_rights.h), restarting elevated where the
    // user agrees.
    void CheckRightsWith(AdminRights& rights, RightsContext context) {
        rights_ = &rights;
        rightsContext_ = std::move(context);
    }
    // True when the last install was handed over to an elevated copy of the
    // installer: this one has nothing more to do and ends.
    bool HandedOver() const { return handedOver_; }

private:
    void Run();
    void CopyFile(const std::string& folder, const std::string& fileName);

    InstallWindow& window_;
    const ResourceSource& resources_;
    FileSystem& files_;
    Shell& shell_;
    Publisher publisher_;
    GameBackup* backup_;
    AdminRights* rights_ = nullptr;
    RightsContext rightsContext_;
    bool running_ = false;
    bool handedOver_ = false;
};

}  // namespace installer
