// The real program on a real X server: started as a user starts it, closed as a user closes it,
// and the logo files and registry hives looked at afterwards.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "XServer.h"
#include "engine/Zorvelin_Main.h"
#include "platform/Paths.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"
#include "tools/LogoBitmap.h"

extern char** environ;

namespace {

using testing_support::ReadHostFile;
constexpr auto Machine = platform::RootKey::HKEY_LOCAL_MACHINE;

enum class CloseBy { CloseBox, Sigterm };

// Waits for a child to end; its wait status, or nothing when it is still running at the deadline
// (it is then killed, so that a window waiting for a user does not hold the test up forever).
std::optional<int> WaitForExit(pid_t pid, std::chrono::seconds timeout) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidFd, POLLIN, 0};
    const bool done = pidFd >= 0 && poll(&ended, 1, static_cast<int>(timeout.count() * 1000)) == 1;
    if (pidFd >= 0)
        close(pidFd);
    if (!done)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return done ? std::optional<int>(status) : std::nullopt;
}

class WindowRunTest : public ::testing::TestWithParam<CloseBy> {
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

    void WriteLogo(std::string_view relative, std::string label) {
        const std::vector<std::uint8_t> bytes = tools::BuildLogoBitmap({std::move(label)});
        std::ofstream(machine.onC(relative), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Starts build/zorvelin as a user would, on the test's X server.
    pid_t Start(std::vector<std::string> arguments) {
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
#ifdef ZORVELIN_LSAN_SUPPRESSIONS
        // Under the sanitizers the program learns which memory a library keeps on purpose.
        setenv("LSAN_OPTIONS", "suppressions=" ZORVELIN_LSAN_SUPPRESSIONS, 1);
#endif
        arguments.insert(arguments.begin(), ZORVELIN_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, ZORVELIN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }

    testing_support::XServer server;
    testing_support::TempMachine machine;
};

TEST_P(WindowRunTest, ClosingTheWindowInstallsAndSaves) {
    const pid_t pid = Start({"-l", "C:\\LOGOS"});
    const unsigned window = server.WaitForWindow("Zorvelin v0.2", std::chrono::seconds(60));
    ASSERT_NE(window, 0u) << "the main window never appeared";
    if (GetParam() == CloseBy::CloseBox)
        server.RequestClose(window);
    else
        kill(pid, SIGTERM);
    const std::optional<int> status = WaitForExit(pid, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    EXPECT_TRUE(ReadHostFile(machine.onC("Logo.sys")) == ReadHostFile(machine.onC("LOGOS/a.bmp")))
        << "the chosen picture was installed";
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), std::string("C:\\LOGOS\r\n"));
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"),
              platform::WindowsPath(ZORVELIN_PROGRAM) + " -n")
        << "the startup entry runs the program that the user ran";
}

INSTANTIATE_TEST_SUITE_P(Closes, WindowRunTest,
                         ::testing::Values(CloseBy::CloseBox, CloseBy::Sigterm),
                         [](const auto& info) {
                             return info.param == CloseBy::CloseBox ? "CloseBox" : "Sigterm";
                         });

} // namespace
