/*
 * Checks which helper program FindWindowProgram picks for a given location of the main executable.
 * Each case describes a small file tree, which the test builds under a temporary machine's prefix
 * before it makes the lookup from inside a decoy directory. The result is compared with a path in
 * that tree, or with an empty path where nothing may be found. The tree has to be complete and the
 * current directory changed before the call, and the directory is restored before the result is
 * judged.
 */
#include "engine/WindowProgram.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TempMachine.h"

namespace fs = std::filesystem;

namespace {

struct WindowProgramCase {
    const char* name;
    // Files made under the test's directory: executables, then plain files.
    std::vector<std::string> executables;
    std::vector<std::string> plainFiles;
    // The own file relative to the test's directory; absolute unless ownFileRelative.
    std::string ownFile;
    // When true, ownFile is passed on exactly as written and is not created on disk; this covers
    // the empty path too.
    bool ownFileRelative;
    // The window program found, relative to the test's directory; empty for none.
    std::string expected;
};

class WindowProgramTest : public testing::TestWithParam<WindowProgramCase> {
  protected:
    testing_support::TempMachine machine;
    // Initialised from machine, so it must stay declared after it.
    fs::path root = machine.prefix() / "tree";

    void Make(const std::string& relative, fs::perms permissions) {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        // Sets the exact mode whatever the umask is, so the executable bit depends on the case
        // alone.
        fs::permissions(file, permissions);
    }
};

TEST_P(WindowProgramTest, IsFoundOnlyBesideTheOwnFile) {
    const WindowProgramCase& example = GetParam();
    for (const std::string& file : example.executables)
        Make(file, fs::perms::owner_all);
    for (const std::string& file : example.plainFiles)
        Make(file, fs::perms::owner_read | fs::perms::owner_write);
    // A relative own file would be taken from the current directory, which holds a window
    // program of its own.
    fs::create_directories(root / "cwd");
    // A lookup that wrongly resolved "zorvelin" against the current directory would find this file
    // and return a path where the case expects none.
    Make("cwd/zorvelin-window", fs::perms::owner_all);
    const fs::path saved = fs::current_path();
    fs::current_path(root / "cwd");
    if (!example.ownFileRelative)
        Make(example.ownFile, fs::perms::owner_all);
    const fs::path ownFile =
        example.ownFileRelative ? fs::path(example.ownFile) : root / example.ownFile;
    const fs::path found = FindWindowProgram(ownFile);
    // The current directory belongs to the whole process, so it is put back before an expectation
    // can report a failure.
    fs::current_path(saved);
    // Normalising lets a result such as usr/bin/../libexec/x equal usr/libexec/x. An empty
    // expectation needs its own branch, because root / "" is the root with a trailing slash and
    // not an empty path.
    EXPECT_EQ(found.lexically_normal(),
              example.expected.empty() ? fs::path() : root / example.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowProgramTest,
    testing::Values(
        WindowProgramCase{"beside_in_a_build_tree",
                          {"build/zorvelin-window"},
                          {},
                          "build/zorvelin",
                          false,
                          "build/zorvelin-window"},
        WindowProgramCase{"in_an_installation",
                          {"usr/libexec/zorvelin/zorvelin-window"},
                          {},
                          "usr/bin/zorvelin",
                          false,
                          "usr/libexec/zorvelin/zorvelin-window"},
        WindowProgramCase{"beside_before_the_installation",
                          {"usr/bin/zorvelin-window", "usr/libexec/zorvelin/zorvelin-window"},
                          {},
                          "usr/bin/zorvelin",
                          false,
                          "usr/bin/zorvelin-window"},
        WindowProgramCase{
            "not_executable", {}, {"build/zorvelin-window"}, "build/zorvelin", false, ""},
        WindowProgramCase{"missing", {}, {}, "build/zorvelin", false, ""},
        WindowProgramCase{"own_file_unknown", {}, {}, "", true, ""},
        WindowProgramCase{"own_file_relative", {}, {}, "zorvelin", true, ""}),
    [](const testing::TestParamInfo<WindowProgramCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
