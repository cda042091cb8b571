// Arbitrary bytes as an archive file: open, list, export the entries, close;
// then, on every archive that opened, an import (a new entry or a
// replacement) and a compaction; then the same bytes as the content of a
// packed archive. Properties beyond "no crash, no sanitizer report": an
// archive that opens has only entries inside the file; an unchanged archive
// is left byte for byte as it was and a failed open leaves no working file;
// the import and the compaction succeed, the result opens, the imported
// entry holds the imported bytes and every other entry its old bytes.
//
// Built for millions of runs: the files live in one folder made once (under
// TMPDIR, else /dev/shm when there is one), exports go to the null device,
// and the packed variant is made by a literal-only RefPack writer below
// instead of the real encoder, whose search tables alone cost more than the
// rest of a run.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zariz.h"
#include "platform/file.h"

namespace {

// More entries than this take the same paths again; each export costs the
// creation of the destination.
constexpr int kMaxExports = 4;

std::string BaseFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    struct stat info {};
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    std::string base;
    platform::TempDirectory(base);
    return base;
}

std::string& FolderName() {
    static std::string folder;
    return folder;
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FolderName(), ignored);
}

const std::string& Folder() {
    std::string& folder = FolderName();
    if (folder.empty()) {
        std::string pattern = BaseFolder() + "/archive_fuzz_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) std::abort();
        folder = buffer.data();
        std::atexit(RemoveFolder);
    }
    return folder;
}

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    platform::File f = platform::File::Open(path, platform::Mode::Create);
    if (!f || !f.Write(data, size) || !f.Close()) std::abort();
}

// One byte more is asked for, so that a longer file shows.
bool SameContent(const std::string& path, const std::uint8_t* data, std::size_t size) {
    platform::File f = platform::File::Open(path, platform::Mode::Read);
    if (!f) return false;
    static std::vector<std::uint8_t> content;
    content.resize(size + 1);
    return f.Read(content.data(), content.size()) == size &&
           std::memcmp(content.data(), data, size) == 0;
}

// A valid RefPack stream of `data` made of literal runs only (up to 112
// bytes each, a multiple of 4) and a stop command carrying the last 0-3.
std::vector<std::uint8_t> PackLiterally(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out = {0x10, 0xFB, static_cast<std::uint8_t>(size >> 16),
                                     static_cast<std::uint8_t>(size >> 8),
                                     static_cast<std::uint8_t>(size)};
    out.reserve(size + size / 112 + 8);
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::size_t run = std::min<std::size_t>(112, (size - at) & ~std::size_t{3});
        out.push_back(static_cast<std::uint8_t>(0xE0 + run / 4 - 1));
        out.insert(out.end(), data + at, data + at + run);
        at += run;
    }
    out.push_back(static_cast<std::uint8_t>(0xFC + (size - at)));
    out.insert(out.end(), data + at, data + size);
    return out;
}

bool OpenListExport(const std::string& path, std::size_t plainLength, bool packed) {
    archive::ZARiz z;
    if (!z.Open(path)) return false;
    if (!packed && static_cast<std::size_t>(z.FileSize()) != plainLength) std::abort();
    for (int i = 0; i < z.EntryCount(); ++i) {
        const archive::BigEntry& e = z.EntryAt(i);
        if (e.offset < 1 || e.size < 0 ||
            static_cast<std::int64_t>(e.offset) + e.size >
                static_cast<std::int64_t>(z.FileSize())) {
            std::abort();
        }
        if (i < kMaxExports) z.ExportAt(i, "/dev/null");
    }
    z.Close();
    return true;
}

bool RemoveWorkingFile(const char* name) { return ::unlink((Folder() + "/" + name).c_str()) == 0; }

// The stored bytes of every entry but the one at `skip` (-1: none), by
// name; entries may share a name.
using Stored = std::map<std::string, std::multiset<std::vector<std::uint8_t>>>;
Stored Snapshot(archive::ZARiz& z, const std::vector<std::uint8_t>& file, int skip) {
    Stored stored;
    for (int i = 0; i < z.EntryCount(); ++i) {
        if (i == skip) continue;
        const archive::BigEntry& e = z.EntryAt(i);
        const auto from = file.begin() + e.offset;
        stored[e.name].insert(std::vector<std::uint8_t>(from, from + e.size));
    }
    return stored;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    platform::File f = platform::File::Open(path, platform::Mode::Read);
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::int64_t>(f.Length(), 0)));
    if (!f || f.Read(bytes.data(), bytes.size()) != bytes.size()) std::abort();
    return bytes;
}

// Imports into the archive file `path`, whose content is `data` and which
// opened, compacts it, and checks that nothing but the imported entry
// changed.
void ImportAndCompact(const std::string& path, const std::uint8_t* data, std::size_t size) {
    static const std::string source = Folder() + "/new.bin";
    static const std::vector<std::uint8_t> imported = [] {
        std::vector<std::uint8_t> bytes(37);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        WriteAll(source, bytes.data(), bytes.size());
        return bytes;
    }();
    std::string name = "fuzz.new";
    Stored before;
    {
        archive::ZARiz z;
        z.SetDurable(false);  // a fuzz run needs no power-cut safety
        if (!z.Open(path)) std::abort();
        // Odd sizes replace the first entry instead of adding one.
        if ((size & 1) && z.EntryCount() > 0 && !z.EntryAt(0).name.empty())
            name = z.EntryAt(0).name;
        // The entry the import replaces, if any: the first of that name.
        const int replaced = z.GetEntry(name);
        before = Snapshot(z, std::vector<std::uint8_t>(data, data + size), replaced);
        if (!z.Import(name, source, false)) std::abort();
        before[z.EntryAt(z.GetEntry(name)).name].insert(imported);
        if (!z.Rebuild() || !z.Close()) std::abort();
    }
    // Compaction may put another entry of the same name first, so the
    // imported bytes are looked for among all entries.
    archive::ZARiz z;
    if (!z.Open(path)) std::abort();
    if (Snapshot(z, ReadAll(path), -1) != before) std::abort();
    z.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string plainPath = Folder() + "/input.big";
    static const std::string packedPath = Folder() + "/input.viv";
    const bool packed = size >= 2 && data[0] == 0x10 && data[1] == 0xFB;
    WriteAll(plainPath, data, size);
    const bool opened = OpenListExport(plainPath, size, packed);
    // A packed archive leaves no working file behind, opened or not.
    if (packed && RemoveWorkingFile("~input.big")) std::abort();
    if (!SameContent(plainPath, data, size)) std::abort();
    if (opened && !packed) ImportAndCompact(plainPath, data, size);

    // The same bytes as the content of a packed archive.
    if (size >= 16 && size < 0x1000000) {
        const std::vector<std::uint8_t> stream = PackLiterally(data, size);
        WriteAll(packedPath, stream.data(), stream.size());
        OpenListExport(packedPath, size, true);
        if (!SameContent(packedPath, stream.data(), stream.size())) std::abort();
        // An unchanged packed archive leaves no working file, opened or not.
        if (RemoveWorkingFile("~input.viv")) std::abort();
    }
    return 0;
}
