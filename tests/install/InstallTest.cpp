// The build tree installed as a user installs it (cmake --install to a prefix), and the
// installed programs run from there: the silent run, the window on Qt's offscreen platform, and
// the desktop files and manual pages checked with the tools that desktops and man use.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "InstallSupport.h"
#include "engine/Zorvelin_Main.h"
#include "support/ChildProcess.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"
#include "tools/LogoBitmap.h"

namespace fs = std::filesystem;
using install_support::Quoted;
using install_support::RunCommand;
using testing_support::ReadHostFile;

namespace {

class InstallTest : public ::testing::Test {
  protected:
    // One installation serves every test: they only read it.
    static void SetUpTestSuite() {
        installation = std::make_unique<install_support::TempDirectory>();
        prefix = installation->path() / "usr";
        install = RunCommand(Quoted(CMAKE_COMMAND) + " --install " + Quoted(BUILD_DIRECTORY) +
                             " --prefix " + Quoted(prefix.string()));
    }
    static void TearDownTestSuite() { installation.reset(); }

    void SetUp() override { ASSERT_EQ(install.exitStatus, 0) << install.output; }

    static std::unique_ptr<install_support::TempDirectory> installation;
    static fs::path prefix;
    static install_support::CommandResult install;
};

std::unique_ptr<install_support::TempDirectory> InstallTest::installation;
fs::path InstallTest::prefix;
install_support::CommandResult InstallTest::install;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The manifest lists every file that the installation wrote: all of them lie under the prefix,
// and they are the files expected there, no fewer and no more.
TEST_F(InstallTest, WritesTheExpectedFilesAndNothingOutsideThePrefix) {
    const std::vector<std::string> written =
        Lines(ReadHostFile(fs::path(BUILD_DIRECTORY) / "install_manifest.txt"));
    std::set<std::string> underPrefix;
    for (const std::string& file : written) {
        const fs::path relative = fs::path(file).lexically_relative(prefix);
        EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << file << " lies outside";
        underPrefix.insert(relative.string());
    }
    const std::vector<std::string> expected = install_support::InstalledFiles();
    EXPECT_EQ(underPrefix, std::set<std::string>(expected.begin(), expected.end()));
    for (const std::string& file : expected)
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
}

// The width and height in a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& file) {
    const std::string bytes = ReadHostFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto bigEndian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {bigEndian(16), bigEndian(20)};
}

