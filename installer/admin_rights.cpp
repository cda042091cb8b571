/*
 * Settles whether an install may write, before it changes any game file. CheckWriteRights probes
 * the folders, then the kept files, through the AdminRights interface, and gathers the answers in
 * one RightsVerdict. Where only rights are lacking, it may ask the user and start an elevated
 * copy. The text functions turn a NeedsAdmin verdict into a message, reading its flags in a fixed
 * order. PlatformAdminRights answers the probes by translating the platform layer's results into
 * the installer's own enums.
 */
#include "installer/admin_rights.h"

#include "base/path.h"
#include "installer/backup_manifest.h"
#include "installer/message_text.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace installer {

// The order matters: CheckWriteRights names the first folder that lacks rights, so the game folder
// is named ahead of its subfolders.
std::vector<std::string> FoldersWritten(const std::string& gameFolder) {
    return {gameFolder, base::JoinPath(gameFolder, "fe"), base::JoinPath(gameFolder, "preload")};
}

RightsVerdict CheckWriteRights(AdminRights& rights, const std::string& gameFolder,
                               const RightsContext& context) {
    using Outcome = RightsVerdict::Outcome;
    // Starts as Writable, and a NotProbed answer never changes that: a missing fe folder, for
    // example, does not stop the install here.
    RightsVerdict verdict;
    for (const std::string& folder : FoldersWritten(gameFolder)) {
        const FolderAccess access = rights.ProbeWritable(folder);
        // ReadOnly overrides an earlier NoRights. If the game folder gives NoRights and fe gives
        // ReadOnly, the verdict names fe with evenElevated set, and no restart is offered.
        if (access == FolderAccess::ReadOnly) {
            // No restart helps; this folder is the one to name.
            verdict.outcome = Outcome::NeedsAdmin;
            verdict.folder = folder;
            verdict.evenElevated = true;
            return verdict;
        }
        // Keeps the first folder refused, but the loop goes on, since a later one may still prove
        // ReadOnly.
        if (access == FolderAccess::NoRights && verdict.outcome == Outcome::Writable) {
            verdict.outcome = Outcome::NeedsAdmin;
            verdict.folder = folder;
        }
    }
    // A refused folder already decides the outcome, so the files are probed only when no folder
    // objected. A read-only file therefore goes unreported while a folder lacks rights.
    if (verdict.outcome == Outcome::Writable) {
        for (std::string_view name : kKeptFiles) {
            const std::string file = base::JoinPath(gameFolder, name);
            const FolderAccess access = rights.ProbeFileWritable(file);
            if (access == FolderAccess::ReadOnly) {
                // Administrator rights do not help: the mark must go.
                verdict.outcome = Outcome::NeedsAdmin;
                verdict.folder = file;
                verdict.evenElevated = true;
                verdict.readOnlyFile = true;
                return verdict;
            }
            if (access == FolderAccess::NoRights && verdict.outcome == Outcome::Writable) {
                verdict.outcome = Outcome::NeedsAdmin;
                verdict.folder = file;
            }
        }
    }
    if (verdict.outcome == Outcome::Writable) return verdict;

    // The restarted copy has had its rights granted already: asking again
    // would only go round in circles.
    verdict.evenElevated = context.restarted || rights.IsElevated();
    // AskRestart stands last so that short-circuiting spares the user a question whose answer
    // could not be used. Each way out here leaves the outcome NeedsAdmin, with evenElevated
    // choosing the wording.
    if (verdict.evenElevated || context.unattended || !rights.CanElevate() ||
        !rights.AskRestart(gameFolder)) {
        return verdict;
    }
    // With passOn holding "/restore", the arguments become "/restore", "--elevated-restart" and
    // "/D=" with the game folder, in that order.
    std::vector<std::string> args = context.passOn;
    args.emplace_back(kElevatedRestartSwitch);
    // Last: /D= takes the rest of the command line.
    args.push_back("/D=" + gameFolder);
    int status = 0;
    // A null status means not waiting, and restartStatus then stays 0. A refused or failed start
    // falls through with NeedsAdmin and evenElevated false, so the message advises running as
    // administrator.
    if (rights.RestartElevated(args, context.waitForRestart ? &status : nullptr) ==
        AdminRights::Restart::Started) {
        verdict.outcome = Outcome::Restarted;
        verdict.restartStatus = status;
    }
    return verdict;
}

std::string RestartQuestionText(std::string_view folder) {
    return Cat("Do složky „", ShownPath(folder),
               "“ může instalátor zapisovat jen s oprávněním správce.\n\n"
               "Spustit instalátor znovu s oprávněním správce?");
}

