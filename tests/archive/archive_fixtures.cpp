/*
 * Builds the inputs of the archive tests and reads results back. A test makes a folder with
 * ScratchDir, gets archive bytes from a record list or from named blobs, writes them to disk, and
 * can turn an archive into name and data pairs through ReadArchive, which uses the engine's own
 * open and export calls. Filler depends on size and seed alone, so expected bytes can be computed
 * again. ScratchDir and TempFolderOverride undo their effects when destroyed.
 */
#include "tests/archive/archive_fixtures.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "archive/big_format.h"
#include "platform/file.h"
#include "tests/support/big_builder.h"

namespace archive::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string base;
    platform::TempDirectory(base);
    while (!base.empty() && platform::IsSeparator(base.back())) base.pop_back();
    // create_directory fails on a name that exists: try random names until
    // one is new.
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string candidate = base + kSeparator + "zariz_test_" + suffix;
        std::error_code error;
        // True comes back only when this call made the folder, so two runs cannot share one. After
        // 100 misses path_ stays empty, which the destructor takes as nothing to remove.
        if (fs::create_directory(candidate, error)) path_ = candidate;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error-code overload keeps a filesystem error from throwing out of a destructor, which
    // would end the test run.
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return fs::exists(path); }

void RemovePath(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

namespace {
#ifdef _WIN32
const char* const kTempVariables[] = {"TMP", "TEMP"};
void SetVariable(const std::string& name, const std::string& value) {
    ::_putenv_s(name.c_str(), value.c_str());
}
void UnsetVariable(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
const char* const kTempVariables[] = {"TMPDIR"};
void SetVariable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}
void UnsetVariable(const std::string& name) { ::unsetenv(name.c_str()); }
#endif
// Environment values are C strings and cannot hold a zero byte, so this differs from every real
// value, the empty one included. The count form is needed: a "\0" literal would give an empty
// string.
const std::string kUnset(1, '\0');
}  // namespace

TempFolderOverride::TempFolderOverride(const std::string& directory) {
    for (const char* name : kTempVariables) {
        const char* old = std::getenv(name);
        // Copied before SetVariable runs, since that call may invalidate the pointer getenv
        // returned.
        saved_.emplace_back(name, old ? std::string(old) : kUnset);
        SetVariable(name, directory);
    }
}

TempFolderOverride::~TempFolderOverride() {
    for (const auto& [name, value] : saved_) {
        if (value == kUnset) {
            UnsetVariable(name);
        } else {
            SetVariable(name, value);
        }
    }
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(path))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after few steps.
        out[i] = static_cast<std::uint8_t>(x >> 16);
    }
    if (size >= 2 && out[0] == 0x10 && out[1] == 0xFB) out[0] = 0x11;
    return out;
}

Bytes BuildArchive(const std::vector<Record>& records, std::int32_t length,
                   const std::vector<Bytes>& data) {
    std::vector<support::BigRecord> table;
    for (const Record& r : records) table.push_back({r.name, r.offset, r.size});
    Bytes out = support::BigHeaderAndTable(table, length);
    // Zero-fills the gaps between records, and cuts a table longer than `length`. It must come
    // before the copying, which needs the full buffer.
    out.resize(static_cast<std::size_t>(length), 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // Supplied data is copied at its own length, not at r.size, so the two can disagree; where
        // blobs overlap, the later record wins.
        const Bytes blob = i < data.size() ? data[i]
                                           : Pattern(static_cast<std::size_t>(r.size),
                                                     static_cast<std::uint32_t>(i) + 1);
        // Records may point past the end on purpose: copy what fits.
        const std::size_t room =
            r.offset < length ? static_cast<std::size_t>(length - r.offset) : 0;
        std::copy_n(blob.begin(), std::min(room, blob.size()), out.begin() + r.offset);
    }
    return out;
}

const std::vector<Record>& Portrait0127Records() {
    // The first entry ends at 96 + 212 = 308 and the next starts at 320, so the layout has gaps;
    // the last ends at 1632 + 65664 = 67296, the exact archive length.
    static const std::vector<Record> records = {{"0127.apt", 96, 212},
                                                {"0127.const", 320, 32},
                                                {"0127.ebo", 352, 1272},
                                                {"0127.fsh", 1632, 65664}};
    return records;
}

Bytes Portrait0127() { return BuildArchive(Portrait0127Records(), 67296); }

Bytes CompactArchive(const std::vector<std::pair<std::string, Bytes>>& files) {
    std::vector<support::BigFile> big;
    for (const auto& [name, data] : files) big.push_back({name, data});
    return support::BuildBig(big);
}

std::vector<std::string> RecordingReporter::Texts(int level) const {
    std::vector<std::string> out;
    for (const Message& m : messages) {
        if (m.level == level) out.push_back(m.text);
    }
    return out;
}

bool RecordingReporter::Has(int level, const std::string& text) const {
    return std::find(messages.begin(), messages.end(), Message{level, text}) != messages.end();
}

bool ReadArchive(const std::string& path, const std::string& scratch,
                 std::vector<std::pair<std::string, Bytes>>& out) {
    out.clear();
    ZARiz z;
    if (!z.Open(path)) return false;
    for (int i = 0; i < z.EntryCount(); ++i) {
        // Every entry goes through this one file name, so it is read back before the next export.
        // A failed export also returns false, with the entries read so far left in `out`.
        const std::string target = scratch + kSeparator + "export.bin";
        if (!z.ExportAt(i, target)) return false;
        out.emplace_back(z.EntryAt(i).name, ReadBytes(target));
    }
    z.Close();
    return true;
}

std::uint32_t BE32(const Bytes& b, std::size_t at) { return LoadBE32(&b[at]); }
std::uint32_t LE32(const Bytes& b, std::size_t at) { return LoadLE32(&b[at]); }

}  // namespace archive::test
