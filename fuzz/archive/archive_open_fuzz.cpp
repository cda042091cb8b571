// Arbitrary bytes as an archive file: open, list, export every entry, close;
// then the same bytes compressed, as a packed archive. Properties beyond "no
// crash, no sanitizer report": an archive that opens has only entries inside
// the file, and an unchanged archive is left byte for byte as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "refpack.h"
#include "zariz.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        std::string base;
        platform::TempDirectory(base);
        std::string pattern = base + "/archive_fuzz_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) std::abort();
        return std::string(buffer.data());
    }();
    return folder;
}

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    platform::File f = platform::File::Open(path, platform::Mode::Create);
    if (!f || !f.Write(data, size) || !f.Close()) std::abort();
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    platform::File f = platform::File::Open(path, platform::Mode::Read);
    std::vector<std::uint8_t> out;
    if (!f) return out;
    out.resize(static_cast<std::size_t>(f.Length()));
    out.resize(f.Read(out.data(), out.size()));
    return out;
}

bool OpenListExport(const std::string& path, std::size_t plainLength, bool packed) {
    archive::ZARiz z;
    if (!z.Open(path)) return false;
    if (!packed && static_cast<std::size_t>(z.FileSize()) != plainLength) std::abort();
    for (int i = 0; i < z.EntryCount(); ++i) {
        const archive::BigEntry& e = z.EntryAt(i);
        if (e.offset < 1 || e.size < 0 ||
            static_cast<std::int64_t>(e.offset) + e.size > static_cast<std::int64_t>(z.FileSize())) {
            std::abort();
        }
        z.ExportAt(i, Folder() + "/export.bin");
    }
    z.Close();
    return true;
}

// A packed archive that fails to open leaves its working file behind; clear
// it so that every run finds the first working name free.
bool RemoveWorkingFile() { return ::unlink((Folder() + "/~input.viv").c_str()) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + "/input.big";
    WriteAll(path, data, size);
    OpenListExport(path, size, size >= 2 && data[0] == 0x10 && data[1] == 0xFB);
    ::unlink((Folder() + "/~input.big").c_str());
    if (ReadAll(path) != std::vector<std::uint8_t>(data, data + size)) std::abort();

    // The same bytes as the content of a packed archive.
    std::vector<std::uint8_t> block(data, data + size);
    if (size >= 16 && archive::RefPackCompress(block)) {
        const std::string packedPath = Folder() + "/input.viv";
        WriteAll(packedPath, block.data(), block.size());
        const bool opened = OpenListExport(packedPath, size, true);
        if (ReadAll(packedPath) != block) std::abort();
        // An unchanged packed archive that opened leaves no working file.
        if (RemoveWorkingFile() && opened) std::abort();
    }
    return 0;
}
