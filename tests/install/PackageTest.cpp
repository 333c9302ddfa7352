// The Debian package made from the build tree with CPack, looked at with dpkg-deb and lintian.

#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "InstallSupport.h"

namespace fs = std::filesystem;
using install_support::CommandResult;
using install_support::Quoted;
using install_support::RunCommand;

namespace {

// Builds the package once for the suite and keeps its path in static members, since gtest creates
// a new fixture object for each test.
class PackageTest : public ::testing::Test {
  protected:
    // One package serves every test: they only read it.
    static void SetUpTestSuite() {
        workspace = std::make_unique<install_support::TempDirectory>();
        // The -B option sends the package to the workspace, so the search below looks only at what
        // this run produced.
        build = RunCommand(Quoted(CPACK_COMMAND) + " --config " +
                           Quoted(std::string(BUILD_DIRECTORY) + "/CPackConfig.cmake") + " -B " +
                           Quoted(workspace->path().string()));
        for (const auto& entry : fs::directory_iterator(workspace->path())) {
            // The file is found by its extension, so the tests need not know the name CPack gives
            // it.
            if (entry.path().extension() == ".deb")
                package = entry.path();
        }
    }
    // Deletes the package with its directory as soon as the last test of the suite is done.
    static void TearDownTestSuite() { workspace.reset(); }

    // Stops each test with CPack's own output when there is no package, instead of running the
    // tools on an empty path.
    void SetUp() override { ASSERT_FALSE(package.empty()) << build.output; }

