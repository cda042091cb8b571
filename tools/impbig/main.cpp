// impbig: lists, imports, exports and compacts the entries of one BIG
// archive per run. Parses the words and drives the archive object; the
// object's messages reach the console through an attached ConsoleReporter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/reporter.h"
#include "archive/zariz.h"
#include "platform/process.h"
#include "tools/impbig/list_file.h"

namespace {

constexpr float kToolVersion = 0.421f;

void PrintUsage() {
    std::printf("ImportBIG version %.2f - ZARiz class version: %.2f\n",
                static_cast<double>(kToolVersion), static_cast<double>(archive::ZARiz::kVersion));
    std::printf(
        "-----------------\n"
        "Usage:\n"
        "Listing   : impbig /l [bigfile]\n"
        "Importing : impbig /i [bigfile] [internalfile] [sourcefile] {/c}\n"
        "Importing : impbig /il [bigfile] [listfile]\n"
        "Exporting : impbig /e [bigfile] [internalfile] [destfile]\n"
        "Exporting : impbig /el [bigfile] [listfile]\n"
        "Rebuilding: impbig /r [bigfile]\n"
        "-----------------\n");
}

enum class Command { List, Import, Export, ImportList, ExportList, Rebuild };

struct Switch {
    const char* word;  // matched whole and case-sensitively
    Command command;
    int leastWords;  // the program name included
};

constexpr Switch kSwitches[] = {
    {"/l", Command::List, 3},        {"/i", Command::Import, 5},      {"/e", Command::Export, 5},
    {"/il", Command::ImportList, 4}, {"/el", Command::ExportList, 4}, {"/r", Command::Rebuild, 3},
};

void List(archive::ZARiz& big) {
    const int count = big.EntryCount();
    for (int i = 0; i < count; ++i) {
        const archive::BigEntry& entry = big.EntryAt(i);
        std::printf("%-51s - %.8X - %10i %s\n", entry.name.c_str(),
                    static_cast<unsigned>(entry.offset), static_cast<int>(entry.size),
                    entry.unpackedSize > 0 ? "(c)" : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        PrintUsage();
        return -1;
    }
    // An import or export holds one archive- or entry-sized buffer after
    // another (packed archive, its content, the stream); reused, they cost
    // their pages once.
    platform::KeepFreedMemory();

    // Declared in this order so that the archive closes, and reports its
    // closing, while the console is still attached.
    archive::ConsoleReporter console;
    archive::ZARiz big;
    big.messages.AddListener(&console);
    // Each change reaches the disk (fsync) before it counts as done, so that
    // a power cut too leaves the old or the new content. On a slow disk that
    // adds a quarter to a half to an install's time; FACEPACK_SYNC=0 trades
    // the power-cut safety for speed (a killed run is safe either way).
    if (const char* sync = std::getenv("FACEPACK_SYNC"); sync && std::strcmp(sync, "0") == 0)
        big.SetDurable(false);

    const Switch* chosen = nullptr;
    for (const Switch& s : kSwitches) {
        if (std::strcmp(argv[1], s.word) == 0) chosen = &s;
    }
    if (chosen == nullptr || argc < chosen->leastWords) {
        PrintUsage();
        return -1;
    }
    if (!big.Open(argv[2])) return -1;

    // 0: the command succeeded; 1: the archive opened but the command, a
    // list-file line, or the write-back at close failed.
    bool ok = true;
    switch (chosen->command) {
        case Command::List:
            List(big);
            break;
        case Command::Import: {
            const bool compress = argc > 5 && std::strcmp(argv[5], "/c") == 0;
            ok = big.Import(argv[3], argv[4], compress);
            if (ok) std::printf("Successfully imported %s to %s\n", argv[3], argv[4]);
            break;
        }
        case Command::Export:
            ok = big.Export(argv[3], argv[4]);
            if (ok) std::printf("Successfully exported %s to %s\n", argv[3], argv[4]);
            break;
        case Command::ImportList:
        case Command::ExportList: {
            impbig::ListCounts counts;
            const auto operation = chosen->command == Command::ImportList
                                       ? impbig::ListOperation::Import
                                       : impbig::ListOperation::Export;
            ok = impbig::RunListFile(big, argv[3], operation, stdout, &counts) &&
                 counts.AllSucceeded();
            break;
        }
        case Command::Rebuild:
            ok = big.Rebuild();
            break;
    }
    ok = big.Close() && ok;
    return ok ? 0 : 1;
}
