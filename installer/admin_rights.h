// Administrator rights on demand. With User Account Control only an elevated
// process may write under Program Files, where the game installs by
// default, and the installer carries no manifest that would ask for rights
// at its start. So before anything is written it tries whether the game
// folder may be written; where rights are missing it offers to start itself
// again with them, and otherwise stops with a message that says so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Added to the command line of the elevated copy: it was started with
// administrator rights already and must never offer a restart again.
inline constexpr std::string_view kElevatedRestartSwitch = "--elevated-restart";

enum class FolderAccess {
    Writable,
    NoRights,   // refused for lack of rights: an administrator may write it
    ReadOnly,   // no one may write it: a write-protected medium
    NotProbed,  // missing, or another failure: the later steps report it
};

// What the check needs of the system. The front-ends implement it (only the
// Windows window asks and restarts); the tests fake it.
class AdminRights {
public:
    enum class Restart { Started, Refused, Failed };

    virtual ~AdminRights() = default;
    // Creates a file of our own in `folder` (a new one, never an existing
    // name) and deletes it again.
    virtual FolderAccess ProbeWritable(const std::string& folder) = 0;
    // Whether the existing game file `file` may be changed in place, without
    // changing it. ReadOnly: the file is marked read-only (copied from a
    // disc); NotProbed: it is missing, or the later steps report it.
    virtual FolderAccess ProbeFileWritable(const std::string& file) {
        (void)file;
        return FolderAccess::Writable;
    }
    // True when this process has administrator rights already.
    virtual bool IsElevated() = 0;
    // True when the system can start a program with administrator rights
    // at the user's consent (Windows; not Linux, not Wine).
    virtual bool CanElevate() = 0;
    // Asks the user whether to start the installer again with administrator
    // rights, in order to write `folder`.
    virtual bool AskRestart(const std::string& folder) = 0;
    // Starts this program again with administrator rights and `args`. With
    // `status`, waits for it and stores its exit status.
    virtual Restart RestartElevated(const std::vector<std::string>& args, int* status) = 0;
};

// How this run of the installer came about.
struct RightsContext {
    bool unattended = false;  // no question and no restart, ever
    bool restarted = false;   // this copy is the elevated restart: it never asks again
    // The restart's arguments before the marker and /D=FOLDER (which the
    // check adds): the switches that make the copy do what this one was
    // asked to do, e.g. "/restore".
    std::vector<std::string> passOn;
    bool waitForRestart = false;  // the first copy passes on the elevated copy's status
};

struct RightsVerdict {
    enum class Outcome {
        Writable,    // go on
        Restarted,   // an elevated copy carries on; this one ends
        NeedsAdmin,  // stop before anything is written
    };
    Outcome outcome = Outcome::Writable;
    std::string folder;         // NeedsAdmin: the folder that may not be written
    bool evenElevated = false;  // NeedsAdmin: administrator rights would not do either
    int restartStatus = 0;      // Restarted with waitForRestart: the elevated copy's status
    // NeedsAdmin: `folder` names a game file marked read-only, which no one
    // may change until the mark is cleared.
    bool readOnlyFile = false;
};

// The folders an install or a restore writes: the game folder and its fe
// and preload folders (folder + "\" + name, as the destinations are built).
std::vector<std::string> FoldersWritten(const std::string& gameFolder);

// Probes FoldersWritten(gameFolder), then the game's files that the install
// changes in place (a read-only one is NeedsAdmin with readOnlyFile; one
// refused for lack of rights counts as its folder would). Where one may not be written for lack
// of rights, the process is not elevated, the system can elevate, the run is
// neither unattended nor the restarted copy, and the user agrees: restarts
// with context.passOn, the marker and "/D=" + gameFolder. Everything else
// that cannot write ends in NeedsAdmin.
RightsVerdict CheckWriteRights(AdminRights& rights, const std::string& gameFolder,
                               const RightsContext& context);

// Caption of the window's box that says why nothing was written (the
// question has the caption of the installer's other questions).
inline constexpr std::string_view kNeedsAdminCaption = "Oprávnění správce";

// The window's question, in Czech.
std::string RestartQuestionText(std::string_view folder);
// Why nothing was written: in Czech for the window, in English for the
// console. Both name administrator rights.
std::string NeedsAdminText(const RightsVerdict& verdict);
std::string NeedsAdminRefusal(const RightsVerdict& verdict);

// The system's side, through the platform layer: the probe, the process's
// rights and the elevated start. It asks nothing (AskRestart says no): the
// Windows window asks in its own box.
// Before it probes a folder, it removes the probe files that killed runs of
// the installer left there (platform::kWriteProbePrefix, empty).
class PlatformAdminRights : public AdminRights {
public:
    FolderAccess ProbeWritable(const std::string& folder) override;
    FolderAccess ProbeFileWritable(const std::string& file) override;
    bool IsElevated() override;
    bool CanElevate() override;
    bool AskRestart(const std::string& folder) override;
    Restart RestartElevated(const std::vector<std::string>& args, int* status) override;
};

}  // namespace installer
