// ZARiz: export of entries. The entry is read and decoded whole before the
// destination is touched, and a new destination replaces the old one in one
// rename: a failed export leaves an existing file as it was.
#include "archive/zariz_internal.h"
#include "refpack/refpack.h"

namespace archive {

bool ZARiz::ExportAt(int index, std::string_view destination) {
    if (destination.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    if (!IsValidIndex(index)) return false;
    ResolveMark(static_cast<std::size_t>(index));
    const BigEntry& entry = entries[static_cast<std::size_t>(index)];
    return Guarded("exporting", entry.name, [&] { return DoExportAt(entry, destination); });
}

bool ZARiz::DoExportAt(const BigEntry& entry, std::string_view destination) {
    const std::string target(destination);
    // Were the destination the open archive (or the packed file it came
    // from), replacing it would destroy the archive.
    if (platform::SameFile(target, workName) ||
        (!packedName.empty() && platform::SameFile(target, packedName))) {
        Report(messages, kError, "Can't export %s to %s - it is the archive itself",
               entry.name.c_str(), target.c_str());
        return false;
    }
    platform::ClearFailure();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::max(entry.size, 0)));
    if (file.ReadAt(entry.offset, block.data(), block.size()) != block.size()) {
        ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for reading",
                      workName.c_str());
        return false;
    }
    if (entry.size <= 0) {
        Report(messages, kWarning, "%s is an empty file", entry.name.c_str());
    } else if (entry.unpackedSize > 0) {
        Report(messages, kInfo, "%s was compressed and will be written uncompressed",
               entry.name.c_str());
        if (!refpack::RefPackDecompress(block)) {
            Report(messages, kError, "Error while decompressing %s", entry.name.c_str());
            return false;
        }
    }
    // A device (the null device, a terminal) cannot be replaced: written in
    // place.
    if (platform::IsDevice(target)) {
        platform::ClearFailure();
        platform::File out = platform::File::Open(target, platform::Mode::Create);
        bool written = out && out.Write(block.data(), block.size());
        // The first failure is the reason, not the close's after it.
        platform::Failure why = platform::LastFailure();
        const bool closed = out.Close();
        if (written && !closed) why = platform::LastFailure();
        written = closed && written;
        if (!written) {
            ReportFailure(messages, kError, why, "Can't open %s for writing", target.c_str());
        }
        return written;
    }
    // A failed export leaves an existing destination as it was.
    if (platform::WriteFileReplacing(target, block, false) != platform::SafeWrite::Written) {
        ReportFailure(messages, kError, platform::LastFailure(), "Can't open %s for writing",
                      target.c_str());
        return false;
    }
    return true;
}

bool ZARiz::Export(std::string_view name, std::string_view destination) {
    const int index = IndexOf(name, "export");
    if (index < 0) return false;
    return ExportAt(index, destination);
}

}  // namespace archive
