// Deterministic sample portrait archives: what the add-on's portraits look
// like to the system (a four-entry BIG archive whose texture compresses like
// a photo), made from nothing but the player id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace payload {

struct ArchiveFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

// An archive laid out as a compaction writes it: header and table, then
// every file's data, in the given order, at the next multiple of 16, with
// zero bytes in the gaps.
std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveFile>& files);

// The sample portrait archive of `id` (four or five digits give the payload's
// 67,296-byte shape). The same id always gives the same bytes; the payload
// build's generator (make_payload.py) produces identical files.
std::vector<std::uint8_t> MakePortrait(std::string_view id);

}  // namespace payload
