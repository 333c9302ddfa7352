/*
 * Checks how the platform layer answers questions about files on a simulated drive C: and how it
 * changes their attributes. Tests build host files, links and modes under `machine`, then call the
 * layer with Windows paths and compare the result with the host's state. Read-only is expected to
 * live in the permission bits, while hidden and system live in the user.DOSATTRIB value, with a
 * leading dot as the fallback for hidden. Cases that need fewer or other privileges than the test
 * process has run in a child, which reports by text: empty for success, a "skip: " prefix for a
 * missing precondition, otherwise the list of failures.
 */
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::faArchive;
using platform::faDirectory;
using platform::faHidden;
using platform::faReadOnly;
using platform::faSysFile;

// Drive C: holds Dir\File.sys, a link to each, a dangling link and a hidden dot file.
class ExistenceTest : public MachineTest {
  protected:
    // The link targets are relative, so the host resolves them from the folder that holds the
    // link: "File.sys" seen from Dir/FileLink is Dir/File.sys. Nothing creates "nowhere", which is
    // what leaves Dir/Dangling without a target.
    void SetUp() override {
        machine.makeFile("Dir/File.sys", 10);
        machine.makeFile("Dir/.profile", 10);
        MakeSymlink("File.sys", HostC("Dir/FileLink"));
        MakeSymlink("Dir", HostC("DirLink"));
        MakeSymlink("nowhere", HostC("Dir/Dangling"));
    }
};

// One path and the answers expected for it. A row with both flags false stands for a path that
// names nothing.
struct Existence {
    const char* label;
    const char* windowsPath;
    bool isFile;
    bool isDirectory;
};

// gtest finds this overload by argument-dependent lookup, so a failing row is shown by its label
// and not as a dump of the struct's bytes.
void PrintTo(const Existence& row, std::ostream* out) {
    *out << row.label;
}

class ExistenceTableTest : public ExistenceTest, public ::testing::WithParamInterface<Existence> {};

// Both questions are put to every row, so a directory must also be denied by FileExists and a file
// by DirectoryExists.
TEST_P(ExistenceTableTest, FollowsLinksAndTellsFilesFromDirectories) {
    const Existence& row = GetParam();

    EXPECT_EQ(platform::FileExists(row.windowsPath), row.isFile);
    EXPECT_EQ(platform::DirectoryExists(row.windowsPath), row.isDirectory);
}

// Case differs from the host names in the first two rows, so the lookup has to ignore it. Links
// count as what they point at: FileLink is a file and DirLink a directory, even in the middle of a
// path. An unmapped drive and a network path simply do not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, ExistenceTableTest,
    ::testing::Values(Existence{"file", "C:\\dir\\file.SYS", true, false},
                      Existence{"directory", "C:\\DIR", false, true},
                      Existence{"drive_root", "C:\\", false, true},
                      Existence{"hidden_file", "C:\\Dir\\.profile", true, false},
                      Existence{"link_to_file", "C:\\Dir\\FileLink", true, false},
                      Existence{"link_to_directory", "C:\\DirLink", false, true},
                      Existence{"file_through_linked_directory", "C:\\DirLink\\File.sys", true,
                                false},
                      Existence{"dangling_link", "C:\\Dir\\Dangling", false, false},
                      Existence{"missing", "C:\\Dir\\Missing.sys", false, false},
                      Existence{"unmapped_drive", "Q:\\Dir", false, false},
                      Existence{"unc", "\\\\server\\share\\Dir", false, false}));

class FileAttributeTest : public MachineTest {};

// One file as the test finds it on the host: permission bits and, when present, the raw value
// of user.DOSATTRIB.
struct AttributeCase {
    const char* label;
    const char* name;
    mode_t mode;
    // nullopt leaves the attribute unset, while an empty string writes an attribute with an empty
    // value; the two are different cases.
    std::optional<std::string> dosAttrib;
    int expected;
};

void PrintTo(const AttributeCase& row, std::ostream* out) {
    *out << row.label;
}

