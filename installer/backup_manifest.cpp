/*
 * Turns the list of kept files into manifest text and back, and reads that text from the backup
 * folder. The writer puts down its entries unchecked, while the parser accepts only kKeptFiles,
 * complete and in order, so a list built otherwise is written but refused when read. ReadManifest
 * joins the path, size check, read and parse, and tells an absent manifest from an unusable one.
 */
#include "installer/backup_manifest.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "base/path.h"

namespace installer {

namespace {

constexpr std::string_view kManifestHeader = "facepack-backup 1";

// Cuts the first line off `text`, which moves on past it; the last line needs no line end. The
// result points into the caller's buffer.
std::string_view NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string ManifestText(const Manifest& manifest) {
    std::string text(kManifestHeader);
    text += "\r\n";
    for (const KeptFile& f : manifest) {
        text += f.name;
        if (f.present) {
            char numbers[48];
            // Zeros pad the CRC because the parser insists on eight digits: 0x1a2b is written as
            // 00001a2b.
            std::snprintf(numbers, sizeof numbers, " %" PRIu64 " %08" PRIx32, f.size, f.crc);
            text += numbers;
        } else {
            text += " none";
        }
        text += "\r\n";
    }
    return text;
}

std::optional<Manifest> ParseManifest(std::string_view text) {
    if (NextLine(text) != kManifestHeader) return std::nullopt;
    Manifest manifest;
    for (std::string_view expected : kKeptFiles) {
        std::string_view line = NextLine(text);
        // The length test comes before the index, so a line that ends right after the name is
        // refused and not read past its end.
        if (line.substr(0, expected.size()) != expected || line.size() <= expected.size() ||
            line[expected.size()] != ' ') {
            return std::nullopt;
        }
        line.remove_prefix(expected.size() + 1);
        KeptFile f{std::string(expected)};
        if (line != "none") {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos) return std::nullopt;
            const std::string_view size = line.substr(0, space), crc = line.substr(space + 1);
            if (crc.size() != 8) return std::nullopt;
            const auto a = std::from_chars(size.data(), size.data() + size.size(), f.size);
            const auto b = std::from_chars(crc.data(), crc.data() + crc.size(), f.crc, 16);
            // Both numbers must use up their whole field: "12x" stops early at the x, and a size
            // beyond 64 bits sets an error.
            if (a.ec != std::errc() || a.ptr != size.data() + size.size() || b.ec != std::errc() ||
                b.ptr != crc.data() + crc.size()) {
                return std::nullopt;
            }
            f.present = true;
        }
        manifest.push_back(std::move(f));
    }
    // Blank lines may follow the last entry; any other text makes the manifest invalid.
    while (!text.empty()) {
        if (!NextLine(text).empty()) return std::nullopt;
    }
    return manifest;
}

std::string BackupFolder(std::string_view folder) { return base::JoinPath(folder, kBackupFolder); }
std::string ManifestPath(std::string_view folder) {
    return base::JoinPath(BackupFolder(folder), kManifestName);
}

std::optional<Manifest> ReadManifest(FileSystem& files, std::string_view folder, bool& damaged) {
    damaged = false;
    const std::string path = ManifestPath(folder);
    const std::optional<std::uint64_t> size = files.Size(path);
    if (!size) return std::nullopt;
    // From here a file exists, so each early return reports damage until a parse succeeds.
    damaged = true;
    if (*size > 4096) return std::nullopt;  // a manifest is a few lines
    std::unique_ptr<InputFile> in = files.OpenRead(path);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(*size) + 1, '\0');
    const std::size_t got = in->Read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    // Drops the unread zero bytes, which the parser would otherwise refuse as trailing text.
    text.resize(got);
    std::optional<Manifest> manifest = ParseManifest(text);
    damaged = !manifest;
    return manifest;
}

}  // namespace installer
