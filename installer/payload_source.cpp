/*
 * Forwards resource lookups and the logo request to the payload namespace, handing on views of the
 * bytes.
 */
#include "installer/payload_source.h"

#include "payload/payload_resources.h"

namespace installer {

std::optional<std::span<const std::uint8_t>> EmbeddedResources::Find(std::string_view name) const {
    return payload::FindResource(name);
}

std::span<const std::uint8_t> LogoPng() { return payload::Logo(); }

}  // namespace installer
