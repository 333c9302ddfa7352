/*
 * Checks how CopyFile replaces or creates a file, and above all how it refuses. The fixture puts a
 * large source and a small target on drive C; the tests call the copy with Windows paths and look
 * at the outcome through host paths. Tables of rows built on the same fixture cover accepted
 * sizes, attributes and refusals. A refusal must leave the target's content as it was and no
 * temporary file beside it, which ExpectUntouched checks in one step.
 */
#include <csignal>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::faArchive;
using platform::faHidden;
using platform::faReadOnly;
using platform::faSysFile;
using testing_support::ReadHostFile;

constexpr std::uintmax_t SourceSize = 300 * 1024;

// C:\Source\Logo.sys (300 KiB of 'S') and C:\WINDOWS\Logow.sys (100 bytes of 'T').
class CopyFileTest : public MachineTest {
  protected:
    void SetUp() override {
        source_ = machine.makeFile("Source/Logo.sys", SourceSize, 'S');
        target_ = machine.makeFile("WINDOWS/Logow.sys", 100, 'T');
        sourceData_ = ReadHostFile(source_);
        targetData_ = ReadHostFile(target_);
    }

    // An empty optional stands for a file that is not there, so absence can be checked like
    // content. A successful copy can be checked here too, by passing the data the target should
    // now have; the search for temporary files applies either way.
    static void ExpectUntouched(const fs::path& file, const std::optional<std::string>& data) {
        EXPECT_EQ(testing_support::ReadHostFileIfAny(file), data);
        EXPECT_EQ(TemporaryCopies(file.parent_path()), std::vector<std::string>{});
    }

    fs::path source_;
    fs::path target_;
    std::string sourceData_;
    std::string targetData_;
};

TEST_F(CopyFileTest, ReplacesTheTargetWithTheSourcesData) {
    // Both paths differ in case from the names on the host, so the copy has to find the files
    // without regard to case.
    ASSERT_TRUE(platform::CopyFile("C:\\source\\LOGO.SYS", "C:\\windows\\logow.sys", false));

    EXPECT_EQ(ReadHostFile(target_), sourceData_);
    EXPECT_EQ(ReadHostFile(source_), sourceData_);
    EXPECT_EQ(TemporaryCopies(target_.parent_path()), std::vector<std::string>{});
}

TEST_F(CopyFileTest, CreatesAMissingTargetEvenWhenItMustNotExist) {
    // 0600 differs from what a new file gets, for example 0644 with a umask of 022, so a copy that
    // took over the source's mode would show.
    fs::permissions(source_, static_cast<fs::perms>(0600));

    ASSERT_TRUE(platform::CopyFile("C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logos.sys", true));

    EXPECT_EQ(ReadHostFile(HostC("WINDOWS/Logos.sys")), sourceData_);
    EXPECT_EQ(PermissionBits(HostC("WINDOWS/Logos.sys")), 0666 & ~CurrentUmask())
        << "a new file's permissions come from the umask, not from the source";
}

// The sizes a copy accepts are checked on the bytes it reads, not only on what the source's
// status says: a file that grows between the measure and the copy is refused.
struct SizeCase {
    const char* label;
    const char* source;
    // The lower bound is included and the upper one is not: for the source's 307200 bytes,
    // {307200, 307201} accepts and {0, 307200} refuses.
    platform::SizeWindow accepted;
    bool copied;
};

// googletest finds this function by its argument type and prints the label when a row fails;
// otherwise the struct would appear as raw bytes.
void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << row.label;
}

class CopySizeTest : public CopyFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CopySizeTest, CopiesOnlySourcesInsideTheWindow) {
    const SizeCase& row = GetParam();

    EXPECT_EQ(platform::CopyFile(row.source, "C:\\WINDOWS\\Logow.sys", false, row.accepted),
              row.copied);

