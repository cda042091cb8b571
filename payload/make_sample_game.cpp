// make-sample-game FOLDER [--portraits N] [--packed]
//
// Writes the parts of a game folder that the install script touches:
//   fe/portapt.viv       N of the game's own portraits, "<id>.big" entries,
//                        RefPack-compressed, laid out as a compaction leaves
//                        an archive; with --packed the whole file is one
//                        RefPack stream
//   preload/gmisc.viv    a few entries, among them an old "portapt.bh"
//   preload/fapt.viv     likewise
// The game's portrait ids never collide with the add-on's catalogue.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/big_format.h"
#include "payload/portrait.h"
#include "refpack/refpack.h"

namespace {

constexpr std::string_view kCatalogue[] = {
#include "payload/catalogue.inc"
};

using Blob = std::vector<std::uint8_t>;
using Entry = payload::ArchiveFile;

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The archive as a compaction writes it: names sorted ignoring case, every
// entry's data at the next multiple of 16, zero bytes in the gaps.
Blob BuildCompactedArchive(std::vector<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return LessIgnoringCase(a.name, b.name);
    });
    return payload::BuildArchive(entries);
}

Blob Compressed(Blob data) {
    if (!refpack::RefPackCompress(data)) {
        std::fprintf(stderr, "make-sample-game: compression failed\n");
        std::exit(1);
    }
    return data;
}

Blob Text(std::string_view text) { return Blob(text.begin(), text.end()); }

bool WriteFile(const std::filesystem::path& path, const Blob& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.close();
    if (!f) std::fprintf(stderr, "make-sample-game: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(f);
}

// The game's own ids: five digits from 30000 on, skipping any the add-on
// brings, so that every import of the script adds a new entry.
std::vector<std::string> GamePortraitIds(int count) {
    std::set<std::string_view> taken;
    for (std::string_view name : kCatalogue) taken.insert(name.substr(0, name.find('.')));
    std::vector<std::string> ids;
    for (int v = 30000; v <= 99999 && static_cast<int>(ids.size()) < count; v += 7) {
        std::string id = std::to_string(v);
        if (!taken.count(id)) ids.push_back(std::move(id));
    }
    return ids;
}

// A header file as an older install left it: the head of a small portrait
// archive.
Blob OldHeaderFile() {
    std::vector<Entry> entries;
    for (const char* id : {"30000", "30007"})
        entries.push_back({std::string(id) + ".big", Text("old")});
    Blob archive = BuildCompactedArchive(std::move(entries));
    const std::uint32_t headerLength =
        archive::LoadBE32(archive.data() + archive::kHeaderLengthOffset);
    archive.resize(headerLength);
    return archive;
}

int Usage() {
    std::fprintf(stderr, "usage: make-sample-game FOLDER [--portraits N] [--packed]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int portraits = -1;
    bool packed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--packed") {
            packed = true;
        } else if (arg == "--portraits" && i + 1 < argc) {
            const std::string_view n = argv[++i];
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), portraits);
            if (ec != std::errc() || end != n.data() + n.size() || portraits < 0) return Usage();
        } else if (folder.empty() && !arg.starts_with("--")) {
            folder = arg;
        } else {
            return Usage();
        }
    }
    if (folder.empty()) return Usage();
    // A packed portrait archive must stay below the re-pack bound once the
    // install has added the add-on's portraits.
    if (portraits < 0) portraits = packed ? 100 : 3000;

    const std::vector<std::string> ids = GamePortraitIds(portraits);
    if (static_cast<int>(ids.size()) < portraits) {
        std::fprintf(stderr, "make-sample-game: at most %zu portraits\n", ids.size());
        return 2;
    }

    const std::filesystem::path root(folder);
    std::error_code ec;
    std::filesystem::create_directories(root / "fe", ec);
    std::filesystem::create_directories(root / "preload", ec);

    std::vector<Entry> entries;
    entries.reserve(ids.size());
    for (const std::string& id : ids)
        entries.push_back({id + ".big", Compressed(payload::MakePortrait(id))});
    Blob portapt = BuildCompactedArchive(std::move(entries));
    if (packed) {
        if (portapt.size() >= archive::kCompressionBound) {
            std::fprintf(stderr,
                         "make-sample-game: %d portraits are too many for a packed archive\n",
                         portraits);
            return 2;
        }
        portapt = Compressed(std::move(portapt));
    }

    const Blob header = Compressed(OldHeaderFile());
    const Blob gmisc = BuildCompactedArchive({
        {"portapt.bh", header},
        {"gamemisc.cfg", Text("[misc]\r\nversion=1.0.0.23\r\nportraits=fe\\portapt.viv\r\n")},
        {"strings.loc", Compressed(Text(std::string(600, 'A') + "Hockey strings\r\n"))},
    });
    const Blob fapt = BuildCompactedArchive({
        {"portapt.bh", header},
        {"fapt.apt", Text("Apt Data\x1a front-end")},
        {"menu.const", Blob(32, 0x11)},
    });

    const bool ok = WriteFile(root / "fe" / "portapt.viv", portapt) &&
                    WriteFile(root / "preload" / "gmisc.viv", gmisc) &&
                    WriteFile(root / "preload" / "fapt.viv", fapt);
    return ok ? 0 : 1;
}
