// genbhnhl: copies the header of a BIG archive (its first headerLength
// bytes, headerLength being the big-endian number at offset 12) into a
// ".bh" file beside it. Works on raw bytes; the archive is not validated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"
#include "archive/big_format.h"
#include "archive/reporter.h"
#include "base/ascii.h"
#include "base/path.h"
#include "platform/file.h"

namespace {

using archive::kHeaderLengthOffset;
using archive::kHeaderSize;
using archive::kMaxPathLength;

// The archive name with its extension replaced by ".bh": the last dot from
// the last character back to the second one starts the extension. Without
// such a dot ".bh" is appended, so the header never lands on the archive.
bool HeaderFileName(std::string_view archive, std::string& name) {
    // Separators are not looked at: a dot in a folder's name cuts there too.
    const std::size_t first = archive.empty() ? 0 : 1;
    const base::NameSplit cut = base::SplitExtension(archive.substr(first));
    name.assign(archive.substr(0, cut.hasExtension ? first + cut.stem.size() : archive.size()));
    name += ".bh";
    return archive.size() <= kMaxPathLength && name.size() <= kMaxPathLength;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("GenBH for NHL 2006 by the facepack team\n");
    if (argc < 2) {
        std::printf("Usage: genbhnhl <vivfile.viv>\n");
        return 0;
    }
    const char* archiveName = argv[1];

    std::string headerName;
    if (!HeaderFileName(archiveName, headerName)) {
        std::printf("Name too long: %s\n", archiveName);
        return 1;
    }
    // An archive already named ".bh", or reached through a link of that
    // name, would be cut down to its own header.
    if (base::EqualsFoldingAscii(headerName, archiveName) ||
        platform::SameFile(headerName, archiveName)) {
        std::printf("Header file would overwrite the archive: %s\n", archiveName);
        return 1;
    }

    if (!platform::CanOpenForReading(archiveName)) {
        std::printf("No such file: %s\n", archiveName);
        return 1;
    }
    // Read under the archive's lock, after any change a killed run left
    // half made is completed from its log, and kept locked until the header file is
    // written: the copy then matches the archive as every later run sees it.
    archive::ConsoleReporter messages;
    archive::ArchiveFile::Settings settings;
    settings.readOnly = true;
    archive::ArchiveFile archive;
    if (!archive.Open(archiveName, settings, messages)) return 1;

    std::vector<std::uint8_t> header;
    {
        const std::int64_t length = archive.Length();
        std::uint8_t field[4];
        if (length < static_cast<std::int64_t>(kHeaderSize) ||
            archive.ReadAt(kHeaderLengthOffset, field, 4) != 4) {
            std::printf("File too short: %s\n", archiveName);
            return 1;
        }
        const std::uint32_t headerLength = archive::LoadBE32(field);
        if (headerLength > static_cast<std::uint64_t>(length)) {
            std::printf("Invalid header length in %s\n", archiveName);
            return 1;
        }
        try {
            header.resize(headerLength);
        } catch (const std::bad_alloc&) {
            std::printf("Not enough memory for %s\n", archiveName);
            return 1;
        }
        if (archive.ReadAt(0, header.data(), header.size()) != header.size()) {
            std::printf("Invalid header length in %s\n", archiveName);
            return 1;
        }
    }

    // Written beside it first and renamed over it: a header file that
    // cannot be written whole leaves an existing one as it was. It reaches
    // the disk before it counts as written, unless FACEPACK_SYNC=0 says that
    // whoever runs us puts it there (the installer does, once, for the
    // whole install), as impbig takes it.
    const char* sync = std::getenv("FACEPACK_SYNC");
    const bool durable = !(sync && std::strcmp(sync, "0") == 0);
    switch (platform::WriteFileReplacing(headerName, header, durable)) {
        case platform::SafeWrite::Written:
            break;
        case platform::SafeWrite::CannotWrite:
            std::printf("Failed to write: %s\n", headerName.c_str());
            return 1;
        case platform::SafeWrite::CannotCreate:
        case platform::SafeWrite::CannotReplace:
            std::printf("Failed to open for writing: %s\n", headerName.c_str());
            return 1;
    }
    std::printf("Successfully created header file: %s\n", headerName.c_str());
    return 0;
}
