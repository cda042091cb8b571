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

#include "installer/install_procedure.h"

namespace installer {

// The CRC-32 (zlib's) of `bytes`, carried on from the CRC of what came
// before them (0 for nothing).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t before = 0);

// How CopyWithCrc went: the CRC-32 of the bytes copied, or nothing, with
// the file that could not be read or written.
struct CopyResult {
    std::optional<std::uint32_t> crc;
    std::string failedPath;
    bool readFailed = false;  // `failedPath` could not be read (else written)
};

// Copies `from` to `to` through FileSystem::CreateReplacing. `onChunk` is
// told the bytes copied so far. A failed copy leaves no partial file.
CopyResult CopyWithCrc(FileSystem& files, const std::string& from, const std::string& to,
                       const std::function<void(std::uint64_t)>& onChunk);

// The CRC-32 and length of a file's bytes.
struct FileSum {
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
};

// Nothing when the file cannot be read.
std::optional<FileSum> FileCrc(FileSystem& files, const std::string& path);

}  // namespace installer
