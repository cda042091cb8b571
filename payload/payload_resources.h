// The payload files embedded in the Linux installer, found by resource
// name: the catalogue name without its last four characters, ASCII
// upper-cased ("15610", "FOT19_20", "GENBHNHL", "IMPBIG").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace payload {

// The bytes of the resource named exactly `name` (case matters, as the
// names are stored upper-cased), or nothing when there is none.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);

// The installer window's logo, a 500 x 500 PNG.
std::span<const std::uint8_t> Logo();

}  // namespace payload
