// What the backup says, in both of the installer's languages: the window
// asks in Czech, the unattended mode refuses in English.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installer/install_procedure.h"

namespace installer {

// Caption of the installer's question boxes.
inline constexpr std::string_view kQuestionCaption = "Upozornění";

// Why a backup could not be made, in both of the installer's languages.
struct BackupFailure {
    std::string english;
    std::string czech;
};

BackupFailure CannotWriteFailure(const std::string& path);
BackupFailure CannotReadFailure(const std::string& path);
// The backup of `folder` is damaged: `what` says how.
BackupFailure DamagedFailure(const std::string& folder, std::string_view what);
// The backup needs `needed` bytes on the folder's volume; `available` are free.
BackupFailure NoSpaceFailure(const std::string& folder, std::uint64_t needed,
                             std::uint64_t available);

// The question box's text, in Czech, and the unattended mode's refusal, in
// English.
std::string QuestionText(const Question& question);
std::string RefusalText(const Question& question);

}  // namespace installer
