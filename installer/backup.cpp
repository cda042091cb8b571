#include "backup.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "file.h"
#include "undo_journal.h"
#include "work_names.h"

namespace installer {

namespace {

constexpr std::string_view kManifestHeader = "facepack-backup 1";
constexpr std::size_t kChunk = 1 << 20;
// Room for the manifest and the restore script beside the copies.
constexpr std::uint64_t kSpareBytes = 64 * 1024;

// Paths in the game folder are built as the install's destinations are.
std::string Join(std::string_view folder, std::string_view name) {
    return DestinationPath(folder, name);
}

std::string_view NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Writes `text` to `path` whole, or leaves `path` as it was.
bool WriteWhole(FileSystem& files, const std::string& path, std::string_view text) {
    const std::unique_ptr<ReplacingOutput> out = files.CreateReplacing(path);
    return out->IsOpen() &&
           out->Write(std::span<const std::uint8_t>(
               reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) &&
           out->Commit();
}

BackupFailure CannotWrite(const std::string& path) {
    return {Cat("cannot write \"", ShownPath(path), "\""),
            Cat("nelze zapsat „", ShownPath(path), "“")};
}

BackupFailure CannotRead(const std::string& path) {
    return {Cat("cannot read \"", ShownPath(path), "\""),
            Cat("nelze přečíst „", ShownPath(path), "“")};
}

BackupFailure Damaged(const std::string& folder, std::string_view what) {
    const std::string dir = ShownPath(BackupFolder(folder));
    return {Cat("the backup in \"", dir, "\" is damaged (", what,
                "); it is kept as it is and no new one is made"),
            Cat("záloha ve složce „", dir, "“ je poškozená (", what, ")")};
}

// Removes the temporary files that a backup killed while writing left.
// A write makes a new temporary beside such a leftover, which would then
// outlive the backup; the restore could not delete the backup's folders.
void RemoveLeftoverParts(FileSystem& files, const std::string& folder) {
    const std::string dir = BackupFolder(folder);
    const std::string part(platform::kPartSuffix);
    for (std::string_view name : kKeptFiles) files.Remove(Join(dir, name) + part);
    files.Remove(ManifestPath(folder) + part);
    files.Remove(Join(folder, kRestoreScript) + part);
}

// Removes what an unfinished backup left, so that no stale copy outlives it.
void RemovePartialBackup(FileSystem& files, const std::string& folder) {
    const std::string dir = BackupFolder(folder);
    RemoveLeftoverParts(files, folder);
    for (std::string_view name : kKeptFiles) files.Remove(Join(dir, name));
    files.RemoveFolder(Join(dir, "fe"));
    files.RemoveFolder(Join(dir, "preload"));
    files.RemoveFolder(dir);
}

}  // namespace

std::string ShownPath(std::string_view path) { return platform::NativePath(path); }

std::vector<std::string> ToolWorkingFiles(std::string_view archiveName) {
    std::vector<std::string> names;
    std::string name;
    const auto journals = [&](std::string_view of) {
        if (archive::JournalNameFor(of, name)) names.push_back(name);
        if (archive::JournalDraftNameFor(of, name)) names.push_back(name);
    };
    journals(archiveName);
    std::string work;
    if (archive::WorkNameCandidate(archiveName, -1, work)) {
        names.push_back(work);
        journals(work);
    }
    return names;
}

std::string ManifestText(const Manifest& manifest) {
    std::string text(kManifestHeader);
    text += "\r\n";
    for (const KeptFile& f : manifest) {
        text += f.name;
        if (f.present) {
            char numbers[48];
            std::snprintf(numbers, sizeof numbers, " %" PRIu64 " %08" PRIx32, f.size, f.crc);
            text += numbers;
        } else {
            text += " none";
        }
        text += "\r\n";
    }
    return text;
}

std::optional<Manifest> ParseManifest(std::string_view text) {
    if (NextLine(text) != kManifestHeader) return std::nullopt;
    Manifest manifest;
    for (std::string_view expected : kKeptFiles) {
        std::string_view line = NextLine(text);
        if (line.substr(0, expected.size()) != expected || line.size() <= expected.size() ||
            line[expected.size()] != ' ') {
            return std::nullopt;
        }
        line.remove_prefix(expected.size() + 1);
        KeptFile f{std::string(expected)};
        if (line != "none") {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos) return std::nullopt;
            const std::string_view size = line.substr(0, space), crc = line.substr(space + 1);
            if (crc.size() != 8) return std::nullopt;
            const auto a = std::from_chars(size.data(), size.data() + size.size(), f.size);
            const auto b = std::from_chars(crc.data(), crc.data() + crc.size(), f.crc, 16);
            if (a.ec != std::errc() || a.ptr != size.data() + size.size() || b.ec != std::errc() ||
                b.ptr != crc.data() + crc.size()) {
                return std::nullopt;
            }
            f.present = true;
        }
        manifest.push_back(std::move(f));
    }
    while (!text.empty()) {
        if (!NextLine(text).empty()) return std::nullopt;
    }
    return manifest;
}

std::string BackupFolder(std::string_view folder) { return Join(folder, kBackupFolder); }
std::string ManifestPath(std::string_view folder) {
    return Join(BackupFolder(folder), kManifestName);
}

std::optional<Manifest> ReadManifest(FileSystem& files, std::string_view folder, bool& damaged) {
    damaged = false;
    const std::string path = ManifestPath(folder);
    const std::optional<std::uint64_t> size = files.Size(path);
    if (!size) return std::nullopt;
    damaged = true;
    if (*size > 4096) return std::nullopt;  // a manifest is a few lines
    std::unique_ptr<InputFile> in = files.OpenRead(path);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(*size) + 1, '\0');
    const std::size_t got = in->Read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    text.resize(got);
    std::optional<Manifest> manifest = ParseManifest(text);
    damaged = !manifest;
    return manifest;
}

