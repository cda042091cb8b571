// Without libFuzzer: feeds every file of the folders (or the files) named on
// the command line to the fuzz target once, in name order, so that a seed
// corpus runs as an ordinary test. A property violation aborts inside the
// target; an unreadable input or an empty corpus fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadAll(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    // Targets may change the current directory: collect absolute names first.
    std::vector<fs::path> files;
    for (int k = 1; k < argc; ++k) {
        std::error_code ec;
        const fs::path arg = fs::absolute(argv[k], ec);
        if (fs::is_directory(arg, ec)) {
            for (const auto& entry : fs::directory_iterator(arg, ec)) {
                if (entry.is_regular_file(ec)) files.push_back(entry.path());
            }
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());

    int failures = 0;
    std::vector<std::uint8_t> bytes;
    for (const fs::path& path : files) {
        if (!ReadAll(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            ++failures;
            continue;
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size() - static_cast<std::size_t>(failures));
    return failures == 0 && !files.empty() ? 0 : 1;
}