class FileGetAttrTest : public MachineTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(FileGetAttrTest, ReadsAttributesAsWineKeepsThem) {
    const AttributeCase& row = GetParam();
    const fs::path file = machine.makeFile(row.name, 1);
    // The attribute is written before the mode is set, because Linux asks for write permission on
    // the file to change a user.* attribute. With the order reversed, a 0444 row could not be
    // prepared by an ordinary user.
    if (row.dosAttrib)
        SetDosAttrib(file, *row.dosAttrib);
    fs::permissions(file, static_cast<fs::perms>(row.mode));

    EXPECT_EQ(platform::FileGetAttr(std::string("C:\\") + row.name), row.expected);
}

// A file is read-only when none of the three write bits is set. 0464 & 0222 leaves 0020 and 0442 &
// 0222 leaves 0002, so both count as writable, while 0444 & 0222 is 0. Mode 0 still yields
// attributes, since reading them takes no read permission on the file itself.
INSTANTIATE_TEST_SUITE_P(
    Permissions, FileGetAttrTest,
    ::testing::Values(
        AttributeCase{"writable", "plain.sys", 0644, std::nullopt, faArchive},
        AttributeCase{"no_write_bit", "ro.sys", 0444, std::nullopt, faArchive | faReadOnly},
        AttributeCase{"group_write_only", "gw.sys", 0464, std::nullopt, faArchive},
        AttributeCase{"other_write_only", "ow.sys", 0442, std::nullopt, faArchive},
        AttributeCase{"no_bits_at_all", "none.sys", 0, std::nullopt, faArchive | faReadOnly}));

// The value is "0x" and hex digits, from which only the hidden and system bits are taken. 0x21
// therefore adds nothing and leaves read-only to the mode, and 0xA, which is 8 + 2, gives just
// hidden. Text ends at the first nul; the explicit length of 10 keeps the bytes behind it in the
// test value.
INSTANTIATE_TEST_SUITE_P(
    DosAttrib, FileGetAttrTest,
    ::testing::Values(
        AttributeCase{"hidden", "h.sys", 0644, "0x2", faArchive | faHidden},
        AttributeCase{"system", "s.sys", 0644, "0x4", faArchive | faSysFile},
        AttributeCase{"hidden_system", "hs.sys", 0644, "0x6", faArchive | faHidden | faSysFile},
        AttributeCase{"read_only_comes_from_the_mode", "r.sys", 0644, "0x21", faArchive},
        AttributeCase{"with_read_only_mode", "rhs.sys", 0444, "0x6",
                      faArchive | faReadOnly | faHidden | faSysFile},
        AttributeCase{"hex_letters", "x.sys", 0644, "0xA", faArchive | faHidden},
        AttributeCase{"leading_zeros", "z.sys", 0644, "0x000000000000000002", faArchive | faHidden},
        AttributeCase{"samba_data_after_nul", "smb.sys", 0644, std::string("0x2\0\1\0\4\0\0\0", 10),
                      faArchive | faHidden}));

// A value that does not parse as a whole counts as no attribute, so each row reads as a plain
// file. Several would look hidden to a lax parser: "0x2z" if it stopped at the junk, and
// 0x100000002 if it kept the low 32 bits, which are 2.
INSTANTIATE_TEST_SUITE_P(
    MalformedDosAttrib, FileGetAttrTest,
    ::testing::Values(AttributeCase{"words", "w.sys", 0644, "hidden", faArchive},
                      AttributeCase{"empty", "e.sys", 0644, "", faArchive},
                      AttributeCase{"prefix_only", "p.sys", 0644, "0x", faArchive},
                      AttributeCase{"capital_x", "cx.sys", 0644, "0X2", faArchive},
                      AttributeCase{"decimal", "d.sys", 0644, "2", faArchive},
                      AttributeCase{"trailing_junk", "t.sys", 0644, "0x2z", faArchive},
                      AttributeCase{"sign", "m.sys", 0644, "0x-2", faArchive},
                      AttributeCase{"more_than_32_bits", "o.sys", 0644, "0x100000002", faArchive},
                      AttributeCase{"binary", "b.sys", 0644, std::string("\xFF\0\x02", 3),
                                    faArchive},
                      AttributeCase{"longer_than_read", "l.sys", 0644,
                                    "0x2" + std::string(1000, ' '), faArchive}));

