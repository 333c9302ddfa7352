#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh machine prefix in a temporary directory for one test: $ZORVELIN_PREFIX points at it,
// the platform layer forgets what it knew, and drive C: is the empty directory drive_c.
// Everything is removed again (write permissions restored first) when the fixture ends.
class TempMachine {
  public:
    TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;
    ~TempMachine();

    const std::filesystem::path& prefix() const { return prefix_; }
    // The host's configuration directory ($XDG_CONFIG_HOME) while the machine lives.
    std::filesystem::path hostConfig() const { return prefix_ / "host-config"; }
    // The host directory behind drive C:.
    std::filesystem::path driveC() const { return prefix_ / "drive_c"; }
    // The host path of a path on drive C: given with forward slashes, such as "WINDOWS/Logow.sys".
    std::filesystem::path onC(std::string_view relative) const;

    // Creates a directory (with parents) on drive C: and returns its host path.
    std::filesystem::path makeDir(std::string_view relative) const;
    // Writes a file of the given size on drive C: (parents created); each byte is `fill`.
    std::filesystem::path makeFile(std::string_view relative, std::uintmax_t size,
                                   char fill = 'x') const;
    // Makes a sparse file of the given size on drive C: (parents created): cheap for the
    // size tests, which look at sizes only.
    std::filesystem::path makeSized(std::string_view relative, std::uintmax_t size) const;

  private:
    std::filesystem::path prefix_;
};

// The whole content of a host file, by the platform's reader; throws platform::FileReadError
// when there is none.
std::string ReadHostFile(const std::filesystem::path& file);
// The same, or nothing when no file can be read there (nothing at all, a link to nothing, a loop
// of links).
std::optional<std::string> ReadHostFileIfAny(const std::filesystem::path& file);

} // namespace testing_support
