// scriptrun FILE.bat: runs a batch file in the current directory with the
// meaning the Windows command interpreter gives it.
#include <cstdio>

#include "scriptrun/interpreter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scriptrun FILE.bat\n");
        return 2;
    }
    return scriptrun::RunBatchFile(argv[1], stdout);
}
