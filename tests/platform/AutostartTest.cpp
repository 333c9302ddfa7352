/*
 * Checks how a start-up command becomes a desktop entry in the user's autostart directory: the
 * quoting of the command, the choice of file, and the writing and removal of the entry. An entry
 * carries its command twice, in Exec and in X-Zorvelin-Exec, and the tests tell a hand-edited file
 * by changing only the first. The fixture's paths lie under the test machine's host configuration,
 * and refusals are compared as message text. The case of an unwritable directory runs in a child
 * process, which gives up its file access rights.
 */
#include "platform/Autostart.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "PlatformTestSupport.h"
#include "platform/PlatformError.h"
#include "platform/Prefix.h"

namespace {

using namespace platform_test;
using testing_support::ReadHostFile;

struct ExecCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string exec;
};

class DesktopExecTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecTest, QuotesAndEscapesAsDesktopEntriesDo) {
    EXPECT_EQ(platform::DesktopExec(GetParam().arguments), GetParam().exec);
}

// Two layers apply in turn. In Dollar, quoting turns $ into \$ and the string value's escaping
// makes that \\$; in Backslash, one becomes two and then four. A percent sign is doubled but
// doesn't by itself call for quotes, and an empty argument must stay visible as "".
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExecTest,
    ::testing::Values(
        ExecCase{"Plain", {"/usr/bin/zorvelin", "-n", "-l"}, "/usr/bin/zorvelin -n -l"},
        ExecCase{"Blank", {"/opt/my apps/zorvelin", "-n"}, "\"/opt/my apps/zorvelin\" -n"},
        // A quote and a dollar take a backslash inside the quotes; that backslash and any
        // literal one are doubled again as in every string value.
        ExecCase{"Quote", {"/a\"b/z"}, "\"/a\\\\\"b/z\""},
        ExecCase{"Backslash", {"/a\\b/z"}, "\"/a\\\\\\\\b/z\""},
        ExecCase{"Dollar", {"/a$b/z"}, "\"/a\\\\$b/z\""},
        ExecCase{"Percent", {"/a%b/z", "-n"}, "/a%%b/z -n"},
        ExecCase{"PercentQuoted", {"/a %u/z"}, "\"/a %%u/z\""},
        ExecCase{"Newline", {"/a\nb"}, "\"/a\\nb\""}, ExecCase{"Empty", {"env", ""}, "env \"\""},
        ExecCase{"Environment",
                 {"env", "ZORVELIN_PREFIX=/data/win 98", "/usr/bin/zorvelin", "-n"},
                 "env \"ZORVELIN_PREFIX=/data/win 98\" /usr/bin/zorvelin -n"}),
    [](const auto& info) { return std::string(info.param.name); });

class AutostartTest : public MachineTest {
  protected:
    fs::path Directory() const { return machine.hostConfig() / "autostart"; }
    fs::path Entry() const { return Directory() / "zorvelin-test.desktop"; }

