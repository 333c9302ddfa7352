#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace registry_testing {

inline constexpr std::string_view Machine = "HKEY_LOCAL_MACHINE";

// The lines joined as the writer ends them, each with CR LF.
inline std::string CrLf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

inline platform::registry::Value Text(std::string_view text) {
    std::string data(text);
    data.push_back('\0');
    return {platform::registry::REG_SZ, data};
}

inline std::string ReadBytes(const std::filesystem::path& file) {
    return testing_support::ReadHostFile(file);
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in a directory, to see what a write left behind.
inline std::set<std::string> Listing(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// A fresh directory under the temporary directory, removed with its contents at the end (write
// permissions restored first).
class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorvelin-registry-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary directory");
        path_ = pattern;
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::directory_iterator(path_, ignored)) {
            if (!entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The message of the registry error that operation raises, or "no error".
inline std::string MessageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const platform::ERegistryException& error) {
        return error.what();
    }
    return "no error";
}

inline bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Runs body in a child process and returns its exit status, or -1 when it did not exit normally;
// an exception that leaves body ends the child with status 3.
inline int ExitStatusOfChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            _exit(body());
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace registry_testing
