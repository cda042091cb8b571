// Whole files and folders by UTF-8 path, for the installer and the script
// runner: their paths come from the installer's window or wide command line,
// so on Windows these calls use the wide-character API (as process.h does);
// on POSIX they take the paths of file.h, backslashes mapped. Removals and
// renames ask the fault hook of file.h first, as RemoveFile and ReplaceFile
// do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The size of an existing regular file; nothing for a missing file, a
// folder or a path the system cannot examine.
std::optional<std::uint64_t> FileSize(std::string_view path);

bool FolderExists(std::string_view path);

// Creates one folder (its parent must exist). True when the folder exists
// afterwards, made now or before.
bool MakeFolder(std::string_view path);

// Removes an empty folder. False when it is missing, not empty or refused.
bool RemoveEmptyFolder(std::string_view path);

// Moves `from` over `to` in one step (see ReplaceFile).
bool ReplaceFileUtf8(std::string_view from, std::string_view to);

bool RemoveFileUtf8(std::string_view path);

// Bytes free for this user on the volume that holds `folder`; nothing when
// the system cannot tell.
std::optional<std::uint64_t> FreeSpace(std::string_view folder);

struct FolderEntry {
    std::string name;  // without the folder
    bool isFile = false;
};

// The entries of `folder` ("." and ".." left out) in the order the system
// lists them; nothing when the folder cannot be read.
std::optional<std::vector<FolderEntry>> ListFolder(std::string_view folder);

// `name` inside `folder`, joined with this system's separator and no
// doubled one: the name as the system writes it, for names that are shown
// back or handed on as found. The project's own names join with a
// backslash (base::JoinPath).
std::string JoinPath(std::string_view folder, std::string_view name);

// The absolute form of `path` against the current directory, as the system
// writes it.
std::string FullPath(std::string_view path);

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(std::string_view path, std::string& content);

// Whether this process may write a folder, found by creating a new file of
// our own in it and deleting it again; nothing else in the folder changes.
enum class FolderWrite {
    Writable,
    Denied,          // refused for lack of rights; someone with more may write it
    WriteProtected,  // no one may: a read-only medium or file system
    Missing,         // no such folder
    Failed,          // any other failure (a full disk, a broken name)
};
FolderWrite ProbeFolderWrite(std::string_view folder);

// Whether this process may change the existing file `path` in place, found
// by opening it for writing; the file does not change.
enum class FileWrite {
    Writable,
    ReadOnly,  // the file itself is marked read-only (as files copied from a disc are)
    Denied,    // refused for lack of rights
    Failed,    // missing, held by another program, or any other failure
};
FileWrite ProbeFileWrite(std::string_view path);

// The prefix of the files ProbeFolderWrite creates and deletes again
// ("~facepack-write-test-PID-N.tmp"); a process killed in between leaves
// one behind.
inline constexpr std::string_view kWriteProbePrefix = "~facepack-write-test-";

// Lets the system run the file as a program. Windows runs any file by its
// name, so this does nothing there; POSIX needs the execute permission.
bool MarkExecutable(std::string_view path);

}  // namespace platform
