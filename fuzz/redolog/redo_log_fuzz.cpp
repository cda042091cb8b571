// Arbitrary bytes as a redo log and as the file found beside it: the first
// two bytes give the file's length (little-endian), the file's bytes follow,
// the rest is the log. Properties beyond "no crash, no sanitizer report": a
// log that loads is checked against the file, and the check writes nothing;
// where the check asks for it (as the next open does), applying writes
// nothing outside the log's runs, leaves the file at the log's new length,
// and the file then checks as done.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/redo_log.h"
#include "platform/file.h"

namespace {

std::string Folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/redo_log_fuzz.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        return std::string(name.data());
    }();
    return folder;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

std::vector<std::uint8_t> Get(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t fileSize = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::string filePath = Folder() + "/a.big";
    const std::string logPath = Folder() + "/~a.big.log";
    Put(filePath, data + 2, fileSize);
    Put(logPath, data + 2 + fileSize, size - 2 - fileSize);
    const std::vector<std::uint8_t> before(data + 2, data + 2 + fileSize);

    platform::File log = platform::File::Open(logPath, platform::Mode::Read);
    platform::File file = platform::File::Open(filePath, platform::Mode::Update);
    if (!log || !file) std::abort();
    archive::LogReader reader;
    if (!reader.Load(log)) return 0;
    const archive::LogReader::Fit fit = reader.Check(file);
    if (fit != archive::LogReader::Fit::Pending) {
        file.Close();
        if (Get(filePath) != before) std::abort();  // the check wrote
        return 0;
    }
    if (!reader.Apply(file) || !file.Flush()) std::abort();
    const std::vector<std::uint8_t> after = Get(filePath);
    if (static_cast<std::int64_t>(after.size()) != reader.NewLength()) std::abort();
    // Outside the runs, every byte the file kept is the byte it held.
    std::vector<bool> written(after.size(), false);
    for (const archive::LogRun& run : reader.Runs()) {
        for (std::int64_t i = run.position; i < run.End(); ++i)
            written[static_cast<std::size_t>(i)] = true;
    }
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (!written[i] && after[i] != before[i]) std::abort();
    }
    if (reader.Check(file) != archive::LogReader::Fit::Done) std::abort();
    return 0;
}
