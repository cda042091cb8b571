// Puts the game's files back from the backup (backup.h) and removes the
// add-on: `facepack-installer /restore /D=FOLDER`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "install_procedure.h"

namespace installer {

// Checks every kept file of the backup against the manifest; only when all
// match, puts each back through a temporary name and an atomic replace,
// deletes the header file when the game had none, deletes `addOnFiles`
// (backup.h's AddOnFiles) and then the backup. Prints each step on `out`
// and the reason for a refusal or failure on `err`. A failed check changes
// nothing. True when the game's files are back.
bool RestoreGame(FileSystem& files, const std::string& folder,
                 const std::vector<std::string>& addOnFiles, std::FILE* out, std::FILE* err);

}  // namespace installer
