// A power cut replayed from the platform's record of file changes
// (platform::SetChangeRecorder): the files under one folder, its subfolders
// included, as the disk holds them after each recorded call, and as a cut
// there could leave them.
//
// The model of the disk, as POSIX promises it and no more:
// - a file's data up to its last sync is on the disk; each 512-byte piece
//   written since then holds its synced or its newest bytes, in any mix,
//   and the length is the synced or the newest one;
// - a create, rename or remove of a file or folder is on the disk once the
//   folder that holds the name was synced after it; before that it may be
//   there or not. A folder whose own name is lost takes its content with it.
// Files are tracked by identity, so a name change, a replaced file or a
// write through the handle of a renamed file all land where the system puts
// them. Changes outside the folder are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace support {

using Bytes = std::vector<std::uint8_t>;

// One recorded change, its bytes copied (the recorder's are only lent) and
// its names made absolute against the current directory of the moment, so
// that a later change of directory does not move them.
struct RecordedChange {
    platform::FileChange::Kind kind;
    std::string path, target;
    std::uint64_t handle;
    std::int64_t offset;
    Bytes bytes;
    bool created, replace;
};

// "write portapt.viv @16 +120": the change in a line, for failure reports.
std::string Describe(const RecordedChange& change);

// Records every change into `changes` while it lives.
class ChangeRecording {
public:
    explicit ChangeRecording(std::vector<RecordedChange>& changes);
    ~ChangeRecording();
    ChangeRecording(const ChangeRecording&) = delete;
    ChangeRecording& operator=(const ChangeRecording&) = delete;
};

// How the data written since each file's last sync reaches the disk.
enum class DataMix { AllLost, AllKept, Alternating, Random };
inline const char* const kDataMixNames[] = {"lost", "kept", "alternating", "random"};
// How the name changes since each folder's last sync reach it: none, all,
// or all or none by the toss of a coin for each folder.
enum class NameMix { AllLost, AllKept, Random };
inline const char* const kNameMixNames[] = {"lost", "kept", "random"};

// A folder's content: its subfolders and files by path relative to it,
// '/'-separated.
struct Tree {
    std::set<std::string> folders;
    std::map<std::string, Bytes> files;
    bool operator==(const Tree&) const = default;
};

// The tree under `root` as it is now.
Tree ReadTree(const std::string& root);
// Makes the tree under `root` exactly `tree` (`root` itself stays).
void WriteTree(const std::string& root, const Tree& tree);

class PowerCutDisk {
public:
    // Everything now under `root` counts as on the disk.
    explicit PowerCutDisk(const std::string& root);

    void Apply(const RecordedChange& change);
    // The tree as a cut now leaves it; `seed` drives the random mixes.
    Tree Cut(DataMix data, NameMix names, unsigned seed) const;

private:
    struct Node {
        bool folder = false;
        Bytes synced, current;                            // a file's data
        std::map<std::string, std::size_t> durable, now;  // a folder's names
        // The name changes since the folder was last synced, replayed onto
        // `durable` by its sync.
        struct Pending {
            enum { Add, Remove } what;
            std::string name;
            std::size_t node;
        };
        std::vector<Pending> pending;
    };
    struct Place {
        std::size_t folder;
        std::string name;
    };

    // The folder that holds `path` now and the name in it; false for a path
    // outside the root or under a folder that does not exist.
    bool Find(const std::string& path, Place& place) const;
    void Add(const Place& at, std::size_t node);
    void Remove(const Place& at);
    std::size_t NewNode(bool folder);
    void Scan(const std::string& path, std::size_t folder);

    std::string root_;
    std::vector<Node> nodes_;  // nodes_[0] is the root
    std::map<std::uint64_t, std::size_t> handles_;
};

// The points to cut at, each the number of changes the cut keeps: every
// one right after or before a call that is not a plain write (syncs, name
// changes, opens, cuts), the ends, and writes at a stride that keeps the
// total near `budget`.
std::vector<std::size_t> CutPoints(const std::vector<RecordedChange>& changes, std::size_t budget);

}  // namespace support
