// What each operating system supplies to the shared file code.
#pragma once

// Private to platform/: its own targets define FACEPACK_PLATFORM_INTERNALS; code above the layer
// goes through the layer's public headers.
#ifndef FACEPACK_PLATFORM_INTERNALS
#error "platform/common/platform_io.h is private to platform/"
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

std::FILE* OpenStream(std::string_view path, const char* mode);
// The same for a UTF-8 path (wide-character API on Windows).
std::FILE* OpenStreamUtf8(std::string_view path, const char* mode);
#ifdef _WIN32
// A read-write stream over a handle that CreateFile just made with
// CREATE_NEW (an exclusive create); nullptr for an invalid handle.
std::FILE* OpenNewStream(void* handle);
// The arguments as one command line, each quoted the way CommandLineToArgvW
// and the C runtime read it back.
std::wstring CommandLine(const std::vector<std::string>& argv);
#endif
bool SeekStream(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t TellStream(std::FILE* stream);
// Length of the stream's file, asked of the system in one call; -1 when
// unknown. Streams that write are unbuffered, so nothing is pending.
std::int64_t StreamLength(std::FILE* stream);
// Positional read on the stream's descriptor; the stream has been flushed.
std::size_t ReadStreamAt(std::FILE* stream, std::int64_t position, void* buffer, std::size_t count);

// Hands the stream's flushed data to the disk.
bool SyncStream(std::FILE* stream);
// Sets the length of the stream's file; the stream has been flushed.
bool TruncateStream(std::FILE* stream, std::int64_t length);
// Sets aside disk room for `length` bytes without changing the file's
// length. True when the room is there, or when the file system cannot be
// asked (the writes themselves then meet a full disk).
bool ReserveStream(std::FILE* stream, std::int64_t length);

// Asks the fault hook; true means "fail this call".
bool Inject(Op op, std::string_view path);

// For the calls that change files: whether to go ahead, fail, or (the kill
// point) do half the work and fail.
enum class StepVerdict { Go, Fail, Half };
StepVerdict Step(Op op, std::string_view path);

// The change recorder of file.h: whether one is set (checked first, so that
// nothing is built for it otherwise), and the report of one change.
bool Recording();
void Record(const FileChange& change);
// Shorthands for the calls by name.
void RecordName(FileChange::Kind kind, std::string_view path, std::string_view target = {},
                bool replace = false);

}  // namespace platform
