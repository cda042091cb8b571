// A deterministic stand-in for a player-portrait archive: a BIG archive of
// 67,296 bytes with the four entries every portrait has (script, constants,
// geometry, texture) at their usual sizes and 16-byte aligned offsets. The
// 128x128 texture is image-like (a lit face shape on a gradient background,
// a little sensor noise), so RefPack brings the whole file to roughly 40% of
// its size, as with a real portrait.
#pragma once

#include <cstdint>
#include <vector>

namespace portrait_like {

inline constexpr std::uint32_t kArchiveSize = 67296;
inline constexpr std::uint32_t kTextureSide = 128;

struct EntryLayout {
    const char* extension;
    std::uint32_t offset;
    std::uint32_t size;
};
inline constexpr EntryLayout kEntries[4] = {
    {".apt", 96, 212}, {".const", 320, 32}, {".ebo", 352, 1272}, {".fsh", 1632, 65664}};

// The portrait archive of portrait `id` (0 to 9999; names are the id in four
// digits with leading zeros, such as "0127.fsh"). Always kArchiveSize bytes.
std::vector<std::uint8_t> MakePortraitLikeArchive(std::uint32_t id);

}  // namespace portrait_like
