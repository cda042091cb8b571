// What the platform tests share: a scratch folder of their own, whole files
// in and out, and the other process they start. Everything goes through the
// layer's calls where it can, so that the same code runs natively and under
// Wine; std::filesystem only sets up what the layer cannot (links, rights)
// and clears up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace platform_test {

#ifdef _WIN32
inline constexpr bool kPosix = false;
#else
inline constexpr bool kPosix = true;
#endif

// Folders joined the project's way, with a backslash: on POSIX that makes
// every call below go through the layer's mapping too.
inline std::string Join(std::string_view folder, std::string_view name) {
    return std::string(folder) + '\\' + std::string(name);
}

// The name std::filesystem needs for a path of ours.
inline std::filesystem::path Fs(std::string_view path) {
    return std::filesystem::path(platform::NativePath(path));
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string temp, unique;
        EXPECT_TRUE(platform::TempDirectory(temp));
        EXPECT_TRUE(platform::CreateUniqueFile(temp, "fpp", unique));
        platform::RemoveFile(unique);
        path_ = unique + ".d";
        EXPECT_TRUE(platform::MakeFolder(path_)) << path_;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Fs(path_), ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return Join(path_, name); }

private:
    std::string path_;
};

inline void Put(const std::string& path, std::string_view text) {
    platform::File f = platform::File::OpenUtf8(path, platform::Mode::Create);
    ASSERT_TRUE(f.IsOpen()) << path;
    ASSERT_TRUE(f.Write(text.data(), text.size())) << path;
    ASSERT_TRUE(f.Close()) << path;
}

// The content, or nothing for a file that cannot be read.
inline std::optional<std::string> Get(const std::string& path) {
    std::string text;
    if (!platform::ReadWholeFile(path, text)) return std::nullopt;
    return text;
}

// The folder's names, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const platform::FolderEntry& e :
         platform::ListFolder(folder).value_or(std::vector<platform::FolderEntry>{}))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The helper program built beside the test program (child.cpp), and a run
// of it: its exit status, nothing when it could not be started.
inline std::string ChildProgram() {
    const std::string self = platform::ExecutablePath();
    const std::string folder = self.substr(0, self.find_last_of(kPosix ? "/" : "\\/"));
    return platform::JoinPath(folder, kPosix ? "platform_test_child" : "platform_test_child.exe");
}

inline std::optional<int> RunChild(std::vector<std::string> args) {
    args.insert(args.begin(), "platform_test_child");
    return platform::RunProgram(ChildProgram(), args);
}

// Exit statuses of the child's "lock" command.
inline constexpr int kChildLocked = 0, kChildBusy = 1, kChildCannotOpen = 2;

}  // namespace platform_test