// The dot decides only when there is no valid attribute. "0x0" is valid and shows .shown, while
// "junk" is discarded and leaves .junk hidden by its name.
INSTANTIATE_TEST_SUITE_P(
    DotNames, FileGetAttrTest,
    ::testing::Values(
        AttributeCase{"dot_is_hidden", ".profile", 0644, std::nullopt, faArchive | faHidden},
        AttributeCase{"attribute_overrides_dot", ".shown", 0644, "0x0", faArchive},
        AttributeCase{"malformed_leaves_dot_rule", ".junk", 0644, "junk", faArchive | faHidden},
        AttributeCase{"inner_dot_is_not_hidden", "logo.sys", 0644, std::nullopt, faArchive}));

// Directories take hidden and system from the same sources as files, but report faDirectory where
// a file reports faArchive. The exact comparisons would fail if both were set.
TEST_F(FileAttributeTest, DirectoriesReportTheDirectoryAttribute) {
    machine.makeDir("Folder");
    machine.makeDir(".config");
    SetDosAttrib(machine.makeDir("SystemFolder"), "0x4");

    EXPECT_EQ(platform::FileGetAttr("C:\\Folder"), faDirectory);
    EXPECT_EQ(platform::FileGetAttr("C:\\.config"), faDirectory | faHidden);
    EXPECT_EQ(platform::FileGetAttr("C:\\SystemFolder"), faDirectory | faSysFile);
}

TEST_F(FileAttributeTest, FileGetAttrFollowsLinksAndFailsOnNothing) {
    const fs::path file = machine.makeFile("ro.sys", 1);
    // The target is left with mode 0400. Linux gives a symbolic link itself mode 0777, so a
    // read-only answer for LINK.SYS can come only from the file behind it.
    fs::permissions(file, fs::perms::owner_read);
    MakeSymlink("ro.sys", HostC("link.sys"));
    MakeSymlink("gone.sys", HostC("dangling.sys"));

    EXPECT_EQ(platform::FileGetAttr("C:\\LINK.SYS"), faArchive | faReadOnly);
    // Failure is the whole value -1, which has every bit set. A caller must compare with -1 before
    // testing single attributes, or a missing file would seem to have them all.
    EXPECT_EQ(platform::FileGetAttr("C:\\dangling.sys"), -1);
    EXPECT_EQ(platform::FileGetAttr("C:\\missing.sys"), -1);
    EXPECT_EQ(platform::FileGetAttr("Q:\\ro.sys"), -1);
}

// A file with given permission bits and user.DOSATTRIB, the attributes set on it, and what the
// host holds afterwards.
struct AttributeChange {
    const char* label;
    const char* name;
    mode_t modeBefore;
    std::optional<std::string> dosAttribBefore;
    int attributes;
    mode_t writeBitsAfter; // the group's and others' only where the umask lets them
    // nullopt demands that the attribute be gone from the host file; an attribute left with an
    // empty value would not match.
    std::optional<std::string> dosAttribAfter;
    int readBack;
};

void PrintTo(const AttributeChange& row, std::ostream* out) {
    *out << row.label;
}

// Two parameterised tests share this fixture, so every row below runs twice: once with the
// privileges of the test process and once without its file access override.
class FileSetAttrTest : public MachineTest,
                        public ::testing::WithParamInterface<AttributeChange> {};

// Applies the row's change to a fresh file and says what did not come out as the row expects;
// an empty text when everything did.
std::string ApplyChange(const AttributeChange& row, const testing_support::TempMachine& machine) {
    // Differences are returned as text rather than raised through EXPECT macros, because this also
    // runs in a child process, whose gtest failures would not reach the parent.
    const fs::path file = machine.makeFile(row.name, 1);
    if (row.dosAttribBefore)
        SetDosAttrib(file, *row.dosAttribBefore);
    fs::permissions(file, static_cast<fs::perms>(row.modeBefore));
    // Restored write bits of the group and others respect the umask, as for a new file.
    const mode_t writeBits = row.writeBitsAfter & (S_IWUSR | ~CurrentUmask());
    const std::string path = std::string("C:\\") + row.name;

    std::string failures;
    // A refused change ends the check at once, since the comparisons below describe the state
    // after a successful one.
    if (!platform::FileSetAttr(path, row.attributes))
        return "FileSetAttr failed";
    // All bits but the write bits must survive. With umask 022, the row 0444 with 0222 expected
    // gives writeBits 0200, so the mode must be 0444 | 0200 = 0644; with umask 002 it would be
    // 0664.
    if (PermissionBits(file) != ((row.modeBefore & ~0222u) | writeBits))
        failures += "mode " + std::to_string(PermissionBits(file)) + "; ";
    if (ReadDosAttrib(file) != row.dosAttribAfter)
        failures += "user.DOSATTRIB " + ReadDosAttrib(file).value_or("(none)") + "; ";
    // Reading back through the layer checks that both calls agree on the encoding, beyond the raw
    // host state compared above.
    if (platform::FileGetAttr(path) != row.readBack)
        failures += "reads back " + std::to_string(platform::FileGetAttr(path)) + "; ";
    return failures;
}

