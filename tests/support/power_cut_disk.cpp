/*
 * Records the file changes a program makes, replays them on a model of the disk, and derives the
 * folder trees a power cut could leave behind. The model keeps two states of everything: what the
 * running system sees, and what has been made durable by a sync. A PowerCutDisk must be built from
 * the folder as it was before the recording and given the changes in their recorded order, since
 * handles and names get their meaning from earlier changes. Cut can then be asked for several
 * outcomes at one point, because it leaves the model unchanged.
 */
#include "tests/support/power_cut_disk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <system_error>

namespace support {

namespace fs = std::filesystem;
using Kind = platform::FileChange::Kind;

namespace {

// The unit in which Cut picks old or new bytes: a file of 1300 bytes has pieces starting at 0, 512
// and 1024, the last one short.
constexpr std::size_t kPiece = 512;

// The path as the system resolves it now: absolute, links of the folders
// on the way resolved, '/'-separated.
std::string Resolved(std::string_view path) {
    if (path.empty()) return {};
    std::error_code error;
    fs::path p = fs::absolute(fs::path(platform::NativePath(path)), error);
    // The weak form accepts a path whose last parts do not exist, as with a file not yet created
    // or already removed.
    p = fs::weakly_canonical(p, error);
    return p.generic_string();
}

// The last two parts of a path: enough to tell fe/portapt.viv from its
// copy in facepack-backup/fe.
std::string LastName(const std::string& path) {
    // "a/fe/x.viv" gives "fe/x.viv". A separator at position 0 returns early, because last - 1
    // would wrap around.
    const std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos || last == 0) return path;
    return path.substr(path.find_last_of("/\\", last - 1) + 1);
}

// A file that cannot be opened yields the same empty result as an empty file.
Bytes ReadFile(const fs::path& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

}  // namespace

std::string Describe(const RecordedChange& change) {
    // Indexed by the numeric value of Kind, so the order here must follow the enum's.
    static const char* const kNames[] = {"open",        "write",        "resize", "sync",
                                         "sync folder", "rename",       "remove", "reserve",
                                         "make folder", "remove folder"};
    std::ostringstream s;
    s << kNames[static_cast<int>(change.kind)] << ' ' << LastName(change.path);
    if (change.kind == Kind::Write) s << " @" << change.offset << " +" << change.bytes.size();
    if (change.kind == Kind::Resize || change.kind == Kind::Reserve) s << " to " << change.offset;
    if (change.kind == Kind::Rename) s << " -> " << LastName(change.target);
    return s.str();
}

// The recorder keeps a reference to `changes`, so the vector must outlive this object. The
// destructor installs an empty recorder, which ends the appending.
ChangeRecording::ChangeRecording(std::vector<RecordedChange>& changes) {
    platform::SetChangeRecorder([&changes](const platform::FileChange& c) {
        // A write goes by its handle: its path, as given at the open, may
        // be relative to a directory that is no longer the current one.
        const bool byName = c.kind != Kind::Write && c.kind != Kind::Resize &&
                            c.kind != Kind::Sync && c.kind != Kind::Reserve;
        changes.push_back({c.kind, byName ? Resolved(c.path) : c.path, Resolved(c.target), c.handle,
                           c.offset, Bytes(c.bytes.begin(), c.bytes.end()), c.created, c.replace});
    });
}

ChangeRecording::~ChangeRecording() { platform::SetChangeRecorder({}); }

Tree ReadTree(const std::string& root) {
    Tree tree;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            tree.folders.insert(name);
        } else {
            tree.files[name] = ReadFile(e.path());
        }
    }
    return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
    // Only the contents go; the root folder itself stays, so its path remains usable.
    for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    // The set's order puts each folder before what it holds.
    for (const std::string& folder : tree.folders) fs::create_directory(fs::path(root) / folder);
    for (const auto& [name, bytes] : tree.files) {
        std::FILE* f = std::fopen((fs::path(root) / name).string().c_str(), "wb");
        if (!f) continue;
        // Opening with "wb" has already created the file, so an empty one needs no write.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// The root must be the first node: Find and Cut both start at index 0. Its path is resolved the
// same way as the recorded names, or Find's prefix comparison would fail.
PowerCutDisk::PowerCutDisk(const std::string& root) : root_(Resolved(root)) {
    NewNode(true);
    Scan(root_, 0);
}

// Nodes are referred to by index and none is erased, so a node outlives its name: open handles and
// the durable view may still need it after a removal.
std::size_t PowerCutDisk::NewNode(bool folder) {
    nodes_.emplace_back().folder = folder;
    return nodes_.size() - 1;
}

void PowerCutDisk::Scan(const std::string& path, std::size_t folder) {
    for (const fs::directory_entry& e : fs::directory_iterator(path)) {
        const std::string name = e.path().filename().string();
        const std::size_t node = NewNode(e.is_directory());
        if (e.is_directory()) {
            Scan(e.path().string(), node);
        } else {
            nodes_[node].synced = nodes_[node].current = ReadFile(e.path());
        }
        // Whatever exists at the start counts as safely on disk, so both views begin equal with
        // nothing pending.
        nodes_[folder].durable[name] = nodes_[folder].now[name] = node;
    }
}

bool PowerCutDisk::Find(const std::string& path, Place& place) const {
    // The length check rules out the root itself and keeps the index below in range. The separator
    // check keeps "/tmp/ab" from passing as part of "/tmp/a".
    if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
        path[root_.size()] != '/')
        return false;
    std::size_t folder = 0, at = root_.size() + 1;
    // Walks the live view, not the durable one. For "fe/sub/x" it steps through fe and sub and
    // leaves x as the name, which need not exist; a parent that is unknown or not a folder fails.
    for (std::size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
        const auto found = nodes_[folder].now.find(path.substr(at, slash - at));
        if (found == nodes_[folder].now.end() || !nodes_[found->second].folder) return false;
        folder = found->second;
    }
    place = {folder, path.substr(at)};
    return !place.name.empty();
}

