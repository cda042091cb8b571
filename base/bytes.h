// Byte order and the one checksum of the project's own files: numbers stored
// big- or little-endian whatever the machine's order, and 32-bit FNV-1a.
#pragma once

#include <cstdint>
#include <span>

namespace base {

inline constexpr std::uint32_t LoadBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline constexpr std::uint32_t LoadLE32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}
inline constexpr std::uint64_t LoadLE64(const std::uint8_t* p) {
    return std::uint64_t{LoadLE32(p)} | (std::uint64_t{LoadLE32(p + 4)} << 32);
}
inline constexpr void StoreBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline constexpr void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline constexpr void StoreLE64(std::uint8_t* p, std::uint64_t v) {
    StoreLE32(p, static_cast<std::uint32_t>(v));
    StoreLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline constexpr std::uint32_t kFnv1aStart = 2166136261u;

// 32-bit FNV-1a over `data`, continuing from `hash`.
inline constexpr std::uint32_t Fnv1a(std::span<const std::uint8_t> data,
                                     std::uint32_t hash = kFnv1aStart) {
    for (const std::uint8_t byte : data) hash = (hash ^ byte) * 16777619u;
    return hash;
}

}  // namespace base
