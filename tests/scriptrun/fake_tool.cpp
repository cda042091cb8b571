// Stands in for IMPBIG.EXE and genbhnhl.exe in the interpreter's tests: it
// appends one line to calls.log in the current folder: its own file name,
// its arguments in brackets, and for an import (/i) whether the source file
// (fourth argument) is present, and for "/lock FILE" whether FILE's lock
// was free or held by another process. "/fail" ends with status 7,
// "/error" with -1 as the real tools do on an error, and "/die" kills
// itself (on POSIX), as a tool killed half-way.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    const std::string self = platform::ExecutablePath();
    std::string line = self.substr(self.find_last_of("\\/") + 1);
    for (int i = 1; i < argc; ++i) line += " [" + std::string(argv[i]) + "]";
    if (argc > 4 && std::string(argv[1]) == "/i") {
        std::string content;
        line += platform::ReadWholeFile(argv[4], content) ? " present" : " MISSING";
    }
    if (argc > 2 && std::string(argv[1]) == "/lock") {
        platform::FileLock lock;
        const auto result = lock.Acquire(argv[2], std::chrono::milliseconds(0), true);
        line += result == platform::FileLock::Result::Busy ? " busy" : " free";
    }
    std::FILE* log = std::fopen("calls.log", "ab");
    if (!log) return 1;
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
#ifndef _WIN32
    if (argc > 1 && std::string(argv[1]) == "/die") std::raise(SIGKILL);
#endif
    if (argc > 1 && std::string(argv[1]) == "/error") return -1;
    return argc > 1 && std::string(argv[1]) == "/fail" ? 7 : 0;
}
