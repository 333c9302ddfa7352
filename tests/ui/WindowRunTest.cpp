// The real program on a real X server: started as a user starts it, closed as a user closes it,
// and the logo files and registry hives looked at afterwards.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "XServer.h"
#include "engine/Autostart.h"
#include "engine/Zorvelin_Main.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "support/ChildProcess.h"
#include "support/DiskTestSupport.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"
#include "tools/LogoBitmap.h"

namespace {

using testing_support::ReadHostFile;
constexpr auto Machine = platform::RootKey::HKEY_LOCAL_MACHINE;

enum class CloseBy { CloseBox, Sigterm };

// Waits for a child to end; its wait status, or nothing when it is still running at the deadline
// (it is then killed, so that a window waiting for a user does not hold the test up forever).
std::optional<int> WaitForExit(testing_support::ChildProcess& child, std::chrono::seconds timeout) {
    const std::optional<int> status = child.WaitFor(timeout);
    if (!status)
        child.Signal(SIGKILL);
    return status;
}

// The program's machine and X server, and the steps of a user.
class WindowRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.running())
            FAIL() << "Xvfb could not be started (package xvfb)";
        machine.makeDir("LOGOS");
        WriteLogo("Logo.sys", "OLD");
        WriteLogo("LOGOS/a.bmp", "NEW");
        // An existing startup entry is written anew at every save, naming the program run.
        PutString(Machine, TestRunKey, "Zorvelin", "old -n");
    }

    // Waits for a window of the program and gives it the keyboard focus.
    unsigned FocusWindow(const std::string& title) {
        const unsigned window = server.WaitForWindow(title, std::chrono::seconds(60));
        if (window != 0)
            server.Focus(window);
        return window;
    }
    // Ends the program as a user does, with the main window's close box; its exit status.
    void CloseAndExpectSuccess(testing_support::ChildProcess& child, unsigned window) {
        server.RequestClose(window);
        const std::optional<int> status = WaitForExit(child, std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    void WriteLogo(std::string_view relative, std::string label) {
        const std::vector<std::uint8_t> bytes = tools::BuildLogoBitmap({std::move(label)});
        std::ofstream(machine.onC(relative), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Starts build/zorvelin as a user would, on the test's X server, in the host directory given
    // (the program's current directory) or the test's own.
    std::unique_ptr<testing_support::ChildProcess>
    Start(std::vector<std::string> arguments, const std::filesystem::path& directory = {}) {
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
#ifdef ZORVELIN_LSAN_SUPPRESSIONS
        // Under the sanitizers the program learns which memory a library keeps on purpose.
        setenv("LSAN_OPTIONS", "suppressions=" ZORVELIN_LSAN_SUPPRESSIONS, 1);
#endif
        arguments.insert(arguments.begin(), ZORVELIN_PROGRAM);
        testing_support::ChildSetup setup(testing_support::OutputStreams::ErrorsCaptured);
        setup.workingDirectory = directory;
        auto child = std::make_unique<testing_support::ChildProcess>(arguments, setup);
        EXPECT_TRUE(child->started());
        return child;
    }

    testing_support::XServer server;
    testing_support::TempMachine machine;
};

class WindowRunTest : public WindowRun, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(WindowRunTest, ClosingTheWindowInstallsAndSaves) {
    const auto child = Start({"-l", "C:\\LOGOS"});
    const unsigned window = server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60));
    ASSERT_NE(window, 0u) << "the main window never appeared";
    if (GetParam() == CloseBy::CloseBox)
        server.RequestClose(window);
    else
        child->Signal(SIGTERM);
    const std::optional<int> status = WaitForExit(*child, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    EXPECT_TRUE(ReadHostFile(machine.onC("Logo.sys")) == ReadHostFile(machine.onC("LOGOS/a.bmp")))
        << "the chosen picture was installed";
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"),
              platform::WindowsPath(ZORVELIN_PROGRAM) + " -n")
        << "the startup entry runs the program that the user ran";
    const std::string entry = ReadHostFile(AutostartEntryFile(platform::MachinePrefix()));
    EXPECT_NE(entry.find("\nExec=env ZORVELIN_PREFIX=" + machine.prefix().string() + " " +
                         std::filesystem::canonical(ZORVELIN_PROGRAM).string() + " -n\n"),
              std::string::npos)
        << "the host's autostart entry runs the same program:\n"
        << entry;
}

// A box shown while the window opens runs an event loop of its own; a termination signal that
// arrives then ends the program all the same, after it has saved.
TEST_F(WindowRunTest, ATerminationSignalDuringAStartUpErrorEndsTheProgram) {
    machine.makeFile("BAD/x.bmp", 129078);
    const auto child = Start({"-l", "C:\\BAD"});
    ASSERT_NE(server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60)), 0u)
        << "the error box never appeared";
    child->Signal(SIGTERM);
    const std::optional<int> status = WaitForExit(*child, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\BAD\r\n"));
}