TEST_P(FileSetAttrTest, SetsExactlyTheGivenAttributes) {
    EXPECT_EQ(ApplyChange(GetParam(), machine), "");
}

// The owner of a file is bound by its permission bits where root is not: a read-only file's
// user.DOSATTRIB cannot be changed without a write bit, which the layer lends for the change.
TEST_P(FileSetAttrTest, SetsExactlyTheGivenAttributesAsTheFilesOwner) {
    // The override is given up in a child so that the test process keeps it for the tests that
    // follow.
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        if (!DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        return ApplyChange(GetParam(), machine);
    });

    // This has to come before the report is read: a child that crashed might leave an empty
    // report, which would otherwise pass for success.
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
}

// Clearing read-only lets those write who may read: 0444 gains 0222, 0440 gains 0220 and 0400
// gains 0200. A file that already has a write bit is not widened, so 0644 stays at 0200 although
// group and others can read it. The directory and volume bits in a request have no effect on a
// file.
INSTANTIATE_TEST_SUITE_P(
    ReadOnly, FileSetAttrTest,
    ::testing::Values(AttributeChange{"set", "a.sys", 0664, std::nullopt, faReadOnly, 0,
                                      std::nullopt, faArchive | faReadOnly},
                      AttributeChange{"clear_where_readable", "b.sys", 0444, std::nullopt, 0, 0222,
                                      std::nullopt, faArchive},
                      AttributeChange{"clear_owner_only", "c.sys", 0400, std::nullopt, 0, 0200,
                                      std::nullopt, faArchive},
                      AttributeChange{"clear_keeps_other_unreadable", "d.sys", 0440, std::nullopt,
                                      0, 0220, std::nullopt, faArchive},
                      AttributeChange{"archive_clears_all", "e.sys", 0444, "0x6", faArchive, 0222,
                                      std::nullopt, faArchive},
                      AttributeChange{"directory_and_archive_bits_ignored", "f.sys", 0644,
                                      std::nullopt, faDirectory | faArchive | platform::faVolumeID,
                                      0200, std::nullopt, faArchive}));

// Read-only goes into the mode and never into the stored text, so read-only with hidden writes
// "0x2". Asking for neither hidden nor system removes the attribute instead of writing "0x0",
// except for dot names. The rows that start at 0444 or 0440 expect 0 write bits, which proves that
// a write bit lent for the change is taken back.
INSTANTIATE_TEST_SUITE_P(
    HiddenAndSystem, FileSetAttrTest,
    ::testing::Values(
        AttributeChange{"hidden", "h.sys", 0644, std::nullopt, faHidden, 0200, "0x2",
                        faArchive | faHidden},
        AttributeChange{"system", "s.sys", 0644, std::nullopt, faSysFile, 0200, "0x4",
                        faArchive | faSysFile},
        AttributeChange{"both", "hs.sys", 0644, "0x2", faHidden | faSysFile, 0200, "0x6",
                        faArchive | faHidden | faSysFile},
        AttributeChange{"neither_removes_attribute", "n.sys", 0644, "0x6", 0, 0200, std::nullopt,
                        faArchive},
        AttributeChange{"malformed_replaced", "m.sys", 0644, "junk", faSysFile, 0200, "0x4",
                        faArchive | faSysFile},
        AttributeChange{"read_only_and_hidden", "rh.sys", 0644, std::nullopt, faReadOnly | faHidden,
                        0, "0x2", faArchive | faReadOnly | faHidden},
        AttributeChange{"hidden_on_a_read_only_file", "roh.sys", 0444, std::nullopt,
                        faReadOnly | faHidden, 0, "0x2", faArchive | faReadOnly | faHidden},
        AttributeChange{"system_on_a_read_only_file", "ros.sys", 0440, "0x2",
                        faReadOnly | faSysFile | faArchive, 0, "0x4",
                        faArchive | faReadOnly | faSysFile},
        AttributeChange{"read_only_stays_as_hidden_goes", "rok.sys", 0444, "0x6",
                        faReadOnly | faArchive, 0, std::nullopt, faArchive | faReadOnly},
        // A dot name reads as hidden without the attribute, so "not hidden" has to be written.
        AttributeChange{"dot_name_shown", ".dot", 0644, std::nullopt, 0, 0200, "0x0", faArchive},
        AttributeChange{"dot_name_hidden", ".dot2", 0644, "0x0", faHidden, 0200, "0x2",
                        faArchive | faHidden}));

