#include "installer/checked_copy.h"

#include <zlib.h>

#include <algorithm>
#include <span>
#include <vector>

namespace installer {

namespace {
constexpr std::size_t kChunk = 1 << 20;
}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t before) {
    uLong crc = before;
    // zlib takes at most a uInt at a time.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
        crc = crc32(crc, bytes.data() + at, n);
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

namespace {
// The CRC-32 of everything `in` gives, read in chunks; `each` sees every
// chunk first and may stop the reading by returning false.
template <class Each>
std::uint32_t ReadCrc(InputFile& in, std::vector<std::uint8_t>& buffer, Each&& each) {
    std::uint32_t crc = 0;
    for (;;) {
        const std::size_t got = in.Read(buffer);
        if (got == 0) break;
        crc = Crc32(std::span<const std::uint8_t>(buffer.data(), got), crc);
        if (!each(std::span<const std::uint8_t>(buffer.data(), got))) break;
        if (got < buffer.size()) break;
    }
    return crc;
}
}  // namespace

CopyResult CopyWithCrc(FileSystem& files, const std::string& from, const std::string& to,
                       const std::function<void(std::uint64_t)>& onChunk) {
    const std::optional<std::uint64_t> size = files.Size(from);
    std::unique_ptr<InputFile> in = files.OpenRead(from);
    if (!size || !in) return {std::nullopt, from, true};
    std::unique_ptr<ReplacingOutput> out = files.CreateReplacing(to);
    if (!out->IsOpen()) return {std::nullopt, out->PartPath(), false};
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t done = 0;
    bool writeOk = true;
    const std::uint32_t crc = ReadCrc(*in, buffer, [&](std::span<const std::uint8_t> chunk) {
        writeOk = out->Write(chunk);
        done += chunk.size();
        if (onChunk) onChunk(done);
        return writeOk;
    });
    in.reset();
    // A short file (changed or unreadable while copied) is no copy of it.
    const bool readOk = !writeOk || done == *size;
    if (!readOk || !writeOk || !out->Commit()) {
        out.reset();  // takes the partial file with it
        return {std::nullopt, readOk ? to : from, !readOk};
    }
    return {crc, {}, false};
}

std::optional<FileSum> FileCrc(FileSystem& files, const std::string& path) {
    std::unique_ptr<InputFile> in = files.OpenRead(path);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t length = 0;
    const std::uint32_t crc = ReadCrc(*in, buffer, [&](std::span<const std::uint8_t> chunk) {
        length += chunk.size();
        return true;
    });
    return FileSum{crc, length};
}

}  // namespace installer