// A host entry changed by hand makes every save of the window report it in a box, after the hives
// are saved: the box that a log-out would otherwise wait on.
class TerminationTest : public WindowRun {
  protected:
    void SetUp() override {
        WindowRun::SetUp();
        entryFile = AutostartEntryFile(platform::MachinePrefix());
        std::filesystem::create_directories(entryFile.parent_path());
        std::ofstream(entryFile) << HandEdited;
    }

    // Expects the program to end at once with status 0, having saved what it could.
    void ExpectEndedAndSaved(testing_support::ChildProcess& child) {
        const std::optional<int> status = WaitForExit(child, std::chrono::seconds(30));
        ASSERT_TRUE(status) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
        EXPECT_EQ(ReadHostFile(entryFile), HandEdited);
    }

    static constexpr const char* HandEdited = "[Desktop Entry]\nType=Application\nExec=mine\n";
    std::filesystem::path entryFile;
};

class TerminationSignalTest : public TerminationTest, public ::testing::WithParamInterface<int> {};

// Closing meets the hand-edited entry and its notice comes up: a termination signal ends the
// program.
TEST_P(TerminationSignalTest, ASignalWhileTheCloseShowsABoxEndsTheProgram) {
    const auto child = Start({"-l", "C:\\LOGOS"});
    const unsigned window = server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60));
    ASSERT_NE(window, 0u) << "the main window never appeared";
    server.RequestClose(window);
    ASSERT_NE(server.WaitForWindow("Information", std::chrono::seconds(60)), 0u)
        << "the notice of the hand-edited entry never appeared";
    child->Signal(GetParam());
    ExpectEndedAndSaved(*child);
}

// The signal itself closes the window and the close meets the entry: no box waits.
TEST_P(TerminationSignalTest, ASignalWhoseCloseMeetsAnErrorEndsTheProgram) {
    const auto child = Start({"-l", "C:\\LOGOS"});
    ASSERT_NE(server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60)), 0u)
        << "the main window never appeared";
    child->Signal(GetParam());
    ExpectEndedAndSaved(*child);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The signals a process catches or ignores, from /proc: the hexadecimal mask of a "Sig..." line.
std::uint64_t SignalMask(pid_t pid, const std::string& line) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string text; std::getline(status, text);) {
        if (text.starts_with(line + ":"))
            return std::stoull(text.substr(line.size() + 1), nullptr, 16);
    }
    return 0;
}

bool InMask(std::uint64_t mask, int signal) {
    return (mask >> (signal - 1)) & 1;
}