TEST_F(FileAttributeTest, FileSetAttrOnADirectoryKeepsItsWriteBits) {
    const fs::path folder = machine.makeDir("Folder");
    fs::permissions(folder, static_cast<fs::perms>(0755));

    // The call succeeds although the read-only part is dropped for a directory. Hidden is still
    // stored, so the read-back has faHidden but not faReadOnly.
    ASSERT_TRUE(platform::FileSetAttr("C:\\FOLDER", faReadOnly | faHidden));

    EXPECT_EQ(PermissionBits(folder), 0755u);
    EXPECT_EQ(platform::FileGetAttr("C:\\Folder"), faDirectory | faHidden);
}

// A directory without write bits reads as read-only; clearing that gives the bits back, for root
// and for the directory's owner alike.
TEST_F(FileAttributeTest, ClearingReadOnlyOnADirectoryClearsIt) {
    for (const bool asOwner : {false, true}) {
        // Each pass gets its own folder, because a successful pass changes the mode that the next
        // one needs to start from.
        const std::string name = asOwner ? "OwnersFolder" : "RootsFolder";
        const fs::path folder = machine.makeDir(name);
        fs::permissions(folder, static_cast<fs::perms>(0555));
        const ChildOutcome outcome = RunInChild([&]() -> std::string {
            if (asOwner && !DropFileAccessOverride())
                return "skip: cannot drop the file access override";
            if (!platform::FileSetAttr("C:\\" + name, 0))
                return "FileSetAttr failed";
            // Equality with faDirectory alone also rules out any other attribute left over on the
            // folder.
            return platform::FileGetAttr("C:\\" + name) == faDirectory ? "" : "still read-only";
        });

        ASSERT_TRUE(outcome.exitedNormally);
        // Only the pass that could not drop its override is passed over. Skipping the test here
        // would also mark the finished first pass as skipped.
        if (outcome.report.starts_with("skip: "))
            continue;
        EXPECT_EQ(outcome.report, "") << name;
        // The owner regains write while read and search bits stay: with umask 077, 0755 & ~077 is
        // 0700, and adding 0555 gives 0755. Group and others gain no write bit.
        EXPECT_EQ(PermissionBits(folder), (0755u & ~CurrentUmask()) | 0555) << name;
    }
}

TEST_F(FileAttributeTest, FileSetAttrNeverChangesAFileOffTheDrive) {
    const fs::path notes = machine.prefix() / "notes.txt";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before its mode is set.
    std::ofstream(notes) << "notes";
    fs::permissions(notes, static_cast<fs::perms>(0644));
    MakeSymlink(notes, HostC("Logo.sys"));
    // The two links leave the drive in different ways: Logo.sys is itself a link to the file,
    // while Prefix is a linked folder in the middle of the path. Both routes must be refused.
    MakeSymlink(machine.prefix(), HostC("Prefix"));

    EXPECT_FALSE(platform::FileSetAttr("C:\\Logo.sys", faReadOnly | faHidden));
    EXPECT_FALSE(platform::FileSetAttr("C:\\Prefix\\notes.txt", faReadOnly));

    // The file is inspected as well, since a false result alone would not show that nothing was
    // changed before the refusal.
    EXPECT_EQ(PermissionBits(notes), 0644u);
    EXPECT_EQ(ReadDosAttrib(notes), std::nullopt);
}