    ExpectUntouched(target_, row.copied ? sourceData_ : targetData_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopySizeTest,
    ::testing::Values(
        SizeCase{"inside", "C:\\Source\\Logo.sys", {SourceSize, SourceSize + 1}, true},
        SizeCase{"at_the_upper_bound", "C:\\Source\\Logo.sys", {0, SourceSize}, false},
        SizeCase{"below_the_lower_bound", "C:\\Source\\Logo.sys", {SourceSize + 1}, false},
        // Its status says 0 bytes, and reading it gives far more than 100.
        SizeCase{"reads_longer_than_measured", "Z:\\proc\\self\\status", {0, 100}, false}));

// Makes the target a link to a file that lies directly in the prefix and not on drive C. The
// stream is a temporary, closed at the end of its statement, so the text is on disk before the
// copy runs.
void PutOutsideTheDrive(const testing_support::TempMachine& machine, const fs::path& target) {
    const fs::path notes = machine.prefix() / "notes.txt";
    std::ofstream(notes) << "notes";
    fs::remove(target);
    MakeSymlink(notes, target);
}

TEST_F(CopyFileTest, AnEmptySourceGivesAnEmptyTarget) {
    machine.makeFile("Source/Empty.sys", 0);

    ASSERT_TRUE(platform::CopyFile("C:\\Source\\Empty.sys", "C:\\WINDOWS\\Logow.sys", false));

    EXPECT_EQ(ReadHostFile(target_), "");
}

TEST_F(CopyFileTest, ALinkAsTargetReplacesTheFileItPointsAt) {
    const fs::path real = machine.makeFile("Real/Logow.bin", 10, 'R');
    fs::remove(target_);
    MakeSymlink("../Real/Logow.bin", target_);

    ASSERT_TRUE(platform::CopyFile("C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false));

    // The link must still be there with the same text, so the copy has to resolve it first and
    // replace the file behind it. Temporary files are therefore looked for beside the real file,
    // not beside the link.
    ASSERT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(fs::read_symlink(target_), "../Real/Logow.bin");
    EXPECT_EQ(ReadHostFile(real), sourceData_);
    EXPECT_EQ(TemporaryCopies(real.parent_path()), std::vector<std::string>{});
}

// The source's attributes as the test sets them on the host, and what the copy reads back.
struct AttributeTransfer {
    const char* label;
    const char* sourceName;
    mode_t sourceMode;
    const char* sourceDosAttrib; // nullptr for none
    int expected;
    mode_t expectedMode; // the replaced file's 0664, less the write bits for a read-only source
};

void PrintTo(const AttributeTransfer& row, std::ostream* out) {
    *out << row.label;
}

class CopyAttributesTest : public CopyFileTest,
                           public ::testing::WithParamInterface<AttributeTransfer> {};

TEST_P(CopyAttributesTest, TheCopyTakesTheSourcesAttributes) {
    const AttributeTransfer& row = GetParam();
    const fs::path source = machine.makeFile(std::string("Source/") + row.sourceName, 10);
    if (row.sourceDosAttrib)
        SetDosAttrib(source, row.sourceDosAttrib);
    fs::permissions(source, static_cast<fs::perms>(row.sourceMode));
    // The expected mode is worked out from this one: a source without write bits takes 0222 away
    // and leaves 0444, while others leave 0664. The source's read bits do not count, so 0400 also
    // gives 0444.
    fs::permissions(target_, static_cast<fs::perms>(0664));

    ASSERT_TRUE(platform::CopyFile(std::string("C:\\Source\\") + row.sourceName,
                                   "C:\\WINDOWS\\Logow.sys", false));

    EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS\\Logow.sys"), row.expected);
    EXPECT_EQ(PermissionBits(target_), row.expectedMode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyAttributesTest,
    ::testing::Values(
        // A picture only its owner may read still gives a logo that the machine can read.
        AttributeTransfer{"ordinary", "a.sys", 0600, nullptr, faArchive, 0664},
        AttributeTransfer{"read_only", "b.sys", 0444, nullptr, faArchive | faReadOnly, 0444},
        AttributeTransfer{"hidden", "c.sys", 0644, "0x2", faArchive | faHidden, 0664},
        AttributeTransfer{"system", "d.sys", 0644, "0x4", faArchive | faSysFile, 0664},
        AttributeTransfer{"everything", "e.sys", 0400, "0x6",
                          faArchive | faReadOnly | faHidden | faSysFile, 0444},
        // The dot hides the source; the copy's name has none, so it needs the attribute.
        AttributeTransfer{"hidden_by_its_dot", ".f.sys", 0644, nullptr, faArchive | faHidden,
                          0664}));

// A copy that must be refused, with the target left as it was and no temporary file behind.
struct Refusal {
    const char* label;
    // Changes the machine before the copy; nullptr when a row needs no change. The functions share
    // one signature, and each uses only the argument it needs.
    void (*prepare)(const testing_support::TempMachine& machine, const fs::path& target);
    const char* source;
    const char* target;
    bool failIfExists;
    const char* watched = "WINDOWS/Logow.sys"; // the host file that must stay as it was
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.label;
}

class CopyRefusalTest : public CopyFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CopyRefusalTest, LeavesTheTargetUntouched) {
    const Refusal& row = GetParam();
    if (row.prepare)
        row.prepare(machine, target_);
    // The state is recorded after the preparation, so what that changed belongs to the baseline. A
    // dangling or looping link has no content to read, and a refused copy must not have created
    // any.
    const fs::path watched = machine.driveC() / row.watched;
    const std::optional<std::string> before = testing_support::ReadHostFileIfAny(watched);

    EXPECT_FALSE(platform::CopyFile(row.source, row.target, row.failIfExists));

    ExpectUntouched(watched, before);
}

void MakeReadOnly(const testing_support::TempMachine&, const fs::path& target) {
    fs::permissions(target, static_cast<fs::perms>(0444));
}
void MakeHidden(const testing_support::TempMachine&, const fs::path& target) {
    SetDosAttrib(target, "0x2");
}
void MakeDotFile(const testing_support::TempMachine& machine, const fs::path&) {
    machine.makeFile("WINDOWS/.logo.sys", 10);
}
// The link is resolved from its own directory, WINDOWS, and leads to the source. Both names then
// mean one file, and a copy that emptied the target before reading would destroy its own input.
void LinkTargetToSource(const testing_support::TempMachine&, const fs::path& target) {
    fs::remove(target);
    MakeSymlink("../Source/Logo.sys", target);
}
void MakeDanglingTarget(const testing_support::TempMachine&, const fs::path& target) {
    fs::remove(target);
    MakeSymlink("../Nowhere/Logow.sys", target);
}
// The link names itself, so resolving it never reaches a file and has to end in a refusal.
void MakeLoopTarget(const testing_support::TempMachine&, const fs::path& target) {
    fs::remove(target);
    MakeSymlink("Logow.sys", target);
}
void MakeSourceDirectory(const testing_support::TempMachine& machine, const fs::path&) {
    machine.makeDir("Source/Folder.sys");
}
void MakeTargetDirectory(const testing_support::TempMachine& machine, const fs::path&) {
    machine.makeDir("WINDOWS/Folder.sys");
}

INSTANTIATE_TEST_SUITE_P(
    Target, CopyRefusalTest,
    ::testing::Values(
        Refusal{"exists_and_must_not", nullptr, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys",
                true},
        // The host would let root write; the layer refuses by itself.
        Refusal{"read_only", MakeReadOnly, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"hidden", MakeHidden, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"hidden_by_its_dot", MakeDotFile, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\.logo.sys",
                false, "WINDOWS/.logo.sys"},
        Refusal{"directory", MakeTargetDirectory, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\Folder.sys",
                false},
        Refusal{"dangling_link", MakeDanglingTarget, "C:\\Source\\Logo.sys",
                "C:\\WINDOWS\\Logow.sys", false},
        // Writes never leave the drive that names the target.
        Refusal{"link_off_the_drive", PutOutsideTheDrive, "C:\\Source\\Logo.sys",
                "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"link_loop", MakeLoopTarget, "C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys",
                false},
        Refusal{"missing_directory", nullptr, "C:\\Source\\Logo.sys", "C:\\NoSuchDir\\Logow.sys",
                false},
        Refusal{"unmapped_drive", nullptr, "C:\\Source\\Logo.sys", "Q:\\Logow.sys", false},
        Refusal{"unc", nullptr, "C:\\Source\\Logo.sys", "\\\\server\\share\\Logow.sys", false}));

// Each row names one file twice: by the same text, in another case, with a detour through ".." or
// through a link. Comparing the exact texts would catch the first row only.
INSTANTIATE_TEST_SUITE_P(
    SameFile, CopyRefusalTest,
    ::testing::Values(
        Refusal{"same_path", nullptr, "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"other_case", nullptr, "C:\\WINDOWS\\Logow.sys", "c:\\windows\\LOGOW.SYS", false},
        Refusal{"relative_and_absolute", nullptr, "C:\\Source\\..\\WINDOWS\\Logow.sys",
                "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"through_a_link", LinkTargetToSource, "C:\\Source\\Logo.sys",
                "C:\\WINDOWS\\Logow.sys", false}));

// The existing target must survive a source that gives no usable data. The last row is the late
// case: the source opens, and the error comes only when it is read.
INSTANTIATE_TEST_SUITE_P(
    Source, CopyRefusalTest,
    ::testing::Values(
        Refusal{"missing", nullptr, "C:\\Source\\Missing.sys", "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"directory", MakeSourceDirectory, "C:\\Source\\Folder.sys",
                "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"unmapped_drive", nullptr, "Q:\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false},
        Refusal{"empty_name", nullptr, "", "C:\\WINDOWS\\Logow.sys", false},
        // Opens like a file, but reading its first page fails (nothing is mapped at address 0).
        Refusal{"read_fails", nullptr, "Z:\\proc\\self\\mem", "C:\\WINDOWS\\Logow.sys", false}));

TEST_F(CopyFileTest, ANewFileIsNeverCreatedOffTheDriveThroughALinkedDirectory) {
    const fs::path outside = machine.prefix() / "outside";
    fs::create_directory(outside);
    // Away leads off the drive, while Inside leads to a directory on it. The emptiness check
    // covers temporary files as well as the copy itself.
    MakeSymlink(outside, HostC("Away"));
    MakeSymlink(HostC("WINDOWS"), HostC("Inside"));

    EXPECT_FALSE(platform::CopyFile("C:\\Source\\Logo.sys", "C:\\Away\\Logo.sys", false));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(platform::CopyFile("C:\\Source\\Logo.sys", "C:\\Inside\\New.sys", false))
        << "a link that stays on the drive is followed";
    EXPECT_EQ(ReadHostFile(HostC("WINDOWS/New.sys")), sourceData_);
}

TEST_F(CopyFileTest, ASameFileLinkKeepsTheSourceIntact) {
    LinkTargetToSource(machine, target_);

    EXPECT_FALSE(platform::CopyFile("C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false));

    // Read by its own path and not through the link, the source must still have all its bytes.
    EXPECT_EQ(ReadHostFile(source_), sourceData_);
}

TEST_F(CopyFileTest, AFullDiskHalfwayLeavesTheTargetAndNoTemporaryFile) {
    // The size limit lasts for the rest of the process, so the copy runs in a child and sends its
    // result back as text. A skip has to travel the same way, since the parent is the one that
    // reports the test.
    const ChildOutcome outcome = RunInChild([]() -> std::string {
        // The write that crosses the limit fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // A third of the source is 102400 bytes, so the copy breaks off after part of the 307200
        // bytes is written. The old target of 100 bytes must still be whole then.
        const rlimit limit{SourceSize / 3, SourceSize / 3};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "skip: cannot limit the file size";
        return platform::CopyFile("C:\\Source\\Logo.sys", "C:\\WINDOWS\\Logow.sys", false)
                   ? "copied"
                   : "refused";
    });

    // A child killed by a signal fails here, before its report is looked at.
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "refused");
    ExpectUntouched(target_, targetData_);
}

} // namespace