std::vector<std::string> MissingGameArchives(FileSystem& files, std::string_view folder) {
    std::vector<std::string> missing;
    for (std::string_view name : kGameArchives) {
        if (!files.Size(Join(folder, name))) missing.emplace_back(name);
    }
    return missing;
}

namespace {
// The CRC-32 of everything `in` gives, read in chunks; `each` sees every
// chunk first and may stop the reading by returning false.
template <class Each>
std::uint32_t ReadCrc(InputFile& in, std::vector<std::uint8_t>& buffer, Each&& each) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const std::size_t got = in.Read(buffer);
        if (got == 0) break;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
        if (!each(std::span<const std::uint8_t>(buffer.data(), got))) break;
        if (got < buffer.size()) break;
    }
    return static_cast<std::uint32_t>(crc);
}
}  // namespace

std::optional<std::uint32_t> CopyWithCrc(FileSystem& files, const std::string& from,
                                         const std::string& to,
                                         const std::function<void(std::uint64_t)>& onChunk,
                                         std::string& failedPath, bool& readFailed) {
    const std::optional<std::uint64_t> size = files.Size(from);
    std::unique_ptr<InputFile> in = files.OpenRead(from);
    if (!size || !in) {
        failedPath = from;
        readFailed = true;
        return std::nullopt;
    }
    std::unique_ptr<ReplacingOutput> out = files.CreateReplacing(to);
    if (!out->IsOpen()) {
        failedPath = out->PartPath();
        readFailed = false;
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t done = 0;
    bool writeOk = true;
    const std::uint32_t crc = ReadCrc(*in, buffer, [&](std::span<const std::uint8_t> chunk) {
        writeOk = out->Write(chunk);
        done += chunk.size();
        if (onChunk) onChunk(done);
        return writeOk;
    });
    in.reset();
    // A short file (changed or unreadable while copied) is no copy of it.
    const bool readOk = !writeOk || done == *size;
    if (!readOk || !writeOk || !out->Commit()) {
        out.reset();  // takes the partial file with it
        readFailed = !readOk;
        failedPath = readOk ? to : from;
        return std::nullopt;
    }
    return crc;
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> FileCrc(FileSystem& files,
                                                               const std::string& path) {
    std::unique_ptr<InputFile> in = files.OpenRead(path);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t length = 0;
    const std::uint32_t crc = ReadCrc(*in, buffer, [&](std::span<const std::uint8_t> chunk) {
        length += chunk.size();
        return true;
    });
    return std::make_pair(crc, length);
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
    const std::size_t dot = log.rfind('.');
    if (dot != std::string::npos && log.find_first_of("\\/", dot) == std::string::npos)
        log.resize(dot);
    if (!log.empty()) names.push_back(log + ".log");
    names.emplace_back(kRestoreScript);
    return names;
}

std::string RestoreScriptText(const Manifest& manifest,
                              const std::vector<std::string>& addOnFiles) {
    const std::string backup(kBackupFolder);
    const std::string manifestName = backup + "\\" + std::string(kManifestName);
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
    line("if exist " + manifestName + " goto restore");
    line("echo No complete backup in " + backup + ": nothing was changed.");
    line("exit /b 1");
    line(":failed");
    line("echo " + std::string(kRestoreFailedLine) + " The backup stays in " + backup + ".");
    line("echo " + std::string(kRestoreRetryLine));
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
    for (const KeptFile& f : manifest) {
        if (f.present || f.name != kHeaderFile) continue;
        remove(f.name);
        line("echo Deleted " + f.name + ": the game had none");
    }
    line("rem The archive tools' working files belong to the archives just replaced.");
    for (const KeptFile& f : manifest) {
        if (f.present &&
            std::find(kGameArchives.begin(), kGameArchives.end(), f.name) != kGameArchives.end()) {
            for (const std::string& name : ToolWorkingFiles(f.name)) remove(name);
        }
    }
    line("del " + manifestName);
    for (const KeptFile& f : manifest) {
        if (f.present) line("del " + backup + "\\" + f.name);
    }
    line("rmdir " + backup + "\\fe");
    line("rmdir " + backup + "\\preload");
    line("rmdir " + backup);
    line("echo Deleted the backup " + backup);
    line("echo The game's files are as they were before the add-on.");
    // The last line: once this file is gone, no line of it can be read.
    s += "del " + std::string(kRestoreScript);
    return s;
}

std::optional<BackupFailure> MakeBackup(FileSystem& files, InstallWindow& window,
                                        const std::string& folder,
                                        const std::vector<std::string>& addOnFiles) {
    const std::string dir = BackupFolder(folder);
    RemoveLeftoverParts(files, folder);
    bool damaged = false;
    if (const std::optional<Manifest> existing = ReadManifest(files, folder, damaged)) {
        // The backup holds the state before the first install; keep it.
        for (const KeptFile& f : *existing) {
            if (f.present && files.Size(Join(dir, f.name)) != f.size) {
                return Damaged(folder, ShownPath(Join(kBackupFolder, f.name)) +
                                           " is missing or of another size");
            }
        }
        // A later add-on may carry other files: the script names this one's.
        WriteWhole(files, Join(folder, kRestoreScript), RestoreScriptText(*existing, addOnFiles));
        return std::nullopt;
    }
    if (damaged)
        return Damaged(folder, ShownPath(Join(kBackupFolder, kManifestName)) + " cannot be read");

    Manifest manifest;
    std::uint64_t total = 0;
    for (std::string_view name : kKeptFiles) {
        KeptFile f{std::string(name)};
        if (const std::optional<std::uint64_t> size = files.Size(Join(folder, name))) {
            f.present = true;
            f.size = *size;
            total += *size;
        }
        manifest.push_back(std::move(f));
    }
    if (const std::optional<std::uint64_t> free = files.FreeSpace(folder);
        free && *free < total + kSpareBytes) {
        const std::string needed = Megabytes(total + kSpareBytes), available = Megabytes(*free);
        return BackupFailure{
            Cat("not enough free space in \"", ShownPath(folder), "\": the backup needs ", needed,
                ", ", available, " are free"),
            Cat("na disku není dost místa: záloha potřebuje ", needed, ", volných je ", available)};
    }
    for (const std::string& sub : {dir, Join(dir, "fe"), Join(dir, "preload")}) {
        if (!files.MakeFolder(sub)) {
            RemovePartialBackup(files, folder);
            return CannotWrite(sub);
        }
    }

    std::uint64_t copied = 0;
    for (KeptFile& f : manifest) {
        if (!f.present) continue;
        window.BackupProgress(f.name, copied, total);
        std::string failedPath;
        bool readFailed = false;
        const std::uint64_t before = copied;
        const std::optional<std::uint32_t> crc = CopyWithCrc(
            files, Join(folder, f.name), Join(dir, f.name),
            [&](std::uint64_t done) { window.BackupProgress(f.name, before + done, total); },
            failedPath, readFailed);
        if (!crc) {
            RemovePartialBackup(files, folder);
            return readFailed ? CannotRead(failedPath) : CannotWrite(failedPath);
        }
        f.crc = *crc;
        copied += f.size;
    }
    const std::string script = Join(folder, kRestoreScript);
    if (!WriteWhole(files, script, RestoreScriptText(manifest, addOnFiles))) {
        RemovePartialBackup(files, folder);
        return CannotWrite(script);
    }
    // Last: only a manifest makes the copies a backup.
    if (!WriteWhole(files, ManifestPath(folder), ManifestText(manifest))) {
        files.Remove(script);
        RemovePartialBackup(files, folder);
        return CannotWrite(ManifestPath(folder));
    }
    return std::nullopt;
}

std::string QuestionText(const Question& q) {
    if (q.kind == Question::Kind::NotGameFolder) {
        std::string text = Cat("Složka „", ShownPath(q.folder),
                               "“ nevypadá jako složka hry NHL 09. Chybí v ní:\n");
        for (const std::string& name : q.missing) text += Cat("    ", ShownPath(name), "\n");
        return text + "\nPřesto do ní instalovat?";
    }
    return "Původní soubory hry nelze zálohovat: " + q.reasonCzech +
           ".\n\nBez zálohy nepůjde instalaci vrátit zpět. Instalovat bez zálohy?";
}

std::string RefusalText(const Question& q) {
    if (q.kind == Question::Kind::NotGameFolder) {
        std::string names;
        for (const std::string& name : q.missing)
            names += (names.empty() ? "" : ", ") + ShownPath(name);
        return Cat(
            "\"", ShownPath(q.folder), "\" is not the game's folder: ", names,
            q.missing.size() == 1 ? " is" : " are",
            " missing. Nothing was written; give /force (--force) to install there all the same.");
    }
    return "The game's files cannot be backed up: " + q.reason +
           ". Nothing was written; give /nobackup (--no-backup) to install without a backup.";
}

bool GameBackup::BeforeInstall(InstallWindow& window, FileSystem& files, Shell& shell,
                               const std::string& folder,
                               const std::vector<std::string>& catalogue) {
    if (std::vector<std::string> missing = MissingGameArchives(files, folder); !missing.empty()) {
        if (!shell.Ask(Question{Question::Kind::NotGameFolder, folder, std::move(missing), {}, {}}))
            return false;
    }
    const std::optional<BackupFailure> failure =
        MakeBackup(files, window, folder, AddOnFiles(catalogue, window.StartFile()));
    if (failure) {
        return shell.Ask(
            Question{Question::Kind::NoBackup, folder, {}, failure->english, failure->czech});
    }
    return true;
}

}  // namespace installer