TEST_F(FileAttributeTest, FileSetAttrChangesTheFileALinkPointsAt) {
    const fs::path file = machine.makeFile("real.sys", 1);
    MakeSymlink("real.sys", HostC("link.sys"));

    ASSERT_TRUE(platform::FileSetAttr("C:\\link.sys", faReadOnly | faSysFile));

    EXPECT_EQ(PermissionBits(file) & 0222, 0u);
    EXPECT_EQ(ReadDosAttrib(file), "0x4");
    // The change must go through the link. An update that put a new file in the link's place would
    // pass a read-back through the layer but fail here.
    EXPECT_TRUE(fs::is_symlink(HostC("link.sys")));
}

TEST_F(FileAttributeTest, FileSetAttrFailsWhenThePathNamesNoFile) {
    MakeSymlink("gone.sys", HostC("dangling.sys"));
    // The link names itself, so resolving it never ends at a file and the host gives up with an
    // error.
    MakeSymlink("loop.sys", HostC("loop.sys"));

    // faArchive asks for nothing that needs storing, so these refusals come from the path and not
    // from the attributes.
    EXPECT_FALSE(platform::FileSetAttr("C:\\missing.sys", faArchive));
    EXPECT_FALSE(platform::FileSetAttr("C:\\dangling.sys", faArchive));
    EXPECT_FALSE(platform::FileSetAttr("C:\\loop.sys", faArchive));
    EXPECT_FALSE(platform::FileSetAttr("C:\\Missing\\file.sys", faArchive));
    EXPECT_FALSE(platform::FileSetAttr("Q:\\file.sys", faArchive));
    EXPECT_FALSE(platform::FileSetAttr("", faArchive));
}

// A file system without extended attributes: only the leading dot can make a file hidden, and
// nothing can make it system. Needs a private mount namespace, hence root and a child process.
TEST_F(FileAttributeTest, WithoutExtendedAttributesOnlyTheDotHides) {
    const fs::path mountPoint = machine.makeDir("ramfs");
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        // The order matters: the child first gets its own mount namespace, then makes all mounts
        // private so that nothing spreads back to the host, and only then mounts. The mount goes
        // away with the namespace when the child ends, so there is no unmount.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("zorvelin-test", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
            return "skip: cannot mount a file system without extended attributes here";
        // The files are made after the mount; made earlier, they would lie hidden beneath it.
        machine.makeFile("ramfs/plain.sys", 1);
        machine.makeFile("ramfs/.dot", 1);
        std::string failures;
        const auto check = [&](bool held, const char* what) {
            if (!held)
                failures.append(what).append("; ");
        };
        check(platform::FileGetAttr("C:\\ramfs\\plain.sys") == faArchive, "plain file is ordinary");
        check(platform::FileGetAttr("C:\\ramfs\\.dot") == (faArchive | faHidden),
              "dot file is hidden");
        check(!platform::FileSetAttr("C:\\ramfs\\plain.sys", faHidden), "hidden cannot be stored");
        check(!platform::FileSetAttr("C:\\ramfs\\plain.sys", faSysFile), "system cannot be stored");
        // Showing a dot file needs a stored "0x0", which this file system cannot hold. Keeping it
        // hidden succeeds in the next check because the name already says so.
        check(!platform::FileSetAttr("C:\\ramfs\\.dot", 0), "a dot file cannot be shown");
        check(platform::FileSetAttr("C:\\ramfs\\.dot", faHidden), "a dot file may stay hidden");
        check(platform::FileSetAttr("C:\\ramfs\\plain.sys", faReadOnly),
              "read-only needs no attribute");
        // The request also lacks faReadOnly, so carrying it out would clear read-only too. The
        // next check shows that a refusal leaves the mode alone, with no half-made change.
        check(!platform::FileSetAttr("C:\\ramfs\\plain.sys", faHidden),
              "hidden still cannot be stored");
        check(platform::FileGetAttr("C:\\ramfs\\plain.sys") == (faArchive | faReadOnly),
              "a refused change leaves read-only as it was");
        check(platform::FileGetAttr("C:\\ramfs\\plain.sys") == (faArchive | faReadOnly),
              "read-only reads back");
        return failures;
    });

    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
}

} // namespace
