// Shared by the ZARiz sources only: small helpers and the change boundary.
#pragma once

// Private to archive/: its own targets define FACEPACK_ARCHIVE_INTERNALS; code above the layer
// goes through the layer's public headers.
#ifndef FACEPACK_ARCHIVE_INTERNALS
#error "archive/zariz_internal.h is private to archive/"
#endif

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/big_format.h"
#include "archive/zariz.h"

namespace archive {

inline std::string Str(std::string_view s) { return std::string(s); }

// Files of 2^31 bytes or more cannot be described by the format.
inline constexpr std::int64_t kMaxFileLength = 0x7FFFFFFF;

// The object's one exception boundary: the engine throws nothing but
// std::bad_alloc, which becomes a failure with a message.
inline void AppendHeader(std::vector<std::uint8_t>& out, std::int64_t archiveSize,
                         std::int64_t count, std::int64_t headerLength) {
    BigHeader header;
    header.archiveSize = static_cast<std::int32_t>(archiveSize);
    header.entryCount = static_cast<std::int32_t>(count);
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t bytes[kHeaderSize];
    header.Encode(bytes);
    out.insert(out.end(), bytes, bytes + kHeaderSize);
}

template <class Body>
bool ZARiz::Guarded(const char* doing, std::string_view what, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while %s %s", doing, Str(what).c_str());
        return false;
    }
}

template <class Body>
bool ZARiz::AsChange(const char* doing, std::string_view what, Body&& body) {
    const bool outer = changeDepth == 0;
    ++changeDepth;
    const bool ok = Guarded(doing, what, std::forward<Body>(body));
    --changeDepth;
    return outer ? Guarded(doing, what, [&] { return EndChange(ok); }) : ok;
}

}  // namespace archive
