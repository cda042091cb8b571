/*
 * Builds the backup's messages from paths, sizes and reasons, without touching files or keeping
 * state. Each failure carries an English and a Czech wording of the same problem; the question
 * then draws on the Czech reason and the refusal on the English one. Paths pass through ShownPath
 * before they enter a sentence.
 */
#include "installer/backup_texts.h"

#include <cstdio>

#include "installer/backup_manifest.h"
#include "installer/message_text.h"

namespace installer {

namespace {

// Counts 1024 * 1024 bytes to the megabyte, with one decimal: 1572864 gives "1.5 MB", and 51200
// rounds down to "0.0 MB".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

BackupFailure CannotWriteFailure(const std::string& path) {
    return {Cat("cannot write \"", ShownPath(path), "\""),
            Cat("nelze zapsat „", ShownPath(path), "“")};
}

BackupFailure CannotReadFailure(const std::string& path) {
    return {Cat("cannot read \"", ShownPath(path), "\""),
            Cat("nelze přečíst „", ShownPath(path), "“")};
}

// `what` goes into both wordings as given, inside the brackets.
BackupFailure DamagedFailure(const std::string& folder, std::string_view what) {
    const std::string dir = ShownPath(BackupFolder(folder));
    return {Cat("the backup in \"", dir, "\" is damaged (", what,
                "); it is kept as it is and no new one is made"),
            Cat("záloha ve složce „", dir, "“ je poškozená (", what, ")")};
}

BackupFailure NoSpaceFailure(const std::string& folder, std::uint64_t needed,
                             std::uint64_t available) {
    const std::string need = Megabytes(needed), free = Megabytes(available);
    return {Cat("not enough free space in \"", ShownPath(folder), "\": the backup needs ", need,
                ", ", free, " are free"),
            Cat("na disku není dost místa: záloha potřebuje ", need, ", volných je ", free)};
}

std::string QuestionText(const Question& q) {
    if (q.kind == Question::Kind::NotGameFolder) {
        std::string text = Cat("Složka „", ShownPath(q.folder),
                               "“ nevypadá jako složka hry NHL 09. Chybí v ní:\n");
        for (const std::string& name : q.missing) text += Cat("    ", ShownPath(name), "\n");
        return text + "\nPřesto do ní instalovat?";
    }
    // This reason is shown as a sentence of its own, so it must bring its own punctuation; the one
    // below gets its full stop here.
    if (q.kind == Question::Kind::StoppedInstall) return q.reasonCzech + "\n\nPokračovat?";
    return "Původní soubory hry nelze zálohovat: " + q.reasonCzech +
           ".\n\nBez zálohy nepůjde instalaci vrátit zpět. Instalovat bez zálohy?";
}

std::string RefusalText(const Question& q) {
    if (q.kind == Question::Kind::NotGameFolder) {
        std::string names;
        // The separator goes before each name but the first, so two missing files read
        // "fe\portapt.viv, preload\fapt.viv are missing" and a single one takes "is".
        for (const std::string& name : q.missing)
            names += (names.empty() ? "" : ", ") + ShownPath(name);
        return Cat(
            "\"", ShownPath(q.folder), "\" is not the game's folder: ", names,
            q.missing.size() == 1 ? " is" : " are",
            " missing. Nothing was written; give /force (--force) to install there all the same.");
    }
    // Every kind other than NotGameFolder ends here, with q.reason completing the sentence.
    return "The game's files cannot be backed up: " + q.reason +
           ". Nothing was written; give /nobackup (--no-backup) to install without a backup.";
}

}  // namespace installer