TEST_F(InstallTest, EachIconBitmapHasTheSizeOfItsThemeDirectory) {
    for (int size : install_support::IconSizes) {
        const auto [width, height] = PngSize(prefix / install_support::IconBitmap(size));
        EXPECT_EQ(width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(height, static_cast<std::uint32_t>(size));
    }
}

struct Validator {
    const char* name;
    const char* command; // run with the installed file as its argument
    const char* file;    // relative to the prefix
};

class DesktopFileTest : public InstallTest, public ::testing::WithParamInterface<Validator> {};

// The lines of a tool's report that warn or tell of an error.
std::vector<std::string> Complaints(const std::string& report) {
    std::vector<std::string> complaints;
    for (const std::string& line : Lines(report)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (line.starts_with("W:") || line.starts_with("E:") ||
            lower.find("warning") != std::string::npos || lower.find("error") != std::string::npos)
            complaints.push_back(line);
    }
    return complaints;
}

TEST_P(DesktopFileTest, TheDesktopToolsFindNothingToComplainAbout) {
    const Validator& validator = GetParam();
    const install_support::CommandResult result = RunCommand(
        std::string(validator.command) + " " + Quoted((prefix / validator.file).string()));
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(Complaints(result.output).empty()) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Validators, DesktopFileTest,
    ::testing::Values(Validator{"Launcher", "desktop-file-validate",
                                "share/applications/org.zorvelin.Zorvelin.desktop"},
                      Validator{"Metainfo", "appstreamcli validate --no-net",
                                "share/metainfo/org.zorvelin.Zorvelin.metainfo.xml"},
                      Validator{"ZorvelinManual",
                                "sh -c 'gzip -dc \"$1\" | groff -man -Tutf8 -ww -z' page",
                                "share/man/man1/zorvelin.1.gz"},
                      Validator{"ZorvelinLogoManual",
                                "sh -c 'gzip -dc \"$1\" | groff -man -Tutf8 -ww -z' page",
                                "share/man/man1/zorvelin-logo.1.gz"}),
    [](const auto& info) { return std::string(info.param.name); });

// A manual page as man shows it, with its words hyphenated nowhere.
std::string RenderedManual(const fs::path& page) {
    return RunCommand("gzip -dc " + Quoted(page) + " | groff -man -Tutf8 -rHY=0 -P-c -P-b -P-u")
        .output;
}

// The command that a line of zorvelin-logo's help introduces ("  make PICTURE OUT ..."), or
// nothing: the commands are the words indented by two blanks.
std::string HelpCommand(const std::string& line) {
    if (!line.starts_with("  ") || line.size() < 3 ||
        !std::islower(static_cast<unsigned char>(line[2])))
        return {};
    return line.substr(2, line.find(' ', 2) - 2);
}

// Every command that zorvelin-logo --help lists has its own entry in the manual.
TEST_F(InstallTest, TheCompanionManualDescribesEveryCommandOfItsHelp) {
    const install_support::CommandResult help =
        RunCommand(Quoted((prefix / "bin/zorvelin-logo").string()) + " --help");
    ASSERT_EQ(help.exitStatus, 0) << help.output;
    const std::string manual = RenderedManual(prefix / "share/man/man1/zorvelin-logo.1.gz");
    int commands = 0;
    for (const std::string& line : Lines(help.output)) {
        const std::string command = HelpCommand(line);
        if (command.empty())
            continue;
        ++commands;
        EXPECT_NE(manual.find("\n       " + command), std::string::npos)
            << command << " is missing from the manual";
    }
    EXPECT_GE(commands, 4) << help.output;
}

// Every switch of zorvelin has its own entry in the manual.
TEST_F(InstallTest, TheManualDescribesEverySwitch) {
    const std::string manual = RenderedManual(prefix / "share/man/man1/zorvelin.1.gz");
    for (const char* entry : {"-l", "-w", "-s", "-a", "-n"})
        EXPECT_NE(manual.find(std::string("\n       ") + entry + "     "), std::string::npos)
            << entry;
}

// A machine with a logo file in each place and a directory of one picture.
class InstalledRunTest : public InstallTest {
  protected:
    void SetUp() override {
        InstallTest::SetUp();
        // The window saves the host's start-up entry under the configuration directory.
        setenv("XDG_CONFIG_HOME", (machine.prefix() / "config").c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        machine.makeFile("Logo.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logow.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logos.sys", LogoMinSize, 'o');
        // The window previews the picture chosen at start, so it is a real bitmap.
        const std::vector<std::uint8_t> bitmap = tools::BuildLogoBitmap({"NEW"});
        std::ofstream(machine.makeDir("LOGOS") / "new.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bitmap.data()),
                   static_cast<std::streamsize>(bitmap.size()));
    }
    bool NewLogoInstalled() const {
        return ReadHostFile(machine.onC("Logo.sys")) == ReadHostFile(machine.onC("LOGOS/new.bmp"));
    }
    std::string Program() const { return (prefix / "bin/zorvelin").string(); }

    testing_support::TempMachine machine;
};

TEST_F(InstalledRunTest, TheSilentRunInstallsALogo) {
    const install_support::CommandResult run = RunCommand(Quoted(Program()) + " -n -l 'C:\\LOGOS'");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(NewLogoInstalled());
}

// Whether a process has a handler of its own for the signal (the SigCgt mask of its status).
bool CatchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

struct Ending {
    bool cameUp = false;
    bool ended = false;
    int status = 0; // the wait status, when it ended
};

// Ends a windowed run with SIGTERM once it is up, that is once the window program has taken
// over the signal, which it does when its main window exists (SIGKILL when it never comes up).
Ending EndWithSigtermOnceUp(testing_support::ChildProcess& child) {
    Ending ending;
    ending.cameUp = child.WaitUntil([&] { return CatchesSignal(child.pid(), SIGTERM); },
                                    std::chrono::seconds(60));
    child.Signal(ending.cameUp ? SIGTERM : SIGKILL);
    const std::optional<int> status = child.WaitFor(std::chrono::seconds(60));
    ending.ended = status.has_value();
    ending.status = status.value_or(0);
    return ending;
}

// The window comes up on Qt's offscreen platform with the resources it needs from the
// installation, and SIGTERM closes it as its close box does: the chosen logo is installed and
// the lists are saved.
TEST_F(InstalledRunTest, TheWindowedRunComesUpAndClosesOnSigterm) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef ZORVELIN_LSAN_SUPPRESSIONS
    setenv("LSAN_OPTIONS", "suppressions=" ZORVELIN_LSAN_SUPPRESSIONS, 1);
#endif
    std::string program = Program();
    std::string slot = "-l";
    std::string directory = "C:\\LOGOS";
    testing_support::ChildProcess child({program, slot, directory});
    ASSERT_TRUE(child.started());

    const Ending ending = EndWithSigtermOnceUp(child);
    ASSERT_TRUE(ending.cameUp) << "the main window never came up";
    ASSERT_TRUE(ending.ended) << "the window did not close";
    ASSERT_TRUE(WIFEXITED(ending.status)) << "ended by signal " << WTERMSIG(ending.status);
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
    EXPECT_TRUE(NewLogoInstalled());
    EXPECT_EQ(GetString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo.sys"),
              std::string("C:\\LOGOS\r\n"));
}

} // namespace