void PowerCutDisk::Add(const Place& at, std::size_t node) {
    nodes_[at.folder].now[at.name] = node;
    // The live name changes at once; the durable one waits in the queue until the folder is
    // synced.
    nodes_[at.folder].pending.push_back({Node::Pending::Add, at.name, node});
}

void PowerCutDisk::Remove(const Place& at) {
    nodes_[at.folder].now.erase(at.name);
    nodes_[at.folder].pending.push_back({Node::Pending::Remove, at.name, 0});
}

void PowerCutDisk::Apply(const RecordedChange& e) {
    Place place;
    switch (e.kind) {
        case Kind::Open: {
            if (!Find(e.path, place)) return;
            Node& folder = nodes_[place.folder];
            const auto found = folder.now.find(place.name);
            std::size_t node = 0;
            if (found == folder.now.end()) {
                node = NewNode(false);
                Add(place, node);
            } else {
                node = found->second;
                // Only the live bytes are cleared. The synced ones stay, so a cut before the next
                // sync can bring the old content back.
                if (e.created) nodes_[node].current.clear();
            }
            if (e.handle) handles_[e.handle] = node;
            return;
        }
        case Kind::Reserve:  // room only: the length and the bytes stay
            return;
        case Kind::Write:
        case Kind::Resize:
        case Kind::Sync: {
            // Going by handle reaches the same node even after the file was renamed. An unknown
            // handle belongs to a file outside the tree, or one never seen opened, and is ignored.
            const auto found = handles_.find(e.handle);
            if (found == handles_.end()) return;
            Node& f = nodes_[found->second];
            if (e.kind == Kind::Sync) {
                // Makes the bytes durable but not the name: a new file synced without its folder
                // is still missing when a cut loses the names.
                f.synced = f.current;
            } else if (e.kind == Kind::Resize) {
                f.current.resize(static_cast<std::size_t>(e.offset));
            } else {
                const std::size_t end = static_cast<std::size_t>(e.offset) + e.bytes.size();
                // A write past the end fills the gap with zeros: 50 bytes at 200 in a file of 100
                // give 250, with 100 to 199 zero.
                if (f.current.size() < end) f.current.resize(end);
                std::copy(e.bytes.begin(), e.bytes.end(), f.current.begin() + e.offset);
            }
            return;
        }
        case Kind::SyncFolder: {
            // The folder that holds the name given.
            if (!Find(e.path, place)) return;
            Node& folder = nodes_[place.folder];
            // Replayed in order, so a name removed and added again ends up present. Only this
            // folder's queue is applied: after a move between folders, syncing just the source
            // leaves the file under neither durable name, syncing just the target under both.
            for (const Node::Pending& p : folder.pending) {
                if (p.what == Node::Pending::Add) {
                    folder.durable[p.name] = p.node;
                } else {
                    folder.durable.erase(p.name);
                }
            }
            folder.pending.clear();
            return;
        }
        case Kind::Rename: {
            Place to;
            if (!Find(e.path, place) || !Find(e.target, to)) return;
            const auto found = nodes_[place.folder].now.find(place.name);
            if (found == nodes_[place.folder].now.end()) return;
            const std::size_t node = found->second;
            // Removing before adding keeps the name when source and target are the same; the other
            // order would lose it.
            Remove(place);
            Add(to, node);
            return;
        }
        case Kind::Remove:
        case Kind::RemoveFolder:
            if (Find(e.path, place) && nodes_[place.folder].now.count(place.name)) Remove(place);
            return;
        case Kind::MakeFolder:
            if (Find(e.path, place)) Add(place, NewNode(true));
            return;
    }
}

