// Shared helpers of the archive tests: a scratch folder, whole-file I/O,
// archives built byte by byte, and a reporter that records every message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/reporter.h"
#include "archive/zariz.h"

namespace archive::test {

using Bytes = std::vector<std::uint8_t>;

// The separator the tests join paths with: the backslash is the only one
// the Windows engine knows, the slash the plain one on POSIX.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);
void RemovePath(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);

// Points the system's temporary folder (TMPDIR; TMP and TEMP on Windows) at
// `directory` for the object's lifetime.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::string& directory);
    ~TempFolderOverride();
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;  // name, old value ("\0" = unset)
};

// Deterministic filler that never starts with the RefPack signature.
Bytes Pattern(std::size_t size, std::uint32_t seed);

struct Record {
    std::string name;
    std::int32_t offset;
    std::int32_t size;
};

// An archive with the given records; `length` bytes long; archiveSize =
// length (little-endian); headerLength computed; entry data = Pattern seeded
// by the record number unless `data` provides it (by record number).
Bytes BuildArchive(const std::vector<Record>& records, std::int32_t length,
                   const std::vector<Bytes>& data = {});

// The 67,296-byte portrait archive: 0127.apt 96/212, 0127.const 320/32,
// 0127.ebo 352/1272, 0127.fsh 1632/65664.
Bytes Portrait0127();
const std::vector<Record>& Portrait0127Records();

// The compacted layout of the given named blobs, in the given order.
Bytes CompactArchive(const std::vector<std::pair<std::string, Bytes>>& files);

struct Message {
    int level;
    std::string text;
    bool operator==(const Message&) const = default;
};

class RecordingReporter : public Reporter {
public:
    std::vector<Message> messages;
    std::vector<std::string> Texts(int level) const;
    bool Has(int level, const std::string& text) const;
    void Clear() { messages.clear(); }

protected:
    void Output(const char* text, int level) override { messages.push_back({level, text}); }
};

// A ZARiz with a recording listener attached.
struct Harness {
    ZARiz zariz;
    RecordingReporter log;
    Harness() { zariz.messages.AddListener(&log); }
    ~Harness() { zariz.Close(); }
};

// Reads every entry of an archive (plain or packed) through a fresh object,
// exported to `scratch`; false when it does not open. Names in table order.
bool ReadArchive(const std::string& path, const std::string& scratch,
                 std::vector<std::pair<std::string, Bytes>>& out);

std::uint32_t BE32(const Bytes& b, std::size_t at);
std::uint32_t LE32(const Bytes& b, std::size_t at);

}  // namespace archive::test
