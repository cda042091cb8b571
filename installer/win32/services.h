// The Windows side of the install procedure's interfaces that need no
// window: the payload as RCDATA resources of this executable, destination
// files created through the wide-character API, the start file run to its
// end for the unattended mode, and the top-level error box.
#pragma once

#include <cstdio>
#include <string>

#include "installer/install_procedure.h"
#include "platform/win32/utf16.h"

namespace installer::win32 {

using platform::win32::Utf8;
using platform::win32::Wide;

// RCDATA resources of the running executable, found by name.
class RcdataResources : public ResourceSource {
public:
    std::optional<std::span<const std::uint8_t>> Find(std::string_view name) const override;
};

// Creates files with _wfopen from UTF-8 paths; the rest as the platform
// layer's (wide-character calls too).
class WideFileSystem : public PlatformFileSystem {
public:
    std::unique_ptr<OutputFile> Create(const std::string& path) override;
};

// Runs a batch file from the current directory with the command interpreter
// and waits for it; its output goes to the same place as `out`.
int RunBatchFile(const std::string& path, std::FILE* out);

// The rights check of the window and of the restore: the system's side
// through the platform layer, the question in a Yes / No box in Czech.
class BoxAdminRights : public PlatformAdminRights {
public:
    void SetOwner(HWND owner) { owner_ = owner; }
    bool AskRestart(const std::string& folder) override;

private:
    HWND owner_ = nullptr;
};

// The top-level handler's box: the application title as caption, the text,
// and the buttons OK and Abort. True when the user pressed Abort.
bool ShowErrorBox(HWND owner, const std::string& title, const std::string& text);

}  // namespace installer::win32