    // Asks dpkg-deb for a single control field, which it prints without the field's name. The name
    // goes to the shell unquoted, so it must be a plain word.
    static std::string Field(const std::string& name) {
        std::string value = RunCommand("dpkg-deb --field " + Quoted(package) + " " + name).output;
        // Only the newlines at the end go; those inside stay, and the checks on the Description
        // field rely on them.
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    static std::unique_ptr<install_support::TempDirectory> workspace;
    static CommandResult build;
    static fs::path package;
};

std::unique_ptr<install_support::TempDirectory> PackageTest::workspace;
CommandResult PackageTest::build;
fs::path PackageTest::package;

// Splits at runs of white space, so the padding that aligns columns in a listing yields no empty
// words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

struct ControlField {
    const char* name;
    const char* value;
};

TEST_F(PackageTest, TheControlFieldsDescribeThePackage) {
    const ControlField fields[] = {
        {"Package", "zorvelin"},   {"Version", "0.2"},
        {"Architecture", "amd64"}, {"Section", "otherosfs"},
        {"Priority", "optional"},  {"Maintainer", "Zorvelin developers <dev@zorvelin.example>"},
    };
    for (const ControlField& field : fields)
        EXPECT_EQ(Field(field.name), field.value) << field.name;
    const std::string description = Field("Description");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The newline in the text also pins the end of the summary.
    EXPECT_EQ(description.rfind("new start-up and shut-down pictures for Windows 95/98\n", 0), 0u)
        << description;
    // In a control file the lines of the long description begin with a blank, and a lone dot
    // stands for an empty line, so this finds the start of a new paragraph.
    EXPECT_NE(description.find("\n .\n The companion program zorvelin-logo"), std::string::npos)
        << "the long description follows the summary: " << description;
}

// The libraries come from dpkg-shlibdeps, with the versions the programs need; the packages that
// the window loads without linking them are named by hand.
TEST_F(PackageTest, DependsOnTheLinkedLibrariesAndOnWhatTheWindowLoads) {
    // The added separators give the first and last entries the same surroundings as the others:
    // "a, b" becomes ", a, b,", where ", a," and ", b," both match.
    const std::string depends = ", " + Field("Depends") + ",";
    // Each entry runs up to the opening of its version bound, so a library listed without a
    // minimum version fails, while the version itself is left open.
    for (const char* library : {"libc6 (>= ", "libqt6widgets6 (>= ", "libqt6gui6 (>= ",
                                "libqt6core6 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(depends.find(std::string(", ") + library), std::string::npos)
            << library << " in " << depends;
    // The closing comma demands the bare name, with no version and no longer name that merely
    // starts the same. Inside this loop, package is the name looked for and hides the fixture's
    // path.
    for (const char* package :
         {"fonts-wine", "fonts-liberation2", "qt6-qpa-plugins", "qt6-image-formats-plugins"})
        EXPECT_NE(depends.find(std::string(", ") + package + ","), std::string::npos)
            << package << " in " << depends;
}

// What only some uses need is recommended, not depended on: Qt's Wayland platform, wanted only in
// a Wayland session without an X server, and what opens disk images in QEMU's formats, which raw
// images and VHDs go without and whose absence is named when an image needs it.
TEST_F(PackageTest, RecommendsWhatOnlySomeUsesNeed) {
    EXPECT_EQ(Field("Recommends"), "qt6-wayland, qemu-utils, libnbd0");
    const std::string depends = Field("Depends");
    EXPECT_EQ(depends.find("libnbd"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("qemu"), std::string::npos) << depends;
}

// The package holds the files of an installation under /usr, no fewer and no more.
TEST_F(PackageTest, HoldsTheInstalledFilesUnderUsr) {
    const CommandResult contents = RunCommand("dpkg-deb --contents " + Quoted(package));
    ASSERT_EQ(contents.exitStatus, 0) << contents.output;
    std::set<std::string> files;
    std::istringstream lines(contents.output);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = Words(line);
        // The listing starts each line with the mode, where a leading "-" marks a regular file;
        // directories ("d") and symbolic links ("l") are skipped. The path is the last word, which
        // holds as long as no installed name contains a blank.
        if (!words.empty() && words.front().starts_with("-"))
            files.insert(words.back());
    }
    std::set<std::string> expected;
    // Paths in the archive start with "./", so bin/zorvelin is expected as ./usr/bin/zorvelin.
    for (const std::string& file : install_support::InstalledFiles())
        expected.insert("./usr/" + file);
    EXPECT_EQ(files, expected);
}

TEST_F(PackageTest, TheProgramsAreStripped) {
    // Separate from the shared workspace, and removed when this test ends.
    install_support::TempDirectory unpacked;
    const CommandResult unpack =
        RunCommand("dpkg-deb -x " + Quoted(package) + " " + Quoted(unpacked.path().string()));
    ASSERT_EQ(unpack.exitStatus, 0) << unpack.output;
    for (const char* program :
         {"usr/bin/zorvelin", "usr/bin/zorvelin-logo", "usr/libexec/zorvelin/zorvelin-window"}) {
        const CommandResult sections =
            RunCommand("readelf -S --wide " + Quoted((unpacked.path() / program).string()));
        ASSERT_EQ(sections.exitStatus, 0) << sections.output;
        // Proves that readelf really listed sections; without it, the two absence checks below
        // would also pass on empty output.
        EXPECT_NE(sections.output.find(".text"), std::string::npos) << program;
        // The dynamic symbol table is called .dynsym and remains in a stripped program, so it does
        // not trip this check.
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << program;
        EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos) << program;
    }
}

// Lintian has no error and no warning to report; its notes (I:) on hardening flags the build
// does not set are no warnings.
TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
    // A limit of 0 turns off the cap on how often one tag is shown, so every finding reaches the
    // loop below.
    const CommandResult lintian = RunCommand("lintian --tag-display-limit 0 " + Quoted(package));
    EXPECT_EQ(lintian.exitStatus, 0) << lintian.output;
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);) {
        // Checking line by line names each finding in the failure message, beyond what the exit
        // status tells.
        EXPECT_FALSE(line.starts_with("E:")) << line;
        EXPECT_FALSE(line.starts_with("W:")) << line;
    }
}

} // namespace
