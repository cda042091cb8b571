// Copies and reads of the game's files that know their CRC-32, for the
// backup and the restore.
#pragma once

// Private to installer/: its own targets define FACEPACK_INSTALLER_INTERNALS; code above the layer
// goes through the layer's public headers.
#ifndef FACEPACK_INSTALLER_INTERNALS
#error "installer/checked_copy.h is private to installer/"
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "installer/install_procedure.h"

namespace installer {

// The CRC-32 (zlib's) of `bytes`, carried on from the CRC of what came
// before them (0 for nothing).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t before = 0);

// Copies `from` to `to` through FileSystem::CreateReplacing and returns the
// CRC-32 of the bytes copied. `onChunk` is told the bytes copied so far.
// Nothing on failure (the partial file is removed), with `failedPath`
// naming the file that could not be read or written.
std::optional<std::uint32_t> CopyWithCrc(FileSystem& files, const std::string& from,
                                         const std::string& to,
                                         const std::function<void(std::uint64_t)>& onChunk,
                                         std::string& failedPath, bool& readFailed);

// The CRC-32 and length of a file's bytes; nothing when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint64_t>> FileCrc(FileSystem& files,
                                                               const std::string& path);

}  // namespace installer
