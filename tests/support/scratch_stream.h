#pragma once

// A nameless read-write stream for capturing a program's output in a test.
//
// Not std::tmpfile() on Windows: the runtime's version picks a free name,
// deletes it and opens it again, so two test programs started in the same
// tick (ctest -j) can collide and one of them gets no stream at all. Here
// the name carries a random tag of this process and is created exclusively,
// and the system deletes the file when the stream is closed.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#endif

namespace testsupport {

inline std::FILE* ScratchStream() {
#ifdef _WIN32
    static const std::string tag = std::to_string(std::random_device{}());
    static unsigned counter = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path name =
            folder / ("facepack-test-" + tag + "-" + std::to_string(counter++) + ".tmp");
        const int fd = _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) continue;
        if (std::FILE* stream = _fdopen(fd, "w+b")) return stream;
        _close(fd);
        return nullptr;
    }
    return nullptr;
#else
    return std::tmpfile();
#endif
}

// Everything written to `stream` so far.
inline std::string StreamContents(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string s;
    for (int c; (c = std::fgetc(stream)) != EOF;) s += static_cast<char>(c);
    return s;
}

}  // namespace testsupport
