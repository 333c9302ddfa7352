#include "engine/Autostart.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/error/PlatformError.h"
#include "platform/machine/Prefix.h"
#include "support/DesktopEntrySupport.h"
#include "support/PlatformTestSupport.h"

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
    EXPECT_EQ(DesktopExec(GetParam().arguments), GetParam().exec);
}

// A desktop that reads the value by the rules of desktop entries gets the arguments back.
TEST_P(DesktopExecTest, ReadsBackAsTheSameArguments) {
    EXPECT_EQ(DesktopExecArguments(DesktopExec(GetParam().arguments)), GetParam().arguments);
}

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
        ExecCase{"TabAndReturn", {"/a\tb\rc"}, "\"/a\\tb\\rc\""},
        ExecCase{"Unicode", {"/srv/caf\xc3\xa9/zorvelin"}, "/srv/caf\xc3\xa9/zorvelin"},
        ExecCase{"Shell",
                 {"sh", "-c", "exec \"$@\"", "sh", "/opt/a=b/zorvelin"},
                 "sh -c \"exec \\\\\"\\\\$@\\\\\"\" sh /opt/a=b/zorvelin"},
        ExecCase{"Environment",
                 {"env", "ZORVELIN_PREFIX=/data/win 98", "/usr/bin/zorvelin", "-n"},
                 "env \"ZORVELIN_PREFIX=/data/win 98\" /usr/bin/zorvelin -n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnexpressibleCase {
    const char* name;
    std::string argument;
    std::string why;
    // The argument as the message shows it, its control characters escaped; empty when the same.
    std::string shown = {};
};

class UnexpressibleArgumentTest : public ::testing::TestWithParam<UnexpressibleCase> {};

// The file is UTF-8 text and a string value holds no control character but the escaped ones, so
// some host paths have no Exec form at all: they are refused with the path and the reason, never
// written as bytes that a desktop would refuse.
TEST_P(UnexpressibleArgumentTest, IsRefusedWithTheArgumentAndTheReason) {
    const std::vector<std::string> arguments = {"env", GetParam().argument, "-n"};
    try {
        DesktopExec(arguments);
        ADD_FAILURE() << "no error";
    } catch (const AutostartError& error) {
        const std::string& shown =
            GetParam().shown.empty() ? GetParam().argument : GetParam().shown;
        EXPECT_EQ(error.what(),
                  "The startup entry cannot name " + shown + ": " + GetParam().why + ".");
    }
}

