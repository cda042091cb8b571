// The payload embedded in this program as a ResourceSource.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "installer/install_procedure.h"

namespace installer {

class EmbeddedResources : public ResourceSource {
public:
    std::optional<std::span<const std::uint8_t>> Find(std::string_view name) const override;
};

// The publisher's logo (PNG bytes); empty when the build carries none.
std::span<const std::uint8_t> LogoPng();

}  // namespace installer
