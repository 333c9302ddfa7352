#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempMachine.h"

// Host-side helpers for the platform layer's tests: they reach the disk directly, never through
// the layer, so that a test checks the layer against the host and not against itself.
namespace platform_test {

namespace fs = std::filesystem;

// A test with a fresh machine prefix of its own; drive C: is its empty drive_c directory.
class MachineTest : public ::testing::Test {
  protected:
    // The host path of a path on drive C:, with the links of the temporary directory resolved
    // as the layer resolves a drive's root.
    fs::path HostC(std::string_view relative = {}) const;

    testing_support::TempMachine machine;
};

// The Windows form of a host path on drive Z: (the host's root), worked out by hand.
std::string OnDriveZ(const fs::path& hostPath);

void SetDosAttrib(const fs::path& file, std::string_view value);
// The raw user.DOSATTRIB of a file, or nothing when it has none.
std::optional<std::string> ReadDosAttrib(const fs::path& file);
void MakeSymlink(const fs::path& target, const fs::path& link);
mode_t PermissionBits(const fs::path& file);
mode_t CurrentUmask();

// The names of a directory in the order the host gives them, without "." and "..".
std::vector<std::string> HostEntries(const fs::path& directory);
// Names in a directory that a copy in progress would leave behind.
std::vector<std::string> TemporaryCopies(const fs::path& directory);

// What a check run in a child process reported: an empty report means every step held; a
// report starting with "skip: " means the host cannot set the check up.
struct ChildOutcome {
    bool exitedNormally = false;
    std::string report;
};
// Runs `check` in a forked child, for steps that change the process for good: resource limits,
// capabilities, mount namespaces.
ChildOutcome RunInChild(const std::function<std::string()>& check);

// Drops the capabilities that let root read and search any directory; true when the process
// is now bound by permission bits. For use in a child only.
bool DropFileAccessOverride();

// Writes an executable script at `file` that records the arguments it was run with, its own
// path first, then, where that variable is set, "ZORVELIN_PREFIX=" and its value, each ended by
// a NUL, into `record`.
void MakeRecordingProgram(const fs::path& file, const fs::path& record);
// What a recording program wrote into `record`, one element per NUL-ended item.
std::vector<std::string> RecordedItems(const fs::path& record);

// Sets (or with nullptr unsets) an environment variable until the end of the scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Makes a host directory the process's working directory until the end of the scope.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const fs::path& directory);
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
    ~ScopedWorkingDirectory();

  private:
    fs::path saved_;
};

} // namespace platform_test