Tree PowerCutDisk::Cut(DataMix data, NameMix names, unsigned seed) const {
    std::mt19937 random(seed);
    const auto keep = [&](std::size_t piece) {
        switch (data) {
            case DataMix::AllLost:
                return false;
            case DataMix::AllKept:
                return true;
            case DataMix::Alternating:
                // Odd pieces are new and even ones old, so a file's first piece is always the
                // synced one.
                return piece % 2 == 1;
            case DataMix::Random:
                return (random() & 1) != 0;
        }
        return false;
    };
    const auto content = [&](const Node& f) {
        // The length is chosen separately from the bytes, so the random mix can give a file its
        // new length with old content, or the reverse.
        const bool newLength =
            data == DataMix::Random ? (random() & 1) != 0 : data != DataMix::AllLost;
        Bytes bytes(newLength ? f.current.size() : f.synced.size());
        for (std::size_t piece = 0; piece * kPiece < bytes.size(); ++piece) {
            const Bytes& from = keep(piece) ? f.current : f.synced;
            for (std::size_t i = piece * kPiece; i < std::min(bytes.size(), (piece + 1) * kPiece);
                 ++i) {
                // A source too short for its piece supplies zeros. With 100 synced and 1000
                // current bytes, Alternating gives 100 old bytes, zeros up to 511, then new bytes
                // from 512.
                bytes[i] = i < from.size() ? from[i] : 0;
            }
        }
        return bytes;
    };
    Tree tree;
    const auto walk = [&](const auto& self, std::size_t id, const std::string& prefix) -> void {
        const Node& folder = nodes_[id];
        // Decided once per folder: its pending name changes survive together or not at all. Files
        // below a folder whose own name was lost are never reached, synced or not.
        const bool kept =
            names == NameMix::AllKept || (names == NameMix::Random && (random() & 1) != 0);
        for (const auto& [name, node] : kept ? folder.now : folder.durable) {
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            if (nodes_[node].folder) {
                tree.folders.insert(path);
                self(self, node, path);
            } else {
                tree.files[path] = content(nodes_[node]);
            }
        }
    };
    walk(walk, 0, "");
    return tree;
}

std::vector<std::size_t> CutPoints(const std::vector<RecordedChange>& changes, std::size_t budget) {
    // The budget must not be zero. It sets the spacing and is no upper limit: 1000 changes with a
    // budget of 100 give a stride of 10, plus the points kept regardless.
    const std::size_t stride = std::max<std::size_t>(1, changes.size() / budget);
    std::vector<std::size_t> points;
    for (std::size_t p = 0; p <= changes.size(); ++p) {
        // Point p means the first p changes have happened. Only points between two writes are
        // thinned out; both sides of any other change stay. The tests for the two ends come first
        // because they guard the indexes p - 1 and p.
        if (p == 0 || p == changes.size() || changes[p - 1].kind != Kind::Write ||
            p % stride == 0 || changes[p].kind != Kind::Write) {
            points.push_back(p);
        }
    }
    return points;
}

}  // namespace support