// Started under nohup, the program keeps SIGHUP ignored; it still ends on SIGTERM.
TEST_F(TerminationTest, ASignalIgnoredAtStartStaysIgnored) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous);
    const auto child = Start({"-l", "C:\\LOGOS"});
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_NE(server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60)), 0u)
        << "the main window never appeared";
    EXPECT_TRUE(InMask(SignalMask(child->pid(), "SigIgn"), SIGHUP));
    EXPECT_FALSE(InMask(SignalMask(child->pid(), "SigCgt"), SIGHUP));
    EXPECT_TRUE(InMask(SignalMask(child->pid(), "SigCgt"), SIGTERM));
    EXPECT_TRUE(InMask(SignalMask(child->pid(), "SigCgt"), SIGINT));
    child->Signal(SIGHUP);
    child->Signal(SIGTERM);
    ExpectEndedAndSaved(*child);
}

// The displays of a session, each unset where it is null.
struct UnreachableDisplay {
    const char* name;
    const char* display;
    const char* wayland;
    const char* platform;
    std::string message;
};

void PrintTo(const UnreachableDisplay& row, std::ostream* out) {
    *out << row.name;
}

void SetOrUnset(const char* variable, const char* value) {
    if (value)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

class UnreachableDisplayTest : public ::testing::TestWithParam<UnreachableDisplay> {};

// Where Qt would abort the process, the program says in one line what it cannot reach or what is
// missing, and ends with status 1.
TEST_P(UnreachableDisplayTest, IsNamedAndEndsTheProgramWithStatus1) {
    if (std::filesystem::exists("/tmp/.X11-unix/X77"))
        GTEST_SKIP() << "an X server answers on display :77 here";
    const testing_support::TempMachine machine;
    SetOrUnset("DISPLAY", GetParam().display);
    SetOrUnset("WAYLAND_DISPLAY", GetParam().wayland);
    SetOrUnset("QT_QPA_PLATFORM", GetParam().platform);
    testing_support::ChildProcess child({ZORVELIN_PROGRAM});
    ASSERT_TRUE(child.started());
    const std::optional<int> status = WaitForExit(child, std::chrono::seconds(60));
    const std::string message = child.Errors();
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(message, "zorvelin: " + GetParam().message + "\n");
}

constexpr const char* NoCompositor = "/nonexistent/zorvelin-wayland";

INSTANTIATE_TEST_SUITE_P(
    Displays, UnreachableDisplayTest,
    ::testing::Values(
        UnreachableDisplay{"NoXServer", ":77", nullptr, nullptr, "cannot reach the display :77"},
        UnreachableDisplay{"NoSuchPlatform", ":77", nullptr, "bogus",
                           "cannot reach a display: Qt has no platform \"bogus\" "
                           "(QT_QPA_PLATFORM)"},
        UnreachableDisplay{"NoCompositor", nullptr, NoCompositor, nullptr,
                           std::string("cannot reach the Wayland display ") + NoCompositor},
        UnreachableDisplay{"NeitherXServerNorCompositor", ":77", NoCompositor, nullptr,
                           std::string("cannot reach the display :77 nor the Wayland display ") +
                               NoCompositor},
        UnreachableDisplay{"NoDisplayAtAll", nullptr, nullptr, nullptr,
                           "there is no display to open the window on (neither DISPLAY nor "
                           "WAYLAND_DISPLAY is set); run with -n for the silent run"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keysyms and the Alt modifier of the keys the user presses.
constexpr unsigned KeyReturn = 0xff0d;
constexpr unsigned KeyEscape = 0xff1b;
constexpr unsigned KeyTab = 0xff09;
constexpr unsigned KeySpace = 0x20;
constexpr unsigned Alt = XCB_MOD_MASK_1;

TEST_F(WindowRunTest, DirectoryAddedAndOptionChangedInTheDialogsAreSaved) {
    machine.makeFile("WINDOWS/Logow.sys", 10);
    const std::filesystem::path autostartEntry = AutostartEntryFile(platform::MachinePrefix());
    WriteAutostartEntry(autostartEntry, "zorvelin -n");
    const auto child = Start({}, machine.onC("LOGOS"));
    const unsigned main = FocusWindow("Zorvelin v0.2");
    ASSERT_NE(main, 0u) << "the main window never appeared";

    // Add... (two tabs on from the tabs) opens the directory dialog in the current directory;
    // Enter adds it, Escape closes it.
    server.PressKey(main, KeyTab);
    server.PressKey(main, KeyTab);
    server.PressKey(main, KeySpace);
    const unsigned directories = FocusWindow("Choose Logo Directories");
    ASSERT_NE(directories, 0u) << "the logo directory dialog never appeared";
    server.PressKey(directories, KeyReturn);
    server.PressKey(directories, KeyEscape);
    ASSERT_TRUE(server.WaitForUnmap(directories, std::chrono::seconds(60)));

    // Options... : untick "Run Zorvelin at Startup" (the startup entry exists; five tabs on from
    // the filter) and confirm with Enter.
    server.Focus(main);
    server.PressKey(main, 'o', Alt);
    const unsigned options = FocusWindow("Options");
    ASSERT_NE(options, 0u) << "the options dialog never appeared";
    for (int i = 0; i < 5; ++i)
        server.PressKey(options, KeyTab);
    server.PressKey(options, KeySpace);
    server.PressKey(options, KeyReturn);
    ASSERT_TRUE(server.WaitForUnmap(options, std::chrono::seconds(60)));

    CloseAndExpectSuccess(*child, main);
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt)
        << "the unticked startup box removed the startup entry";
    EXPECT_FALSE(std::filesystem::exists(autostartEntry))
        << "and the host's autostart entry with it";
}

// The window manager learns from the window's hints which buttons its title bar carries
// (_MOTIF_WM_HINTS: flags, functions, decorations) and above which window a dialog stays.
TEST_F(WindowRunTest, DialogsCarryACloseBoxOnlyAndStandAboveTheirOpener) {
    constexpr std::uint32_t FunctionMinimize = 8, FunctionMaximize = 16, FunctionClose = 32;
    constexpr std::uint32_t DecorationMinimize = 32, DecorationMaximize = 64;
    const auto buttons = [&](unsigned window) {
        const std::vector<std::uint32_t> hints = server.Property(window, "_MOTIF_WM_HINTS");
        EXPECT_GE(hints.size(), 3u);
        return hints.size() >= 3 ? std::pair{hints[1], hints[2]} : std::pair{0u, 0u};
    };
    const auto child = Start({});
    const unsigned main = FocusWindow("Zorvelin v0.2");
    ASSERT_NE(main, 0u) << "the main window never appeared";
    const auto [mainFunctions, mainDecorations] = buttons(main);
    EXPECT_TRUE(mainFunctions & FunctionMinimize);
    EXPECT_FALSE(mainFunctions & FunctionMaximize);
    EXPECT_FALSE(mainDecorations & DecorationMaximize);

    server.PressKey(main, 'o', Alt);
    const unsigned options = FocusWindow("Options");
    ASSERT_NE(options, 0u) << "the options dialog never appeared";
    const auto [functions, decorations] = buttons(options);
    EXPECT_TRUE(functions & FunctionClose);
    EXPECT_FALSE(functions & (FunctionMinimize | FunctionMaximize));
    EXPECT_FALSE(decorations & (DecorationMinimize | DecorationMaximize));
    EXPECT_EQ(server.Property(options, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{main});

    // The chooser stands above the Options dialog that opened it: one Tab from the filter list,
    // where the focus starts, reaches a "..." button.
    server.PressKey(options, KeyTab);
    server.PressKey(options, KeySpace);
    const unsigned chooser = FocusWindow("Choose a Directory");
    ASSERT_NE(chooser, 0u) << "the directory chooser never appeared";
    EXPECT_EQ(server.Property(chooser, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{options});
    server.PressKey(chooser, KeyEscape);
    ASSERT_TRUE(server.WaitForUnmap(chooser, std::chrono::seconds(60)));
    server.Focus(options);
    server.PressKey(options, KeyEscape);
    ASSERT_TRUE(server.WaitForUnmap(options, std::chrono::seconds(60)));
    CloseAndExpectSuccess(*child, main);
}

// Drive C: is a disk image that a virtual machine holds: the window says so when it opens, and its
// close box names the logo it could not install and still ends the program, which has saved its
// settings. Enter answers the first box, Escape the second.
TEST_F(WindowRunTest, AHeldImageIsToldOfAndTheCloseBoxStillEndsTheProgram) {
    for (const char* tool : {"mkfs.fat", "sfdisk", "mcopy", "mmd"}) {
        if (!disk_test::HaveTool(tool))
            GTEST_SKIP() << "needs mtools, dosfstools and fdisk";
    }
    const std::filesystem::path file = machine.prefix() / "win98.img";
    const disk_test::FatImage image =
        disk_test::MakeFatImage(file, 32, disk_test::Layout::Partitioned);
    const std::string onImage = disk_test::MtoolsImage(image.file, image.offset);
    disk_test::MustRun(image.Mtools("mmd", "LOGOS"));
    disk_test::MustRun({"mcopy", "-i", onImage, machine.onC("Logo.sys").string(), "::/LOGO.SYS"});
    disk_test::MustRun(
        {"mcopy", "-i", onImage, machine.onC("LOGOS/a.bmp").string(), "::/LOGOS/a.bmp"});
    const std::filesystem::path drive = machine.prefix() / "dosdevices" / "c:";
    std::filesystem::remove(drive);
    std::filesystem::create_symlink(file, drive);
    std::optional<disk_test::QemuStyleLock> lock(std::in_place, file);
    ASSERT_TRUE(lock->held());

    const auto child = Start({"-l", "C:\\LOGOS"});
    const unsigned main = server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60));
    ASSERT_NE(main, 0u) << "the main window never appeared";
    const unsigned notice = FocusWindow("Warning");
    ASSERT_NE(notice, 0u) << "the drive that refuses writes was never told of";
    server.PressKey(notice, KeyReturn);
    ASSERT_TRUE(server.WaitForUnmap(notice, std::chrono::seconds(60)));

    server.RequestClose(main);
    const unsigned notInstalled = FocusWindow("Warning");
    ASSERT_NE(notInstalled, 0u) << "the logo that was not installed was never named";
    server.PressKey(notInstalled, KeyEscape);
    const std::optional<int> status = WaitForExit(*child, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    lock.reset();
    const std::filesystem::path copy = machine.prefix() / "read-back";
    disk_test::MustRun({"mcopy", "-n", "-i", onImage, "::/LOGO.SYS", copy.string()});
    EXPECT_TRUE(ReadHostFile(copy) == ReadHostFile(machine.onC("Logo.sys")))
        << "the held image was written";
}

// On a screen that Qt scales by 2, a click where the X server shows a button presses it: the
// Options... button, at 176, 136 and 75 x 25 in the form, is at twice that on the screen.
TEST_F(WindowRunTest, AtScale2AClickOnTheScreenPressesTheButtonDrawnThere) {
    setenv("QT_SCALE_FACTOR", "2", 1);
    const auto child = Start({});
    unsetenv("QT_SCALE_FACTOR");
    const unsigned main = FocusWindow("Zorvelin v0.2");
    ASSERT_NE(main, 0u) << "the main window never appeared";
    server.Click(main, 2 * (176 + 37), 2 * (136 + 12));
    const unsigned options = FocusWindow("Options");
    ASSERT_NE(options, 0u) << "the click did not press Options...";
    server.PressKey(options, KeyEscape);
    ASSERT_TRUE(server.WaitForUnmap(options, std::chrono::seconds(60)));
    CloseAndExpectSuccess(*child, main);
}

INSTANTIATE_TEST_SUITE_P(Closes, WindowRunTest,
                         ::testing::Values(CloseBy::CloseBox, CloseBy::Sigterm),
                         [](const auto& info) {
                             return info.param == CloseBy::CloseBox ? "CloseBox" : "Sigterm";
                         });

} // namespace