std::string NeedsAdminText(const RightsVerdict& verdict) {
    const std::string folder = ShownPath(verdict.folder);
    // Must be tested before evenElevated: CheckWriteRights sets both for a read-only file, and the
    // other text would call the file a folder and omit the remedy.
    if (verdict.readOnlyFile)
        return Cat("Soubor „", folder,
                   "“ je jen pro čtení (tak bývají soubory zkopírované z disku CD nebo DVD), "
                   "takže ho nelze změnit. Nic nebylo změněno.\n\n"
                   "Zrušte u něj ve Vlastnostech atribut Jen pro čtení a spusťte instalátor "
                   "znovu.");
    if (verdict.evenElevated)
        return Cat("Do složky „", folder,
                   "“ nelze zapisovat ani s oprávněním správce. Nic nebylo změněno.");
    return Cat("Do složky „", folder,
               "“ nelze zapisovat bez oprávnění správce. Nic nebylo změněno.\n\n"
               "Spusťte instalátor jako správce.");
}

std::string NeedsAdminRefusal(const RightsVerdict& verdict) {
    const std::string folder = ShownPath(verdict.folder);
    // Same order of tests as in NeedsAdminText, for the same reason.
    if (verdict.readOnlyFile)
        return Cat("\"", folder,
                   "\" is a read-only file (as files copied from a disc are), so it cannot be "
                   "changed. Nothing was changed; clear its read-only attribute (in its "
                   "Properties) and start again.");
    if (verdict.evenElevated)
        return Cat("\"", folder,
                   "\" cannot be written, not even with administrator rights. Nothing was "
                   "changed.");
    return Cat("\"", folder,
               "\" cannot be written without administrator rights. Nothing was changed; run the "
               "installer as administrator.");
}

namespace {

// "~facepack-write-test-PID-N.tmp", empty: a probe file of ours that a
// killed run left; nothing else has its name.
void RemoveLeftoverProbes(const std::string& folder) {
    // A folder that cannot be listed is left alone; the probe that follows gives the verdict on
    // it.
    const auto entries = platform::ListFolder(folder);
    if (!entries) return;
    for (const platform::FolderEntry& entry : *entries) {
        std::string_view name = entry.name;
        if (!entry.isFile || !name.starts_with(platform::kWriteProbePrefix) ||
            !name.ends_with(".tmp"))
            continue;
        name = name.substr(platform::kWriteProbePrefix.size());
        name.remove_suffix(4);
        const std::size_t dash = name.find('-');
        const auto digits = [](std::string_view text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // For "~facepack-write-test-412-3.tmp" the name is now "412-3", split at the first dash
        // into "412" and "3". "412-3-1" is passed over, because "3-1" is not all digits.
        if (dash == std::string_view::npos || !digits(name.substr(0, dash)) ||
            !digits(name.substr(dash + 1)))
            continue;
        const std::string path = base::JoinPath(folder, entry.name);
        // A file with content is kept even if its name fits, as the probes are empty.
        if (platform::FileSize(path) == 0u) platform::RemoveFileUtf8(path);
    }
}

}  // namespace

FolderAccess PlatformAdminRights::ProbeFileWritable(const std::string& file) {
    switch (platform::ProbeFileWrite(file)) {
        case platform::FileWrite::Writable:
            return FolderAccess::Writable;
        case platform::FileWrite::ReadOnly:
            return FolderAccess::ReadOnly;
        case platform::FileWrite::Denied:
            return FolderAccess::NoRights;
        case platform::FileWrite::Failed:
            break;
    }
    // An unexplained failure is no objection to CheckWriteRights, which goes on to the next file.
    return FolderAccess::NotProbed;
}

FolderAccess PlatformAdminRights::ProbeWritable(const std::string& folder) {
    // Runs before the probe creates its own file, so the cleanup cannot remove that one.
    RemoveLeftoverProbes(folder);
    switch (platform::ProbeFolderWrite(folder)) {
        case platform::FolderWrite::Writable:
            return FolderAccess::Writable;
        case platform::FolderWrite::Denied:
            return FolderAccess::NoRights;
        case platform::FolderWrite::WriteProtected:
            return FolderAccess::ReadOnly;
        case platform::FolderWrite::Missing:
        case platform::FolderWrite::Failed:
            break;
    }
    return FolderAccess::NotProbed;
}

bool PlatformAdminRights::IsElevated() { return platform::IsElevated(); }
bool PlatformAdminRights::CanElevate() { return platform::CanStartElevated(); }
// With this answer CheckWriteRights never reaches RestartElevated; a front-end that wants the
// restart has to override it.
bool PlatformAdminRights::AskRestart(const std::string&) { return false; }

AdminRights::Restart PlatformAdminRights::RestartElevated(const std::vector<std::string>& args,
                                                          int* status) {
    // CheckWriteRights treats Refused and Failed alike; only Started changes its verdict.
    switch (platform::StartElevated(args, status)) {
        case platform::ElevatedStart::Started:
            return Restart::Started;
        case platform::ElevatedStart::Refused:
            return Restart::Refused;
        case platform::ElevatedStart::Failed:
            break;
    }
    return Restart::Failed;
}

}  // namespace installer
