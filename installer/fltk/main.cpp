// facepack-installer: the window by default, the unattended install with
// /S or --silent (see unattended.h).
#include <cstdio>
#include <string>
#include <vector>

#include "installer/fltk/fltk_window.h"
#include "installer/install_transaction.h"
#include "installer/layout.h"
#include "installer/payload_source.h"
#include "installer/publisher.h"
#include "installer/unattended.h"
#include "scriptrun/interpreter.h"

// The modes are tried in a fixed order: usage errors, script, restore, unattended install, and the
// window when none of them applies. Each branch returns its own status, so no later mode runs
// after an earlier one was chosen.
int main(int argc, char** argv) {
    using namespace installer;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(args, error);
    if (!line) {
        std::fprintf(
            stderr,
            "%s\nusage: facepack-installer [/S] [/force] [/nobackup] [/D=FOLDER]\n"
            "       facepack-installer /restore [/D=FOLDER]\n"
            "       facepack-installer [--silent] [--force] [--no-backup] [--target FOLDER]\n"
            "       facepack-installer --restore [--target FOLDER]\n",
            error.c_str());
        return kExitUsage;
    }
    if (line->interpreter == ScriptInterpreter::System) {
        std::fprintf(
            stderr,
            "--interpreter system: this system has no command interpreter for the script\n");
        return kExitUsage;
    }
    const WindowLayout& layout = MainWindowLayout();
    // Handled before the resources and the file system are set up, as a script run uses neither.
    // The add-on is passed by address and lives until the call returns.
    if (line->runScript) {
        const AddOn addOn = AddOnOf(layout);
        return RunScriptInConsole(*line->runScript, stdout, ConsoleKeyboard(), &addOn);
    }

    EmbeddedResources resources;
    PlatformFileSystem files;
    // Linux has no elevation: a folder that may not be written gets the
    // message, and no restart is attempted.
    PlatformAdminRights rights;
    // Tested before the silent flag, so a command line that sets both restores and does not
    // install.
    if (line->restore) {
        RestoreOptions options = RestoreOptionsFor(*line, layout);
        // The options keep only a pointer; `rights` is a local of main and outlives the call.
        options.rights = &rights;
        return RunRestore(layout, files, options);
    }
    if (line->silent) {
        const Publisher publisher{std::string(kPublisherDomain), std::string(kPublisherUrl)};
        UnattendedOptions options = UnattendedOptionsFor(*line, layout);
        options.rights = &rights;
        options.transaction = true;
        return RunUnattended(layout, resources, files, publisher, RunScriptBuiltin, options);
    }
    // The window keeps a reference to the layout and takes the resources and files by reference
    // too. They are declared before it, so they are destroyed after it.
    installer::MainWindow window(layout, resources, files, line->target);
    return window.Run();
}
