// The archive side of a list file, apart from the reader so that the
// reader's tests need no archive object.
#include <cstdio>

#include "archive/zariz.h"
#include "tools/impbig/list_file.h"

namespace impbig {

bool RunListFile(archive::ZARiz& archive, std::string_view listPath, ListOperation operation,
                 std::FILE* out, ListCounts* counts) {
    return ProcessListFile(
        listPath,
        [&](const std::vector<std::string>& args) {
            if (operation == ListOperation::Import) {
                const bool compress = args.size() >= 3 && args[2] == "/c";
                if (!archive.Import(args[0], args[1], compress)) return false;
                std::fprintf(out, "Successfully imported %s to %s\n", args[0].c_str(),
                             args[1].c_str());
            } else {
                if (!archive.Export(args[0], args[1])) return false;
                std::fprintf(out, "Successfully exported %s to %s\n", args[0].c_str(),
                             args[1].c_str());
            }
            return true;
        },
        out, counts);
}

}  // namespace impbig
