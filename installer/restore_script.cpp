#include "installer/restore_script.h"

#include <algorithm>

#include "archive/redo_log.h"
#include "archive/undo_journal.h"
#include "archive/work_names.h"
#include "base/path.h"
#include "installer/install_transaction.h"
#include "platform/file.h"

namespace installer {

std::vector<std::string> ToolWorkingFiles(std::string_view archiveName) {
    std::vector<std::string> names;
    std::string name;
    // Its redo log: applied onto the original put back, it would make the
    // change again.
    if (archive::LogNameFor(archiveName, name)) names.push_back(name);
    // The undo journals of earlier versions, the working copy's among them.
    const auto journals = [&](std::string_view of) {
        if (archive::JournalNameFor(of, name)) names.push_back(name);
        if (archive::JournalDraftNameFor(of, name)) names.push_back(name);
    };
    journals(archiveName);
    // A packed archive's working copy is not among them: it may hold
    // changes that exist nowhere else, which only the tools can tell.
    std::string work;
    if (archive::WorkNameCandidate(archiveName, -1, work)) journals(work);
    return names;
}

std::vector<std::string> AddOnFiles(const std::vector<std::string>& catalogue,
                                    std::string_view startFile) {
    // The start file first: an install that still runs it stops there.
    std::vector<std::string> names;
    for (const std::string& name : catalogue) {
        if (name == startFile) names.push_back(name);
    }
    for (const std::string& name : catalogue) {
        if (name != startFile) names.push_back(name);
    }
    // The log of a start file run without a terminal (Linux): its name with
    // ".log" in place of its extension.
    std::string log(startFile);
    if (const base::NameSplit name = base::SplitExtension(base::SplitPath(startFile).name);
        name.hasExtension)
        log.resize(log.size() - name.extension.size() - 1);
    if (!log.empty()) names.push_back(log + ".log");
    names.emplace_back(kRestoreScript);
    return names;
}

std::string RestoreScriptText(const Manifest& manifest,
                              const std::vector<std::string>& addOnFiles) {
    const std::string backup(kBackupFolder);
    const std::string manifestName = backup + "\\" + std::string(kManifestName);
    const std::string mark = backup + "\\" + std::string(kInstallMarkName);
    const std::string part(platform::kPartSuffix);
    const auto isArchive = [](std::string_view name) {
        return std::find(kGameArchives.begin(), kGameArchives.end(), name) != kGameArchives.end();
    };
    std::string s;
    auto line = [&s](const std::string& text) { s += text + "\r\n"; };
    line("@echo off");
    line("rem Puts back the game's files that the add-on's installer kept in " + backup);
    line("rem and removes the add-on's files. Run it in the game folder.");
    // `del` sets no result the script could test: a file that is still
    // there afterwards is the failure.
    auto remove = [&line](const std::string& name) {
        line("if exist " + name + " del " + name);
        line("if exist " + name + " goto failed");
    };
    // NAME\nul exists only where NAME is a folder (a backslash after a
    // file's name would do on Windows, not in Wine's interpreter). A
    // manifest that is a folder is no manifest.
    line("if exist " + manifestName + "\\nul goto nobackup");
    line("if exist " + manifestName + " goto restore");
    line(":nobackup");
    line("echo No complete backup in " + backup + ": nothing was changed.");
    line("exit /b 1");
    line(":failed");
    line("echo " + std::string(kRestoreFailedLine) + " The backup stays in " + backup + ".");
    line("echo " + std::string(kRestoreRetryLine));
    line("exit /b 1");
    line(":unclean");
    line("echo The game's files are back, but " + backup + " could not be deleted completely.");
    line("exit /b 1");
    line(":restore");
    // Nothing changes unless every copy of the backup is there with its
    // size: an emptied or cut copy must not replace a game file. (Its
    // checksum is beyond the command interpreter.)
    for (const KeptFile& f : manifest) {
        if (f.present) {
            line("for %%F in (" + backup + "\\" + f.name + ") do if not \"%%~zF\"==\"" +
                 std::to_string(f.size) + "\" goto failed");
        }
    }
    // Nor unless every name it copies to or deletes is no folder: `copy`
    // copies into a folder and `del` empties one, and both would report a
    // success that did not happen.
    std::vector<std::string> changed;
    for (const std::string& name : addOnFiles) {
        if (name != kRestoreScript) changed.push_back(name);
    }
    for (const KeptFile& f : manifest) {
        changed.push_back(f.name);
        if (f.name == kHeaderFile) changed.push_back(f.name + part);
        if (f.present && isArchive(f.name)) {
            for (const std::string& name : ToolWorkingFiles(f.name)) changed.push_back(name);
        }
    }
    for (const std::string& name : {manifestName, mark, mark + part}) changed.push_back(name);
    constexpr std::size_t kNamesPerLine = 40;  // well within a command line's length
    for (std::size_t i = 0; i < changed.size(); i += kNamesPerLine) {
        std::string names;
        for (std::size_t j = i; j < std::min(changed.size(), i + kNamesPerLine); ++j)
            names += (j > i ? " " : "") + changed[j];
        line("for %%F in (" + names + ") do if exist %%F\\nul goto failed");
    }
    line("rem The add-on's files first: they free the room the originals need, and an");
    line("rem install that is still running finds neither its script nor its tools.");
    for (const std::string& name : addOnFiles) {
        if (name != kRestoreScript) remove(name);
    }
    line("echo Deleted the add-on's files");
    for (const KeptFile& f : manifest) {
        if (!f.present) continue;
        line("copy /y " + backup + "\\" + f.name + " " + f.name);
        line("if errorlevel 1 goto failed");
        line("echo Restored " + f.name);
    }
    remove(std::string(kHeaderFile) + part);
    for (const KeptFile& f : manifest) {
        if (f.present || f.name != kHeaderFile) continue;
        remove(f.name);
        line("echo Deleted " + f.name + ": the game had none");
    }
    // A packed archive's working copy stays: only the archive tools can
    // tell whether it is a leftover of theirs.
    line("rem The archive tools' journals belong to the archives just replaced.");
    for (const KeptFile& f : manifest) {
        if (f.present && isArchive(f.name)) {
            for (const std::string& name : ToolWorkingFiles(f.name)) remove(name);
        }
    }
    // The mark of an install under way first: the install is undone now.
    remove(mark + part);
    remove(mark);
    line("del " + manifestName);
    for (const KeptFile& f : manifest) {
        if (f.present) line("del " + backup + "\\" + f.name);
    }
    line("rmdir " + backup + "\\fe");
    line("rmdir " + backup + "\\preload");
    line("rmdir " + backup);
    line("if exist " + backup + " goto unclean");
    line("echo Deleted the backup " + backup);
    line("echo The game's files are as they were before the add-on.");
    // The last line: once this file is gone, no line of it can be read.
    s += "del " + std::string(kRestoreScript);
    return s;
}

}  // namespace installer
