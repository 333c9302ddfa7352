// The real program in a Wayland session: on a compositor of its own (Weston, headless) without an
// X server, and with both, as a desktop with XWayland has them.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "XServer.h"
#include "support/ChildProcess.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::OutputStreams;

constexpr const char* Socket = "zorvelin-test";

// A Weston compositor without a screen, in a runtime directory of its own, that logs the requests
// of its clients.
class Compositor {
  public:
    explicit Compositor(int scale)
        : runtime_(fs::temp_directory_path() / "zorvelin-wayland-XXXXXX") {
        std::string name = runtime_.string();
        if (!mkdtemp(name.data()))
            return;
        runtime_ = name;
        log_ = runtime_ / "weston.log";
        weston_.emplace(std::vector<std::string>{"weston", "--backend=headless-backend.so",
                                                 std::string("--socket=") + Socket, "--no-config",
                                                 "--idle-time=0",
                                                 "--scale=" + std::to_string(scale),
                                                 "--log=" + log_.string(), "--logger-scopes=proto"},
                        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string()},
                        OutputStreams::AllCaptured);
        ready_ = weston_->WaitUntil([&] { return fs::exists(runtime_ / Socket); }, 60s);
    }
    ~Compositor() {
        weston_.reset();
        if (ready_)
            fs::remove_all(runtime_);
    }

    bool ready() const { return ready_; }
    std::string RuntimeDirectory() const { return runtime_.string(); }
    std::string Log() const {
        return fs::exists(log_) ? testing_support::ReadHostFile(log_) : std::string();
    }
    // Waits until a client has asked for a window with this title and acknowledged its first
    // configuration, which it then draws into.
    bool WaitForWindow(const std::string& title) {
        return WaitForRequest(".set_title(\"" + title + "\")") && WaitForRequest(".ack_configure(");
    }
    // Waits until a client's request holds the text.
    bool WaitForRequest(const std::string& text) {
        return weston_->WaitUntil([&] { return Log().find(text) != std::string::npos; }, 60s);
    }

  private:
    fs::path runtime_;
    fs::path log_;
    std::optional<ChildProcess> weston_;
    bool ready_ = false;
};

bool WestonInstalled() {
    const char* path = std::getenv("PATH");
    return !testing_support::FindOnPath("weston", path ? path : "").empty();
}

// The environment of the program beside the test's own: the runtime directory of the compositor
// and the displays given.
std::vector<std::string> Session(const Compositor& compositor, std::vector<std::string> more) {
    more.push_back("XDG_RUNTIME_DIR=" + compositor.RuntimeDirectory());
    more.push_back(std::string("WAYLAND_DISPLAY=") + Socket);
#ifdef ZORVELIN_LSAN_SUPPRESSIONS
    // Under the sanitizers the program learns which memory a library keeps on purpose.
    more.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" ZORVELIN_LSAN_SUPPRESSIONS);
#endif
    return more;
}

// Ends the program as the desktop does when the session ends; what it wrote.
std::string EndAndExpectSuccess(ChildProcess& program) {
    program.Signal(SIGTERM);
    const testing_support::RunResult result = program.Finish(60s);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    return result.errors;
}

class WaylandRunTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!WestonInstalled())
            GTEST_SKIP() << "weston is not installed (package weston)";
        machine.emplace();
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("QT_SCALE_FACTOR");
        unsetenv("XDG_SESSION_TYPE");
        unsetenv("XDG_CURRENT_DESKTOP");
    }

    std::optional<testing_support::TempMachine> machine;
};

// Without an X server the window opens on the compositor, at the output's scale, and nothing is
// said.
TEST_P(WaylandRunTest, WithoutXTheWindowOpensOnTheCompositor) {
    Compositor compositor(GetParam());
    ASSERT_TRUE(compositor.ready()) << "weston did not start";
    unsetenv("DISPLAY");
    std::vector<std::string> environment;
#ifdef ZORVELIN_LSAN_SUPPRESSIONS
    // Qt's Wayland platform keeps memory to the end, some of it in its plugin, which is unloaded
    // before the leak check could name it; the program's own leaks are looked for on X.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    ChildProcess program({ZORVELIN_PROGRAM}, Session(compositor, environment));
    ASSERT_TRUE(compositor.WaitForWindow("Zorvelin v0.2")) << "the main window never appeared:\n"
                                                           << program.Errors();
    // The size that the form gives, in the compositor's logical pixels at every scale.
    EXPECT_NE(compositor.Log().find(".set_min_size(257, 441)"), std::string::npos);
    if (GetParam() > 1) {
        EXPECT_TRUE(
            compositor.WaitForRequest(".set_buffer_scale(" + std::to_string(GetParam()) + ")"))
            << "the window is drawn at the output's scale";
    }
    EXPECT_EQ(EndAndExpectSuccess(program), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, WaylandRunTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

// With both, as XWayland gives them, the window opens on the X server, where the window manager
// draws its title bar and places it, and the program says nothing.
TEST(WaylandAndXRunTest, WithBothTheWindowOpensOnXSilently) {
    if (!WestonInstalled())
        GTEST_SKIP() << "weston is not installed (package weston)";
    testing_support::TempMachine machine;
    Compositor compositor(1);
    ASSERT_TRUE(compositor.ready()) << "weston did not start";
    testing_support::XServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started (package xvfb)";
    unsetenv("QT_QPA_PLATFORM");
    ChildProcess program({ZORVELIN_PROGRAM}, Session(compositor, {"DISPLAY=" + server.display(),
                                                                  "XDG_SESSION_TYPE=wayland"}));
    ASSERT_NE(server.WaitForWindow("Zorvelin v0.2", 60s), 0u) << "the main window never appeared";
    EXPECT_EQ(compositor.Log().find(".set_title("), std::string::npos)
        << "no window on the compositor";
    EXPECT_EQ(EndAndExpectSuccess(program), "");
}

} // namespace
