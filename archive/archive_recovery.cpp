// ArchiveFile: a log (or an undo journal of an earlier version) that an
// interrupted run left, found at open under the archive's lock. A log is
// applied forward only onto the file it was written for; a journal is
// rolled back only onto it. Neither is ever dropped unread.
#include "archive/archive_file.h"
#include "archive/undo_journal.h"
#include "archive/work_names.h"
#include "platform/folder.h"

namespace archive {

ArchiveFile::Recovery ArchiveFile::Recover() {
    std::string name;
    if (JournalNameFor(real_, name) && Exists(name)) {
        const Recovery undone = RollBackUndoJournal(name);
        if (undone != Recovery::None && undone != Recovery::Applied && undone != Recovery::Done &&
            undone != Recovery::SetAside)
            return undone;
    }
    if (LogNameFor(real_, name) && Exists(name)) return ApplyLog(name);
    return Recovery::None;
}

// Renames a log or journal that fits no state of the file to a name no run
// reads. One is kept at most: a newer one takes the older one's place.
bool ArchiveFile::SetAside(const std::string& name, const std::string& aside) {
    return Exists(aside) ? (settings_.utf8 ? platform::ReplaceFileUtf8(name, aside)
                                           : platform::ReplaceFile(name, aside))
                         : platform::RenameNew(name, aside, settings_.utf8);
}

ArchiveFile::Recovery ArchiveFile::ApplyLog(const std::string& name) {
    Reporter& messages = *messages_;
    // A log whose run is still going (a file replaced under it by a
    // rename) is that run's to finish.
    platform::FileLock held;
    switch (held.Acquire(name, settings_.lockWait, settings_.utf8)) {
        case platform::FileLock::Result::Locked:
            break;
        case platform::FileLock::Result::Busy:
            Report(messages, kError, "Can't open %s - it is in use by another run%s",
                   shown_.c_str(), platform::ReasonSuffix().c_str());
            return Recovery::Busy;
        case platform::FileLock::Result::CannotOpen:
            if (!Exists(name)) return Recovery::None;
            break;
    }
    // Only what fails from here on is the reason (a damaged log has none).
    platform::ClearFailure();
    platform::File log = OpenFile(name, platform::Mode::Read);
    LogReader reader;
    const bool loaded = log && reader.Load(log);
    const platform::Failure unread = platform::LastFailure();
    platform::File target = OpenFile(real_, platform::Mode::Update);
    const LogReader::Fit fit = loaded && target ? reader.Check(target) : LogReader::Fit::Damaged;
    if (!loaded || fit == LogReader::Fit::Damaged) {
        Report(messages, kError,
               "Can't read the log %s; %s is left as it is and not opened until the log is "
               "removed%s",
               name.c_str(), shown_.c_str(),
               platform::ReasonSuffix(loaded ? platform::LastFailure() : unread).c_str());
        return target || !loaded ? Recovery::Unreadable : Recovery::Failed;
    }
    if (fit == LogReader::Fit::Foreign) {
        // Another file took the archive's place after the log was written
        // (a copy, a restore, a rename): applied, the log would destroy it.
        target.Close();
        log.Close();
        std::string aside;
        platform::ClearFailure();
        if (LogStaleNameFor(real_, aside) && SetAside(name, aside)) {
            Report(messages, kWarning,
                   "The log %s does not fit %s as it is now (another file took its place, or the "
                   "log is damaged); the archive is left as it is and the log is kept as %s, "
                   "which can be deleted",
                   name.c_str(), shown_.c_str(), aside.c_str());
            return Recovery::SetAside;
        }
        Report(messages, kError, "Can't set aside the log %s, which does not belong to %s%s",
               name.c_str(), shown_.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    const bool pending = fit == LogReader::Fit::Pending;
    if (pending && !(reader.Apply(target) && SyncOrFlush(target) && target.Close())) {
        Report(messages, kError, "Can't complete the change of %s from its log %s%s",
               shown_.c_str(), name.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    target.Close();
    log.Close();
    held.Release();
    // Should the deletion fail, the log finds the file done next time.
    Remove(name);
    if (pending) {
        Report(messages, kWarning,
               "%s was left half changed by an interrupted run; the change is completed from its "
               "log %s",
               shown_.c_str(), name.c_str());
        return Recovery::Applied;
    }
    Report(messages, kWarning,
           "%s holds the whole change of an interrupted run; its log %s is removed", shown_.c_str(),
           name.c_str());
    return Recovery::Done;
}

ArchiveFile::Recovery ArchiveFile::RollBackUndoJournal(const std::string& name) {
    Reporter& messages = *messages_;
    platform::FileLock held;
    switch (held.Acquire(name, settings_.lockWait, settings_.utf8)) {
        case platform::FileLock::Result::Locked:
            break;
        case platform::FileLock::Result::Busy:
            Report(messages, kError, "Can't open %s - it is in use by another run%s",
                   shown_.c_str(), platform::ReasonSuffix().c_str());
            return Recovery::Busy;
        case platform::FileLock::Result::CannotOpen:
            if (!Exists(name)) return Recovery::None;
            break;
    }
    platform::ClearFailure();
    platform::File journal = OpenFile(name, platform::Mode::Read);
    JournalReader reader;
    if (!journal || !reader.Load(journal)) {
        Report(messages, kError,
               "Can't read the undo journal %s; %s is left as it is and not opened until the "
               "journal is removed%s",
               name.c_str(), shown_.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Unreadable;
    }
    platform::File target = OpenFile(real_, platform::Mode::Update);
    bool unchanged = false;
    if (!target) {
        Report(messages, kError, "Can't restore %s from its undo journal %s%s", shown_.c_str(),
               name.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    if (!reader.Fits(target, unchanged)) {
        target.Close();
        journal.Close();
        std::string aside;
        platform::ClearFailure();
        if (FormatPath(real_, "%P\\~%F.undo.stale", aside) && SetAside(name, aside)) {
            Report(messages, kWarning,
                   "The undo journal %s was not written for %s as it is now; the archive is left "
                   "as it is and the journal is kept as %s, which can be deleted",
                   name.c_str(), shown_.c_str(), aside.c_str());
            return Recovery::SetAside;
        }
        Report(messages, kError,
               "Can't set aside the undo journal %s, which does not belong to %s%s", name.c_str(),
               shown_.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    if (!unchanged && !(reader.PutBack(target) && SyncOrFlush(target) && target.Close())) {
        Report(messages, kError, "Can't restore %s from its undo journal %s%s", shown_.c_str(),
               name.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    target.Close();
    journal.Close();
    held.Release();
    if (!Remove(name)) {
        Report(messages, kError, "Can't restore %s from its undo journal %s%s", shown_.c_str(),
               name.c_str(), platform::ReasonSuffix().c_str());
        return Recovery::Failed;
    }
    if (unchanged) {
        Report(messages, kWarning,
               "An interrupted run left %s unchanged; its undo journal %s is removed",
               shown_.c_str(), name.c_str());
        return Recovery::Done;
    }
    Report(messages, kWarning,
           "%s was left half changed by an interrupted run of an earlier version; the bytes its "
           "undo journal %s saved are put back",
           shown_.c_str(), name.c_str());
    return Recovery::Applied;
}

}  // namespace archive
