// Runs arbitrary list-file bytes against a small archive, as "/il" (first
// byte even) or "/el" (odd). Properties: no crash, no file outside the
// scratch folder touched, and the archive still opens afterwards with every
// entry inside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zariz.h"
#include "platform/file.h"
#include "tests/support/big_builder.h"
#include "tools/impbig/list_file.h"

namespace {

// Two entries, one of them RefPack-compressed, data aligned to 16.
support::Bytes SampleArchive() {
    const std::string plain = "0123456789abcdef";
    // Literal run of 8 bytes, then a stop command: decompresses to 8 bytes.
    const support::Bytes packed = {0x10, 0xFB, 0,   0,   8,   0xE1, 'p',
                                   'a',  'c',  'k', 'e', 'd', '!',  '!'};
    return support::BuildBig(
        {{"a.txt", support::Bytes(plain.begin(), plain.end())}, {"c.bin", packed}});
}

bool WriteAll(const char* name, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The archive's name holds a carriage return, which ends every list line, so
// no line can name it: an export over the open archive would destroy it by
// design and say nothing about the list-file code.
constexpr const char* kArchive = "x\r.big";

// Only plain names in the scratch folder may be opened; nothing is removed
// or renamed. This keeps arbitrary export names from reaching other folders.
bool OutsideScratch(platform::Op op, std::string_view path) {
    if (op == platform::Op::Remove || op == platform::Op::Rename) return true;
    if (path.empty() || path == "." || path == "..") return true;
    return path.find_first_of("/\\") != std::string_view::npos;
}

// The scratch folder, made the current directory; removed at exit.
struct Scratch {
    Scratch() {
        const std::string base =
            std::filesystem::temp_directory_path() / "facepack_listfuzz_XXXXXX";
        std::vector<char> pattern(base.begin(), base.end());
        pattern.push_back('\0');
        if (!::mkdtemp(pattern.data()) || ::chdir(pattern.data()) != 0) std::abort();
        dir = pattern.data();
        platform::SetFaultHook(OutsideScratch);
    }
    ~Scratch() {
        platform::SetFaultHook({});
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

void Setup() { static Scratch scratch; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup();
    // Clear what the previous input exported, so that every input starts
    // from the same files (run libFuzzer with -artifact_prefix outside).
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        std::error_code ec;
        std::filesystem::remove_all(e.path(), ec);
    }
    static const support::Bytes archiveBytes = SampleArchive();
    if (!WriteAll(kArchive, archiveBytes.data(), archiveBytes.size())) std::abort();
    if (!WriteAll("src.bin", "source bytes, source bytes", 26)) std::abort();
    const bool exportList = size > 0 && (data[0] & 1);
    const std::uint8_t* list = size > 0 ? data + 1 : data;
    if (!WriteAll("list.txt", list, size > 0 ? size - 1 : 0)) std::abort();

    static std::FILE* sink = std::fopen("/dev/null", "w");
    {
        archive::ZARiz big;
        if (!big.Open(kArchive)) std::abort();
        if (!impbig::RunListFile(
                big, "list.txt",
                exportList ? impbig::ListOperation::Export : impbig::ListOperation::Import, sink)) {
            std::abort();
        }
    }
    archive::ZARiz again;
    if (!again.Open(kArchive)) std::abort();
    for (int i = 0; i < again.EntryCount(); ++i) {
        const archive::BigEntry& e = again.EntryAt(i);
        if (e.offset < 1 || e.size < 0 || std::int64_t{e.offset} + e.size > again.FileSize()) {
            std::abort();
        }
    }
    return 0;
}
