// ZARiz: closing. The header is written back when a change left it behind,
// and a changed packed archive is packed again over the packed archive.
#include "archive/work_names.h"
#include "archive/zariz_internal.h"
#include "refpack/refpack.h"

namespace archive {

bool ZARiz::Close() {
    bool ok = true;
    if (file.IsOpen()) ok = Guarded("closing", workName, [&] { return DoClose(); });
    ResetClosed();
    failed = false;
    return ok;
}

bool ZARiz::DoClose() {
    bool ok = !failed;
    // A header that no write has touched since it was last written would be
    // written again byte for byte.
    if (ok && modified && !headerCurrent) ok = WriteHeader();
    if (packedName.empty()) return ok && !failed;
    if (failed || !modified) {
        // Unchanged, or changed but not to be trusted: the packed archive
        // keeps its content and the working copy goes.
        if (!file.CloseAndRemove()) {
            ReportFailure(messages, kError, platform::LastFailure(), "Can't delete working file %s",
                          workName.c_str());
        }
        return !failed;
    }
    return Repack() && ok;
}

void ZARiz::ResetClosed() {
    file.Close();
    packedFile.Close();
    readOnly = true;
    entries.Clear();
    headerCurrent = false;
    workName.clear();
    packedName.clear();
    fileSize = 0;
}

// Packs the working copy over the packed archive, which holds its old or
// its new content whatever fails.
bool ZARiz::Repack() {
    const std::int64_t length = file.Length();
    fileSize = static_cast<std::int32_t>(length);
    if (length >= static_cast<std::int64_t>(kCompressionBound)) {
        Report(messages, kError,
               "Can't compress files which are greater than 15 MB. Leaving uncompresseddata in "
               "file %s",
               workName.c_str());
        return false;
    }
    auto cannotWrite = [this](const platform::Failure& why) {
        ReportFailure(messages, kError, why,
                      "Can't open file %s for writing. Uncompressed datas will still remain in %s",
                      packedName.c_str(), workName.c_str());
        return false;
    };
    if (!packedFile.Writable()) return cannotWrite(packedFile.ReadOnlyReason());
    // Room for the stream from the start, so that it is written over the
    // block in place instead of into a second buffer of the archive's size.
    std::vector<std::uint8_t> block;
    block.reserve(refpack::RefPackStreamBound(static_cast<std::size_t>(length)));
    block.resize(static_cast<std::size_t>(length));
    if (file.ReadAt(0, block.data(), block.size()) != block.size()) {
        Report(messages, kError,
               "Error while compressing file. Uncompressed file will remain in %s",
               workName.c_str());
        return false;
    }
    Report(messages, kInfo, "Compressing...");
    if (!refpack::RefPackCompress(block)) {
        Report(messages, kError,
               "Error while compressing file. Uncompressed file will remain in %s",
               workName.c_str());
        return false;
    }
    // Written over the packed archive in place as one change of its own: a
    // rename over it is not possible everywhere (on Windows a run waiting
    // for the lock holds it open).
    const auto streamLength = static_cast<std::int64_t>(block.size());
    platform::ClearFailure();
    if (!packedFile.Write(0, block) || !packedFile.Truncate(streamLength) ||
        packedFile.Commit() != ArchiveFile::Outcome::Committed) {
        const platform::Failure why = platform::LastFailure();
        packedFile.Discard();
        return cannotWrite(why);
    }
    Report(messages, kInfo, "Compressed file %s to %s", workName.c_str(), packedName.c_str());
    if (!file.CloseAndRemove()) {
        ReportFailure(messages, kError, platform::LastFailure(), "Can't delete working file %s",
                      workName.c_str());
    }
    return true;
}

}  // namespace archive