constexpr const char* NotUtf8 = "the text of a desktop entry must be UTF-8, and this is not";
constexpr const char* Control = "the command of a desktop entry cannot hold its control characters";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnexpressibleArgumentTest,
    ::testing::Values(UnexpressibleCase{"Latin1", "ZORVELIN_PREFIX=/srv/caf\xe9", NotUtf8},
                      UnexpressibleCase{"StrayContinuation", "/srv/\x80/zorvelin", NotUtf8},
                      UnexpressibleCase{"CutSequence", "/srv/\xe2\x82", NotUtf8},
                      UnexpressibleCase{"Overlong", "/srv/\xc0\xaf/zorvelin", NotUtf8},
                      UnexpressibleCase{"OverlongThreeBytes", "/srv/\xe0\x80\xaf", NotUtf8},
                      UnexpressibleCase{"Surrogate", "/srv/\xed\xa0\x80", NotUtf8},
                      UnexpressibleCase{"AboveUnicode", "/srv/\xf4\x90\x80\x80", NotUtf8},
                      UnexpressibleCase{"ControlCharacter", "/srv/a\x01b/zorvelin", Control,
                                        "/srv/a\\x1b/zorvelin"},
                      UnexpressibleCase{"Escape", "/srv/\x1b[1m", Control, "/srv/\\x1b[1m"},
                      UnexpressibleCase{"Delete", "/srv/a\x7f", Control, "/srv/a\\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

class AutostartTest : public MachineTest {
  protected:
    fs::path Directory() const { return machine.hostConfig() / "autostart"; }
    fs::path Entry() const { return Directory() / "zorvelin-test.desktop"; }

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
        const auto start = text.find("\nExec=") + 6;
        text.replace(start, text.find('\n', start) - start, exec);
        std::ofstream(Entry(), std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_F(AutostartTest, DirectoryFollowsXdgConfigHome) {
    EXPECT_EQ(AutostartDirectory(), Directory());
    ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(AutostartDirectory(), fs::path("/home/someone/.config/autostart"));
}

// Without $HOME both the machine and the autostart entry go by the password database, so that the
// entry written for the default machine is the one of the home that machine lies in.
TEST_F(AutostartTest, WithoutHomeTheEntryLiesInTheHomeOfTheMachine) {
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    ScopedEnvironment home("HOME", nullptr);
    const passwd* user = getpwuid(getuid());
    ASSERT_TRUE(user && user->pw_dir);
    EXPECT_EQ(platform::HomeDirectory(), fs::path(user->pw_dir));
    EXPECT_EQ(AutostartDirectory(), fs::path(user->pw_dir) / ".config" / "autostart");
    EXPECT_EQ(platform::DefaultMachinePrefix().lexically_normal(),
              (fs::path(user->pw_dir) / ".local" / "share" / "zorvelin").lexically_normal());
}

TEST_F(AutostartTest, DefaultPrefixHasThePlainNameAndOthersNeverShareOne) {
    ScopedEnvironment dataHome("XDG_DATA_HOME", "/home/someone/data");
    EXPECT_EQ(AutostartEntryFile("/home/someone/data/zorvelin"), Directory() / "zorvelin.desktop");
    const fs::path first = AutostartEntryFile("/srv/win98");
    const fs::path second = AutostartEntryFile("/srv/win95");
    EXPECT_NE(first, second);
    EXPECT_NE(first.filename(), "zorvelin.desktop");
    EXPECT_EQ(first.parent_path(), Directory());
    EXPECT_TRUE(first.filename().string().starts_with("zorvelin-")) << first;
    EXPECT_EQ(first, AutostartEntryFile("/srv/win98"));
}

// The file's name comes from the prefix's canonical path: a link to a prefix, or a path through
// "..", names the same machine and so the same entry.
TEST_F(AutostartTest, EveryNameOfOnePrefixHasOneEntry) {
    const fs::path real = machine.prefix() / "machines" / "win98";
    fs::create_directories(real);
    MakeSymlink(real, machine.prefix() / "link");
    const fs::path file = AutostartEntryFile(real);
    EXPECT_EQ(AutostartEntryFile(machine.prefix() / "link"), file);
    EXPECT_EQ(AutostartEntryFile(real / ".." / "win98"), file);
    EXPECT_NE(AutostartEntryFile(machine.prefix() / "machines"), file);

    const fs::path dataHome = machine.prefix() / "data";
    fs::create_directories(dataHome / "zorvelin");
    ScopedEnvironment dataHomeVariable("XDG_DATA_HOME", dataHome.c_str());
    MakeSymlink(dataHome / "zorvelin", machine.prefix() / "default");
    EXPECT_EQ(AutostartEntryFile(machine.prefix() / "default"), Directory() / "zorvelin.desktop");
}

TEST_F(AutostartTest, WriteCreatesTheDirectoryAndRecordsTheCommand) {
    WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -l");
    const std::string text = ReadHostFile(Entry());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/usr/bin/zorvelin -n -l\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-Zorvelin-Exec=/usr/bin/zorvelin -n -l\n"), std::string::npos) << text;

    WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -w");
    EXPECT_NE(ReadHostFile(Entry()).find("\nExec=/usr/bin/zorvelin -n -w\n"), std::string::npos);
    EXPECT_TRUE(TemporaryCopies(Directory()).empty());
}

TEST_F(AutostartTest, RemoveTakesAwayTheProgramsOwnEntryOnly) {
    RemoveAutostartEntry(Entry());
    EXPECT_FALSE(fs::exists(Entry()));
    WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n");
    RemoveAutostartEntry(Entry());
    EXPECT_FALSE(fs::exists(Entry()));
}

// Changing the Exec line by hand makes the file the user's: it is neither replaced nor removed,
// and each attempt says so.
TEST_F(AutostartTest, HandEditedEntryIsKeptAndReported) {
    WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n");
    EditExec("/usr/bin/zorvelin -n -l --my-own");
    const std::string edited = ReadHostFile(Entry());
    const std::string expected = "The startup entry " + Entry().string() +
                                 " has been changed by hand, so Zorvelin leaves it as it is; "
                                 "remove it to let Zorvelin manage it again.";
    EXPECT_EQ(ErrorOf([&] { WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -w"); }), expected);
    EXPECT_EQ(ErrorOf([&] { RemoveAutostartEntry(Entry()); }), expected);
    EXPECT_EQ(ReadHostFile(Entry()), edited);
    // A user's command that is the one the program would write needs no report.
    EXPECT_EQ(ErrorOf([&] { WriteAutostartEntry(Entry(), "/usr/bin/zorvelin -n -l --my-own"); }),
              "");
}

TEST_F(AutostartTest, EntryTheProgramDidNotWriteIsKept) {
    fs::create_directories(Directory());
    std::ofstream(Entry()) << "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    EXPECT_NE(ErrorOf([&] { WriteAutostartEntry(Entry(), "zorvelin -n"); }), "");
    EXPECT_NE(ErrorOf([&] { RemoveAutostartEntry(Entry()); }), "");
    EXPECT_EQ(ReadHostFile(Entry()), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
}

TEST_F(AutostartTest, EntryBehindALinkIsWrittenWhereTheLinkPoints) {
    fs::create_directories(Directory());
    const fs::path dotfiles = machine.prefix() / "dotfiles";
    fs::create_directories(dotfiles);
    WriteAutostartEntry(dotfiles / "z.desktop", "zorvelin -n");
    MakeSymlink(dotfiles / "z.desktop", Entry());
    WriteAutostartEntry(Entry(), "zorvelin -n -s");
    EXPECT_TRUE(fs::is_symlink(Entry()));
    EXPECT_NE(ReadHostFile(dotfiles / "z.desktop").find("\nExec=zorvelin -n -s\n"),
              std::string::npos);
}

TEST_F(AutostartTest, UnwritableDirectoryIsAnErrorWithThePathAndTheReason) {
    fs::create_directories(Directory());
    chmod(Directory().c_str(), 0555);
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        if (!DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        const std::string message = ErrorOf([&] { WriteAutostartEntry(Entry(), "zorvelin -n"); });
        const std::string expected =
            "Could not write the startup entry " + Entry().string() + ": Permission denied";
        return message == expected ? "" : "got \"" + message + "\"";
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_FALSE(fs::exists(Entry()));
}

// The desktop's own checker accepts the entry, also for a program path full of characters that
// need quoting and escaping.
TEST_F(AutostartTest, EntryPassesDesktopFileValidate) {
    const std::vector<std::string> arguments = {"env", "ZORVELIN_PREFIX=/srv/my machines/win 98",
                                                "/opt/o'dd \"dir\"\\100%/zorvelin", "-n", "-l"};
    const fs::path entry = Directory() / "zorvelin.desktop";
    WriteAutostartEntry(entry, DesktopExec(arguments));
    const std::optional<std::string> report = DesktopFileValidateReport(entry);
    if (!report)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(*report, "");
}

} // namespace
