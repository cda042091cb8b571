// What each operating system supplies to the shared file code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "file.h"

namespace platform {

std::FILE* OpenStream(std::string_view path, const char* mode);
// The same for a UTF-8 path (wide-character API on Windows).
std::FILE* OpenStreamUtf8(std::string_view path, const char* mode);
bool SeekStream(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t TellStream(std::FILE* stream);
// Positional read on the stream's descriptor; the stream has been flushed.
std::size_t ReadStreamAt(std::FILE* stream, std::int64_t position, void* buffer, std::size_t count);

// Asks the fault hook; true means "fail this call".
bool Inject(Op op, std::string_view path);

}  // namespace platform
