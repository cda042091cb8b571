// facepack-installer for Windows: the window by default, the unattended
// install with /S [/D=FOLDER] (see unattended.h). The command line is read as
// wide characters, so a target folder such as "Hráči" arrives intact.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layout.h"
#include "main_window.h"
#include "publisher.h"
#include "services.h"
#include "unattended.h"
#include "wide.h"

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

// A window program gets no console; when started from one without
// redirection, print there.
void UseParentConsole() {
    if (Usable(GetStdHandle(STD_OUTPUT_HANDLE))) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace installer;
    const std::vector<std::string> args = Arguments();
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(args, error);
    if (!line) {
        UseParentConsole();
        std::fprintf(stderr,
                     "%s\nusage: facepack-installer [/S] [/force] [/nobackup] [/D=FOLDER]\n"
                     "       facepack-installer /restore [/D=FOLDER]\n",
                     error.c_str());
        return kExitUsage;
    }

    const WindowLayout& layout = MainWindowLayout();
    win32::RcdataResources resources;
    win32::WideFileSystem files;
    const Publisher publisher{std::string(kPublisherDomain), std::string(kPublisherUrl)};
    if (line->runScript) {
        UseParentConsole();
        return win32::RunBatchFile(*line->runScript, stdout);
    }
    const std::string target = line->target ? *line->target : layout.Find("CestaEdit").text;
    if (line->restore) {
        UseParentConsole();
        return RunRestore(layout, files, target, stdout, stderr);
    }
    if (line->silent) {
        UseParentConsole();
        return RunUnattended(layout, resources, files, target, publisher, win32::RunBatchFile,
                             stdout, stderr, *line);
    }

    // The folder chooser needs COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    win32::MainForm form(layout, resources, files, publisher);
    if (!form.Create(instance, line->target ? &*line->target : nullptr)) return 1;
    form.Run();
    CoUninitialize();
    return 0;
}
