#include "restore.h"

#include "backup.h"

namespace installer {

namespace {

// Paths in the game folder are built as the install's destinations are.
std::string Join(std::string_view folder, std::string_view name) {
    return DestinationPath(folder, name);
}

void Say(std::FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

}  // namespace

bool RestoreGame(FileSystem& files, const std::string& folder,
                 const std::vector<std::string>& addOnFiles, std::FILE* out, std::FILE* err) {
    const std::string dir = BackupFolder(folder);
    bool damaged = false;
    const std::optional<Manifest> manifest = ReadManifest(files, folder, damaged);
    if (!manifest) {
        Say(err, damaged ? Cat("Nothing restored: \"", ShownPath(ManifestPath(folder)),
                               "\" is not a backup manifest.")
                         : Cat("Nothing restored: there is no complete backup in \"",
                               ShownPath(dir), "\"."));
        return false;
    }

    // Every copy is checked before the first file changes.
    for (const KeptFile& f : *manifest) {
        if (!f.present) continue;
        const std::string copy = Join(dir, f.name);
        const auto crc = FileCrc(files, copy);
        std::string problem;
        if (!crc)
            problem = "cannot be read";
        else if (crc->second != f.size)
            problem = "has " + std::to_string(crc->second) + " bytes, the manifest " +
                      std::to_string(f.size);
        else if (crc->first != f.crc)
            problem = "does not match its checksum in the manifest";
        if (!problem.empty()) {
            Say(err,
                Cat("Nothing restored: the backup copy \"", ShownPath(copy), "\" ", problem, "."));
            return false;
        }
    }
    Say(out, Cat("Backup in \"", ShownPath(dir), "\" checked"));

    for (const KeptFile& f : *manifest) {
        if (!f.present) continue;
        const std::string target = Join(folder, f.name);
        std::string failedPath;
        bool readFailed = false;
        const std::optional<std::uint32_t> crc =
            CopyWithCrc(files, Join(dir, f.name), target, nullptr, failedPath, readFailed);
        if (!crc || *crc != f.crc) {
            Say(err,
                Cat("Restoring ", ShownPath(f.name), " failed: cannot ",
                    readFailed ? "read" : "write", " \"", ShownPath(failedPath),
                    "\". The backup stays in \"", ShownPath(dir), "\"; run the restore again."));
            return false;
        }
        Say(out, Cat("Restored ", ShownPath(f.name)));
    }
    for (const KeptFile& f : *manifest) {
        if (f.present || f.name != kHeaderFile) continue;
        const std::string target = Join(folder, f.name);
        if (files.Size(target)) {
            if (!files.Remove(target)) {
                Say(err, Cat("Cannot delete \"", ShownPath(target), "\"; the game had none."));
                return false;
            }
            Say(out, Cat("Deleted ", ShownPath(f.name), ": the game had none"));
        }
    }

    std::size_t removed = 0;
    for (const std::string& name : addOnFiles) {
        const std::string path = Join(folder, name);
        if (!files.Size(path)) continue;
        if (!files.Remove(path)) {
            Say(err, Cat("Cannot delete the add-on's file \"", ShownPath(path), "\"."));
            return false;
        }
        ++removed;
    }
    Say(out, "Deleted the add-on's files (" + std::to_string(removed) + ")");

    // The manifest first: a backup left half-deleted is never taken for a
    // complete one.
    bool clean = files.Remove(ManifestPath(folder));
    for (const KeptFile& f : *manifest) {
        if (f.present) clean = files.Remove(Join(dir, f.name)) && clean;
    }
    files.RemoveFolder(Join(dir, "fe"));
    files.RemoveFolder(Join(dir, "preload"));
    clean = files.RemoveFolder(dir) && clean;
    if (!clean) {
        Say(err, Cat("The game's files are back, but \"", ShownPath(dir),
                     "\" could not be deleted completely."));
        return false;
    }
    Say(out, Cat("Deleted the backup ", ShownPath(dir)));
    Say(out, "The game's files are as they were before the add-on.");
    return true;
}

}  // namespace installer
