/*
 * Starts the built program as a child process on a temporary machine with drive C and registry
 * hives, then judges it by exit status, error text and the files it leaves. The fixture lays out
 * old logos and samples with recognisable fill bytes, so a test can tell an untouched logo from an
 * installed one by content alone. The parameterised tests reuse that fixture, add awkward names,
 * links and directories, and compare snapshots of the prefix taken around a run. Registry objects
 * in the tests are used before or after a run, so parent and child meet only through the hive
 * files.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/Zorvelin_Main.h"
#include "platform/registry/Registry.h"
#include "support/ChildProcess.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace fs = std::filesystem;
using testing_support::OutputStreams;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::RunResult;

namespace {

// Runs the real program with the given arguments on the fixture's machine.
RunResult RunZorvelin(const std::vector<std::string>& arguments,
                      OutputStreams streams = OutputStreams::ErrorsCaptured) {
    return RunProgram(ZORVELIN_PROGRAM, arguments, streams);
}

// Every entry under a directory with its content (files) or its target (links).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keys are paths relative to the root, so two snapshots of one directory compare directly. A
    // directory that may not be read appears as an entry of its own, but its contents are missing
    // from both snapshots.
    std::map<std::string, std::string> entries;
    std::error_code error;
    // Passing the error code keeps an unreadable entry from throwing. The iterator does not
    // descend into directory links by default, so a link loop cannot keep the walk going.
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().lexically_relative(root).string();
        // Links must be tested first: is_regular_file follows a link and would record the content
        // of its target, hiding a change of the link itself.
        if (it->is_symlink(error))
            entries[name] = "link:" + fs::read_symlink(it->path(), error).string();
        else if (it->is_regular_file(error))
            entries[name] = ReadHostFile(it->path());
        else
            entries[name] = "dir";
    }
    return entries;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own machine and no
// settings from an earlier one.
class SilentRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No run of these tests may open a window on the display of whoever runs them.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        // The three old logos are filled with 'o', which none of the samples uses, so comparing
        // with oldLogo shows whether a slot was replaced.
        machine.makeFile("Logo.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logow.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logos.sys", LogoMinSize, 'o');
        for (char fill : {'a', 'b', 'c'})
            machine.makeFile(std::string("LOGOS/") + fill + ".bmp", LogoMinSize, fill);
        // A file of 100 bytes that matches the bitmap extension but is too small for a logo. If it
        // were picked, its 's' bytes would fail IsSample.
        machine.makeFile("LOGOS/small.bmp", 100, 's');
    }
    std::string Logo(std::string_view relative) const {
        return ReadHostFile(machine.onC(relative));
    }
    // The choice among the samples is random, so a test can only ask that the content is one of
    // the three whole files. A mixed or cut-off copy does not pass.
    static bool IsSample(const std::string& content) {
        return content == std::string(LogoMinSize, 'a') ||
               content == std::string(LogoMinSize, 'b') || content == std::string(LogoMinSize, 'c');
    }

    testing_support::TempMachine machine;
    const std::string oldLogo = std::string(LogoMinSize, 'o');
};

TEST_F(SilentRunTest, InstallsARandomSampleForEveryNamedSlot) {
    // The second directory is written in lower case with a forward slash and must still lead to
    // LOGOS, so this run also covers path matching that ignores case and accepts both separators.
    const RunResult run = RunZorvelin({"-n", "-l", "C:\\LOGOS", "-s", "c:/logos"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(IsSample(Logo("Logo.sys")));
    EXPECT_EQ(Logo("WINDOWS/Logow.sys"), oldLogo) << "slot 1 was not named";
    EXPECT_TRUE(IsSample(Logo("WINDOWS/Logos.sys")));
}

TEST_F(SilentRunTest, AllSlotsWithCandidatesAreInstalledEvenAfterOneWithout) {
    // -a covers all three slots, but only -w and -s bring a directory and nothing is saved for
    // slot 0. That slot keeps its old logo without stopping the later ones or changing the exit
    // status.
    const RunResult run = RunZorvelin({"-a", "-n", "-w", "C:\\LOGOS", "-s", "C:\\LOGOS"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Logo("Logo.sys"), oldLogo);
    EXPECT_TRUE(IsSample(Logo("WINDOWS/Logow.sys")));
    EXPECT_TRUE(IsSample(Logo("WINDOWS/Logos.sys")));
}

TEST_F(SilentRunTest, CommandLineDirectoriesAreNeverSaved) {
    ASSERT_EQ(RunZorvelin({"-n", "-l", "C:\\LOGOS"}).exitStatus, 0);
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    // Both roots are checked, because a save under either one would make the directories of a
    // single run permanent.
    EXPECT_FALSE(registry.KeyExists("\\SOFTWARE\\Taldrin\\Zorvelin"));
    registry.SetRootKey(platform::RootKey::HKEY_CURRENT_USER);
    EXPECT_FALSE(registry.KeyExists("\\SOFTWARE\\Taldrin\\Zorvelin"));
}

TEST_F(SilentRunTest, InstallsFromSavedListsAndLeavesTheHivesAsTheyWere) {
    const auto machineKey = platform::RootKey::HKEY_LOCAL_MACHINE;
    PutString(machineKey, TestSettingsKey, "Logo.sys", "C:\\LOGOS\r\n");
    PutString(machineKey, TestSettingsKey, "Logos.sys", "C:\\NOPE\r\nC:\\LOGOS\r\n");
    // The startup entry names two slots, yet the plain -n run below must install nothing: the
    // switches stored here do not count as switches of that run.
    PutString(machineKey, TestRunKey, "Zorvelin", "Z:\\zorvelin -n -l -s");
    // This run fills in the defaults that the saved key lacks. It has to come before the hive is
    // read for comparison, or those additions would look like a change made by the second run.
    ASSERT_EQ(RunZorvelin({"-n"}).exitStatus, 0);
    EXPECT_EQ(GetString(machineKey, TestSettingsKey, "Logow.sys"), "")
        << "a default the load writes";
    EXPECT_EQ(GetString(machineKey, TestSettingsKey, "Logo.sys"), "C:\\LOGOS\r\n");
    EXPECT_EQ(Logo("Logo.sys"), oldLogo) << "nothing marked";

    const std::string systemHive = ReadHostFile(machine.prefix() / "system.reg");
    // The first run may or may not leave a user hive. Recording which it was lets the test demand
    // that the second run neither creates, removes nor alters it.
    const bool hadUserHive = fs::exists(machine.prefix() / "user.reg");
    const std::string userHive = hadUserHive ? ReadHostFile(machine.prefix() / "user.reg") : "";
    const RunResult run = RunZorvelin({"-n", "-l", "-s"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(IsSample(Logo("Logo.sys")));
    EXPECT_TRUE(IsSample(Logo("WINDOWS/Logos.sys"))) << "a missing directory is skipped";
    EXPECT_EQ(ReadHostFile(machine.prefix() / "system.reg"), systemHive);
    EXPECT_EQ(fs::exists(machine.prefix() / "user.reg"), hadUserHive);
    if (hadUserHive) {
        EXPECT_EQ(ReadHostFile(machine.prefix() / "user.reg"), userHive);
    }
}

// Without -n the window program runs; with no display to show its window on, that is an error
// at start-up like any other.
TEST_F(SilentRunTest, WithoutTheSilentSwitchAndWithoutADisplayTheWindowedRunFails) {
    const RunResult run = RunZorvelin({"-l", "C:\\LOGOS"});
    EXPECT_EQ(run.exitStatus, 1);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the program's prefix.
    EXPECT_EQ(run.errors.rfind("zorvelin: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find("no display"), std::string::npos) << run.errors;
    EXPECT_EQ(Logo("Logo.sys"), oldLogo) << "nothing is installed before a window closes";
}

// The libraries that a run of the program loads, as the dynamic loader reports them.
std::string LoadedLibraries(const std::string& program, const std::vector<std::string>& arguments) {
    // The loader adds a dot and the process id to this name. With test process 120 and child 121
    // the report is zorvelin-ld-120.121; matching the dot as well keeps out the files of a test
    // process 1200.
    const fs::path report = fs::temp_directory_path() / ("zorvelin-ld-" + std::to_string(getpid()));
    // The variables are set in the test process for the child to inherit and removed straight
    // after the run, so that later children write no reports.
    setenv("LD_DEBUG", "files", 1);
    setenv("LD_DEBUG_OUTPUT", report.c_str(), 1);
    // The result of the run is dropped here, so a caller that needs the run to have succeeded must
    // check its effects itself.
    RunProgram(program, arguments);
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    std::string libraries;
    for (const auto& entry : fs::directory_iterator(report.parent_path())) {
        if (entry.path().string().starts_with(report.string() + ".")) {
            libraries += ReadHostFile(entry.path());
            fs::remove(entry.path());
        }
    }
    return libraries;
}

// The silent run runs at every system start and must not pay for the window toolkit; the window
// program, which does, shows that the loader's report would name Qt.
TEST_F(SilentRunTest, ASilentRunLoadsNoQtLibrary) {
    const std::string silent = LoadedLibraries(ZORVELIN_PROGRAM, {"-n", "-l", "C:\\LOGOS"});
    // An empty report would also contain no Qt name, so this check has to hold before the next one
    // means anything.
    EXPECT_NE(silent.find("libc.so"), std::string::npos) << "the loader reported nothing";
    EXPECT_EQ(silent.find("libQt"), std::string::npos) << silent;
    EXPECT_TRUE(IsSample(Logo("Logo.sys"))) << "the run did its work";

    const std::string windowed = LoadedLibraries(ZORVELIN_WINDOW_PROGRAM, {"-n"});
    EXPECT_NE(windowed.find("libQt6Widgets"), std::string::npos);
}

TEST_F(SilentRunTest, WithoutItsWindowProgramTheProgramSaysSo) {
    // Only the program itself is copied, into a directory of its own, so no window program lies
    // beside it.
    const fs::path alone = machine.makeDir("ALONE") / "zorvelin";
    fs::copy_file(ZORVELIN_PROGRAM, alone);
    const RunResult run = RunProgram(alone.string(), {"-l"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors.rfind("zorvelin: the window program is missing", 0), 0u) << run.errors;
    EXPECT_EQ(RunProgram(alone.string(), {"-n"}).exitStatus, 0) << "the silent run needs none";
}

// Without /proc (a mount namespace of its own with an empty /proc) the program cannot learn its
// own file: it refuses to start a window and never runs a window program from the current
// directory.
TEST_F(SilentRunTest, WithoutItsOwnFileTheProgramRunsNoWindowProgram) {
    // Tries the namespaces with a harmless command first, so a machine that forbids them skips the
    // test instead of failing it. -r maps the user to root inside the namespace, which the mount
    // needs, and -m keeps that mount from the rest of the system.
    if (RunProgram("/usr/bin/unshare", {"-r", "-m", "true"}).exitStatus != 0)
        GTEST_SKIP() << "this machine gives no mount namespace to an unprivileged process";
    const fs::path directory = machine.makeDir("CWD");
    const fs::path started = directory / "started";
    // A decoy in the current directory: if it is ever run, it creates the marker file that the
    // last check looks for. The temporary stream closes at the end of this statement, so the
    // script is complete before it is made executable.
    std::ofstream(directory / "zorvelin-window")
        << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    fs::permissions(directory / "zorvelin-window", fs::perms::owner_all);
    // A leak checker of a sanitized build reads /proc at exit, which this run hides.
    const std::string script = "mount -t tmpfs none /proc && cd '" + directory.string() +
                               "' && export ASAN_OPTIONS=detect_leaks=0 && exec '" +
                               ZORVELIN_PROGRAM + "' -l";
    // The shell ends in exec, so the exit status and error text are those of the program and not
    // of a shell around it.
    const RunResult run = RunProgram("/usr/bin/unshare", {"-r", "-m", "sh", "-c", script});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("zorvelin: this program's own file cannot be read"),
              std::string::npos)
        << run.errors;
    EXPECT_FALSE(fs::exists(started));
}

// After an installation to any prefix the program finds its window program, which then reports
// that there is no display: only the window program says that.
TEST_F(SilentRunTest, AnInstalledProgramFindsItsWindowProgram) {
    const fs::path prefix = machine.makeDir("INSTALL");
    ASSERT_EQ(RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIRECTORY, "--prefix", prefix.string()},
                         testing_support::OutputStreams::AllCaptured)
                  .exitStatus,
              0);
    const RunResult run = RunProgram((prefix / "bin" / "zorvelin").string(), {"-l"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("no display"), std::string::npos) << run.errors;
}

TEST_F(SilentRunTest, AnErrorAtStartUpIsReportedWithStatus1) {
    // A directory stands where the hive file belongs, so the settings cannot be read. The old logo
    // must survive although the command line offers valid samples: the error comes before any
    // installation.
    fs::create_directory(machine.prefix() / "system.reg");
    const RunResult run = RunZorvelin({"-n", "-l", "C:\\LOGOS"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors.rfind("zorvelin: ", 0), 0u) << run.errors;
    EXPECT_EQ(Logo("Logo.sys"), oldLogo);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits;
// GoogleTest rejects spaces and punctuation there.
struct HostileCase {
    const char* name;
    std::vector<std::string> arguments;
};

class HostileInputTest : public SilentRunTest, public ::testing::WithParamInterface<HostileCase> {
  protected:
    void SetUp() override {
        SilentRunTest::SetUp();
        machine.makeSized("ODD/\x01\x7f\xff name\n.bmp", LogoMinSize);
        machine.makeSized("ODD/back\\slash.bmp", LogoMinSize);
        machine.makeDir("LOOPS");
        fs::create_directory_symlink("LOOPS", machine.onC("LOOPS/self.bmp"));
        // A relative link target is resolved from the link's own directory, so this link names
        // itself and following it ends in an error. The LOOP link below does the same for a
        // directory given on the command line.
        fs::create_symlink("a.bmp", machine.onC("LOOPS/a.bmp"));
        fs::create_directory_symlink("LOOP", machine.onC("LOOP"));
        machine.makeDir("LOCKED/inner");
        machine.makeSized("LOCKED/x.bmp", LogoMinSize);
        // The permissions go last, since an ordinary user could no longer create the entries
        // inside once they are gone.
        fs::permissions(machine.onC("LOCKED"), fs::perms::none);
        // The first run writes the default settings; later runs must change nothing else.
        ASSERT_EQ(RunZorvelin({"-n"}).exitStatus, 0);
    }
};

TEST_P(HostileInputTest, EndsNormallyAndWritesNothingButLogoFiles) {
    std::map<std::string, std::string> before = Snapshot(machine.prefix());
    const RunResult run = RunZorvelin(GetParam().arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    std::map<std::string, std::string> after = Snapshot(machine.prefix());
    // Besides the logo files, the first replacement of a logo keeps its old content under
    // originals/ in the prefix.
    for (const std::string logo : {"Logo.sys", "WINDOWS/Logow.sys", "WINDOWS/Logos.sys"}) {
        // The part between originals/ and /files/ is not fixed, so the kept copy is found by both
        // ends of its path, as in originals/.../files/WINDOWS/Logow.sys.
        const auto kept = std::find_if(after.begin(), after.end(), [&](const auto& entry) {
            return entry.first.starts_with("originals/") && entry.first.ends_with("/files/" + logo);
        });
        // Finding no kept copy is no failure, because many of the cases offer nothing to install
        // and then no logo is replaced.
        if (kept != after.end()) {
            EXPECT_EQ(kept->second, before["drive_c/" + logo]) << kept->first;
        }
        // Erased only after the comparison above, which needs the old content. Looking it up later
        // would insert an empty string and compare against that.
        before.erase("drive_c/" + logo);
        after.erase("drive_c/" + logo);
    }
    // Only new entries under originals are dropped. One that was there before the run stays in the
    // comparison, so changing or losing it still fails the test.
    std::erase_if(after, [&](const auto& entry) {
        return entry.first.starts_with("originals") && !before.contains(entry.first);
    });
    EXPECT_TRUE(before == after) << "something besides a logo file changed";
}

// Each case must end with status 0, even when its paths lead nowhere. The argument of 100,000
// characters stays below the 128 KiB that Linux allows for a single argument with 4 KiB pages, so
// it does reach the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInputTest,
    ::testing::Values(
        HostileCase{"EmptyArguments", {"", "-n", "", "-a", ""}},
        HostileCase{"VeryLongArguments",
                    {"-n", "-a", std::string(100'000, 'x'), "C:\\" + std::string(4000, 'd')}},
        HostileCase{"NotUtf8", {"-n", "-a", "C:\\\xff\xfe\xc3\x28", "\x80"}},
        HostileCase{"MissingDrives", {"-n", "-a", "Q:\\LOGOS", "R:", "\\\\server\\share\\x"}},
        HostileCase{"OddNames", {"-n", "-a", "C:\\ODD"}},
        HostileCase{"SymlinkLoops", {"-n", "-a", "C:\\LOOPS", "C:\\LOOP", "C:\\LOOPS\\self.bmp"}},
        HostileCase{"UnreadableDirectory", {"-n", "-a", "C:\\LOCKED"}},
        HostileCase{"EscapesAboveTheDriveRoot", {"-n", "-a", "C:\\..\\..\\..\\..\\..\\..\\tmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SilentRunTest, LogoTargetThatIsADirectoryIsLeftAlone) {
    // The file has to go first, because the next line needs a directory of the same name to put
    // keep.txt in.
    fs::remove(machine.onC("WINDOWS/Logow.sys"));
    machine.makeFile("WINDOWS/Logow.sys/keep.txt", 4, 'k');
    const RunResult run = RunZorvelin({"-n", "-w", "C:\\LOGOS"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadHostFile(machine.onC("WINDOWS/Logow.sys/keep.txt")), "kkkk");
}

TEST_F(SilentRunTest, HugeDirectoryAndAMaskOfCommasAreScannedToTheEnd) {
    const fs::path huge = machine.makeDir("HUGE");
    for (int i = 0; i < 100'000; ++i) {
        // Every tenth file gets the bitmap extension, which gives 10,000 empty .bmp files among
        // 90,000 .txt files. The empty ones match by name and must be turned down by size.
        const std::string name =
            (huge / ("f" + std::to_string(i) + (i % 10 ? ".txt" : ".bmp"))).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    machine.makeSized("HUGE/zz.bmp", LogoMinSize);
    EXPECT_EQ(RunZorvelin({"-n", "-l", "C:\\HUGE"}).exitStatus, 0);
    EXPECT_EQ(Logo("Logo.sys"), std::string(LogoMinSize, '\0')) << "the one valid file";

    {
        // The block ends the registry object before the program starts, as the run has to find
        // this mask in the hive file.
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Taldrin\\Zorvelin", true));
        registry.WriteString("Logo File Mask", std::string(255, ','));
    }
    const RunResult run = RunZorvelin({"-n", "-l", "C:\\LOGOS"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    // The zero bytes are still those of the first run. Had the mask of commas matched anything,
    // the logo would now hold one of the letter samples from LOGOS.
    EXPECT_EQ(Logo("Logo.sys"), std::string(LogoMinSize, '\0')) << "no mask, no candidates";
}

// A program started with its output closed must not write its error message into whatever file
// took the place of standard error, such as a registry hive it has just written.
TEST_F(SilentRunTest, WithItsOutputClosedTheErrorGoesNowhere) {
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        registry.OpenKey(TestSettingsKey, true);
        registry.WriteString("Logo File Mask", "*.bmp");
    }
    const fs::path hive = machine.prefix() / "system.reg";
    // Logos.sys as a number: the load writes the missing Logo.sys and Logow.sys, then fails.
    std::string text = ReadHostFile(hive);
    // The hive is text, and an added line belongs to the section that ends the file. That is the
    // settings key, the one key this test has written values to.
    text += "\"Logos.sys\"=dword:00000001\r\n";
    std::ofstream(hive, std::ios::binary) << text;

    const RunResult run = RunZorvelin({"-n"}, OutputStreams::Closed);

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(ReadHostFile(hive).find("zorvelin:"), std::string::npos);
    // Shows that the run got as far as writing the hive before it failed, which is when a stray
    // message could have landed there.
    EXPECT_EQ(GetString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logow.sys"), "");
}

// A Linux name that no Windows name could be is no candidate: "..\IO.SYS" in C:\PICS would
// otherwise stand for C:\IO.SYS.
TEST_F(SilentRunTest, NamesNoWindowsMachineCouldHoldAreNeverInstalled) {
    machine.makeFile("IO.SYS", LogoMinSize, 'i');
    // On Linux the backslash is an ordinary character, so this is one file inside PICS whose whole
    // name is "..\IO.SYS". Its fill differs from that of IO.SYS and from the old logo, so
    // installing either file would show.
    machine.makeFile("PICS/..\\IO.SYS", LogoMinSize, 'h');

    const RunResult run = RunZorvelin({"-n", "-l", "C:\\PICS"});

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Logo("Logo.sys"), oldLogo);
}

} // namespace
