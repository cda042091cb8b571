// facepack-installer: the window by default, the unattended install with
// /S or --silent (see unattended.h).
#include <cstdio>
#include <string>
#include <vector>

#include "layout.h"
#include "main_window.h"
#include "payload_source.h"
#include "publisher.h"
#include "scriptrun.h"
#include "unattended.h"

int main(int argc, char** argv) {
    using namespace installer;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(args, error);
    if (!line) {
        std::fprintf(stderr,
                     "%s\nusage: facepack-installer [/S] [/D=FOLDER]\n"
                     "       facepack-installer [--silent] [--target FOLDER]\n",
                     error.c_str());
        return kExitUsage;
    }
    if (line->runScript) return scriptrun::RunBatchFile(*line->runScript, stdout);

    const WindowLayout& layout = MainWindowLayout();
    EmbeddedResources resources;
    PlatformFileSystem files;
    if (line->silent) {
        const std::string target = line->target ? *line->target : layout.Find("CestaEdit").text;
        const Publisher publisher{std::string(kPublisherDomain), std::string(kPublisherUrl)};
        return RunUnattended(layout, resources, files, target, publisher, scriptrun::RunBatchFile, stdout,
                             stderr);
    }
    installer::MainWindow window(layout, resources, files, line->target);
    return window.Run();
}