    // Returns the message of a PlatformError, or an empty string when the step succeeds. Any other
    // exception passes through and fails the test.
    static std::string ErrorOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const platform::PlatformError& error) {
            return error.what();
        }
        return {};
    }

    // Changes the Exec line of the entry as a user would in an editor.
    void EditExec(std::string_view exec) const {
        std::string text = ReadHostFile(Entry());
        // The leading newline keeps the search from matching X-Zorvelin-Exec, which so keeps the
        // old command. The 6 is the length of "\nExec=", so start is the first character of the
        // command. The entry must already have been written, as a failed search isn't handled.
        const auto start = text.find("\nExec=") + 6;
        text.replace(start, text.find('\n', start) - start, exec);
        std::ofstream(Entry(), std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_F(AutostartTest, DirectoryFollowsXdgConfigHome) {
    EXPECT_EQ(platform::AutostartDirectory(), Directory());
    // The XDG rules tell programs to ignore a relative path here, so the directory falls back to
    // .config under HOME.
    ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(platform::AutostartDirectory(), fs::path("/home/someone/.config/autostart"));
}

TEST_F(AutostartTest, DefaultPrefixHasThePlainNameAndOthersNeverShareOne) {
    // Fixes where the default prefix lies, so that /home/someone/data/zorvelin is the one that
    // gets the plain name.
    ScopedEnvironment dataHome("XDG_DATA_HOME", "/home/someone/data");
    EXPECT_EQ(platform::AutostartEntryFile("/home/someone/data/zorvelin"),
              Directory() / "zorvelin.desktop");
    const fs::path first = platform::AutostartEntryFile("/srv/win98");
    const fs::path second = platform::AutostartEntryFile("/srv/win95");
    EXPECT_NE(first, second);
    EXPECT_NE(first.filename(), "zorvelin.desktop");
    EXPECT_EQ(first.parent_path(), Directory());
    EXPECT_TRUE(first.filename().string().starts_with("zorvelin-")) << first;
    // The name must be the same on each call for a prefix, or a later write or removal would miss
    // the entry made earlier.
    EXPECT_EQ(first, platform::AutostartEntryFile("/srv/win98"));
}

TEST_F(AutostartTest, WriteCreatesTheDirectoryAndRecordsTheCommand) {
    platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -l");
    const std::string text = ReadHostFile(Entry());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/usr/bin/zorvelin -n -l\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-Zorvelin-Exec=/usr/bin/zorvelin -n -l\n"), std::string::npos) << text;

    // Both command lines still agree after the first write, so the second may replace the entry,
    // and it must leave no temporary copy beside it.
    platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -w");
    EXPECT_NE(ReadHostFile(Entry()).find("\nExec=/usr/bin/zorvelin -n -w\n"), std::string::npos);
    EXPECT_TRUE(TemporaryCopies(Directory()).empty());
}

TEST_F(AutostartTest, RemoveTakesAwayTheProgramsOwnEntryOnly) {
    // Nothing has been written yet: removing a missing entry must pass without an exception.
    platform::RemoveAutostartEntry(Entry());
    EXPECT_FALSE(fs::exists(Entry()));
    platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n");
    platform::RemoveAutostartEntry(Entry());
    EXPECT_FALSE(fs::exists(Entry()));
}

// Changing the Exec line by hand makes the file the user's: it is neither replaced nor removed,
// and each attempt says so.
TEST_F(AutostartTest, HandEditedEntryIsKeptAndReported) {
    platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n");
    EditExec("/usr/bin/zorvelin -n -l --my-own");
    const std::string edited = ReadHostFile(Entry());
    const std::string expected = "The startup entry " + Entry().string() +
                                 " has been changed by hand, so Zorvelin leaves it as it is; "
                                 "remove it to let Zorvelin manage it again.";
    EXPECT_EQ(ErrorOf([&] { platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -w"); }),
              expected);
    EXPECT_EQ(ErrorOf([&] { platform::RemoveAutostartEntry(Entry()); }), expected);
    // Compared after both refusals, so neither the write nor the removal may have touched a byte.
    EXPECT_EQ(ReadHostFile(Entry()), edited);
    // A user's command that is the one the program would write needs no report.
    EXPECT_EQ(ErrorOf([&] {
                  platform::WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -l --my-own");
              }),
              "");
}

TEST_F(AutostartTest, EntryTheProgramDidNotWriteIsKept) {
    fs::create_directories(Directory());
    // There is no X-Zorvelin-Exec line here, so nothing marks the file as the program's own, and
    // it is treated like an edited one.
    std::ofstream(Entry()) << "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    EXPECT_NE(ErrorOf([&] { platform::WriteAutostartEntry(Entry(), "zorvelin -n"); }), "");
    EXPECT_NE(ErrorOf([&] { platform::RemoveAutostartEntry(Entry()); }), "");
    EXPECT_EQ(ReadHostFile(Entry()), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
}

TEST_F(AutostartTest, EntryBehindALinkIsWrittenWhereTheLinkPoints) {
    fs::create_directories(Directory());
    const fs::path dotfiles = machine.prefix() / "dotfiles";
    fs::create_directories(dotfiles);
    // The target is written by the program first, so that it counts as its own entry when reached
    // through the link.
    platform::WriteAutostartEntry(dotfiles / "z.desktop", "zorvelin -n");
    MakeSymlink(dotfiles / "z.desktop", Entry());
    platform::WriteAutostartEntry(Entry(), "zorvelin -n -s");
    // Replacing the file by renaming a new one over the entry's own path would turn the link into
    // a plain file.
    EXPECT_TRUE(fs::is_symlink(Entry()));
    EXPECT_NE(ReadHostFile(dotfiles / "z.desktop").find("\nExec=zorvelin -n -s\n"),
              std::string::npos);
}

TEST_F(AutostartTest, UnwritableDirectoryIsAnErrorWithThePathAndTheReason) {
    fs::create_directories(Directory());
    chmod(Directory().c_str(), 0555);
    // Permission bits don't stop a process that may override them, as root can, so that right is
    // dropped first. Doing it in a child leaves the test process's own rights alone. The child
    // answers with a string: empty for success, "skip: " and a reason, or the message that
    // differed.
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        if (!DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        const std::string message =
            ErrorOf([&] { platform::WriteAutostartEntry(Entry(), "zorvelin -n"); });
        const std::string expected =
            "Could not write the startup entry " + Entry().string() + ": Permission denied";
        return message == expected ? "" : "got \"" + message + "\"";
    });
    // Checked before the report, since a child that crashed has not delivered a verdict.
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_FALSE(fs::exists(Entry()));
}

// The desktop's own checker accepts the entry, also for a program path full of characters that
// need quoting and escaping.
TEST_F(AutostartTest, EntryPassesDesktopFileValidate) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    // Blanks, an apostrophe, double quotes, a backslash and a percent sign together exercise both
    // layers of escaping against an independent parser.
    const std::vector<std::string> arguments = {"env", "ZORVELIN_PREFIX=/srv/my machines/win 98",
                                                "/opt/o'dd \"dir\"\\100%/zorvelin", "-n", "-l"};
    const fs::path entry = Directory() / "zorvelin.desktop";
    platform::WriteAutostartEntry(entry, platform::DesktopExec(arguments));
    // popen reads standard output only, so standard error is joined to it to catch every
    // complaint.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads to the end before pclose, so the tool can't be cut off while still writing.
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The tool may print remarks and still exit with 0, so the output must be empty as well.
    EXPECT_EQ(output, "");
}

} // namespace
