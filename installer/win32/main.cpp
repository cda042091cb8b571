// facepack-installer for Windows: the window by default, the unattended
// install with /S [/D=FOLDER], the install script run by our own
// interpreter with --run-script FILE (see unattended.h). The command line is read as
// wide characters, so a target folder such as "Hráči" arrives intact.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "installer/install_transaction.h"
#include "installer/layout.h"
#include "installer/publisher.h"
#include "installer/unattended.h"
#include "installer/win32/services.h"
#include "installer/win32/win32_window.h"
#include "platform/process.h"
#include "scriptrun/interpreter.h"

namespace {

std::vector<std::string> Arguments() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; words && i < count; ++i) args.push_back(installer::win32::Utf8(words[i]));
    LocalFree(words);
    return args;
}

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void ReopenOnConsole() {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    std::freopen("CONIN$", "r", stdin);
    // Binary, as the platform layer keeps standard output: the script's
    // lines end in CR LF already.
    _setmode(_fileno(stdout), _O_BINARY);
}

// A window program gets no console; when started from one without
// redirection, print there. False when there is nowhere to print.
bool UseParentConsole() {
    if (Usable(GetStdHandle(STD_OUTPUT_HANDLE))) return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    ReopenOnConsole();
    return true;
}

// The restore. An elevated copy started by a first one may find no console
// to print to: it opens its own, and a closing box keeps it on the screen
// until the player has read it.
int Restore(const installer::WindowLayout& layout, installer::FileSystem& files,
            const installer::CommandLine& line) {
    using namespace installer;
    const bool console = UseParentConsole();
    const bool ownConsole = !console && line.elevatedRestart && AllocConsole();
    if (ownConsole) ReopenOnConsole();
    win32::BoxAdminRights rights;
    RestoreOptions options = RestoreOptionsFor(line, layout);
    options.rights = &rights;
    const int status = RunRestore(layout, files, options);
    if (ownConsole) {
        std::fflush(nullptr);
        MessageBoxW(GetConsoleWindow(),
                    L"Obnovení původních souborů hry skončilo. Podrobnosti jsou v okně konzole.",
                    win32::Wide(layout.applicationTitle).c_str(),
                    MB_OK | (status == kExitOk ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return status;
}

// The install script's console: the one this process was started with (a
// launch with a console of its own), else its caller's, else a new one. A
// redirected output stays where it goes.
void UseScriptConsole() {
    if (Usable(GetStdHandle(STD_OUTPUT_HANDLE))) return;
    if (GetConsoleWindow() != nullptr || AttachConsole(ATTACH_PARENT_PROCESS) || AllocConsole())
        ReopenOnConsole();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace installer;
    const std::vector<std::string> args = Arguments();
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(args, error);
    if (!line) {
        UseParentConsole();
        std::fprintf(
            stderr,
            "%s\nusage: facepack-installer [/S] [/force] [/nobackup] [--interpreter builtin|system]"
            " [/D=FOLDER]\n"
            "       facepack-installer /restore [/D=FOLDER]\n",
            error.c_str());
        return kExitUsage;
    }

    const WindowLayout& layout = MainWindowLayout();
    win32::RcdataResources resources;
    win32::WideFileSystem files;
    const Publisher publisher{std::string(kPublisherDomain), std::string(kPublisherUrl)};
    if (line->runScript) {
        UseScriptConsole();
        const AddOn addOn = AddOnOf(layout);
        return RunScriptInConsole(*line->runScript, stdout, ConsoleKeyboard(), &addOn);
    }
    if (line->restore) return Restore(layout, files, *line);
    const ScriptInterpreter interpreter = ChooseInterpreter(*line, platform::IsWine());
    if (line->silent) {
        UseParentConsole();
        const ScriptRunner runner = interpreter == ScriptInterpreter::Builtin
                                        ? ScriptRunner(RunScriptBuiltin)
                                        : win32::RunBatchFile;
        // Never a restart: nobody is there to consent.
        PlatformAdminRights rights;
        UnattendedOptions options = UnattendedOptionsFor(*line, layout);
        options.rights = &rights;
        options.transaction = interpreter == ScriptInterpreter::Builtin;
        return RunUnattended(layout, resources, files, publisher, runner, options);
    }

    // The folder chooser needs COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    win32::MainForm form(layout, resources, files, publisher, interpreter, RightsContextFor(*line));
    if (!form.Create(instance, line->target ? &*line->target : nullptr, line->elevatedRestart))
        return 1;
    form.Run();
    CoUninitialize();
    return 0;
}
