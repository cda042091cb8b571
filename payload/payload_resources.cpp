#include "payload/payload_resources.h"

#include <cstddef>

namespace {
// Laid out by the generated assembler file: three address-sized words.
struct ResourceRecord {
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
};
}  // namespace

// The table ends in a record whose name is null.
extern "C" const ResourceRecord facepack_payload_table[];
extern "C" const ResourceRecord facepack_payload_logo;

namespace payload {

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name) {
    for (const ResourceRecord* r = facepack_payload_table; r->name != nullptr; ++r) {
        if (name == r->name) return std::span<const std::uint8_t>(r->data, r->size);
    }
    return std::nullopt;
}

std::span<const std::uint8_t> Logo() {
    return {facepack_payload_logo.data, facepack_payload_logo.size};
}

}  // namespace payload
