// The payload catalogue of this build, generated from the payload's ids.
#include "installer/layout.h"
#include "installer/publisher.h"

namespace installer {

namespace {
constexpr std::string_view kCatalogue[] = {
#include "payload/catalogue.inc"
};
}  // namespace

std::span<const std::string_view> BuiltCatalogue() { return kCatalogue; }

const WindowLayout& MainWindowLayout() {
    static const WindowLayout window = MakeMainWindow(kCatalogue, kPublisherDomain);
    return window;
}

}  // namespace installer
