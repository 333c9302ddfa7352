#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "LogoSetFixture.h"
#include "engine/InstallationIdentity.h"
#include "engine/Originals.h"
#include "platform/error/PlatformError.h"
#include "platform/host/AtomicFile.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHostFile;

constexpr int Protected = platform::faReadOnly | platform::faHidden | platform::faSysFile;
// Host paths below drive C:, in the same order as WindowsTargets: index i means slot i in both,
// and the tests use the two side by side.
constexpr std::array<const char*, SlotCount> Targets = {"Logo.sys", "WINDOWS/Logow.sys",
                                                        "WINDOWS/Logos.sys"};
constexpr std::array<const char*, SlotCount> WindowsTargets = {
    "C:\\Logo.sys", "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logos.sys"};

// Each logo file has content of its own, so that a file put back in the wrong place shows.
class OriginalsTest : public LogoSetFixture {
  protected:
    void SetUp() override {
        LogoSetFixture::SetUp();
        // Slot 0 is filled with '0', slot 1 with '1' and slot 2 with '2'. LogoMinSize is a length
        // that restore accepts for a kept copy.
        for (std::size_t i = 0; i < SlotCount; ++i)
            machine.makeFile(Targets[i], LogoMinSize, static_cast<char>('0' + i));
        // One picture to a directory leaves ChooseRandom a single candidate, so the outcome is
        // certain: 'n' from PICS, 'm' from MORE.
        machine.makeFile("PICS/new.bmp", LogoMinSize, 'n');
        machine.makeFile("MORE/next.bmp", LogoMinSize, 'm');
    }

    static std::string Original(std::size_t index) {
        return std::string(LogoMinSize, static_cast<char>('0' + index));
    }
    std::string Content(std::size_t index) const {
        return ReadHostFile(machine.onC(Targets[index]));
    }
    // The installation's own directory of kept copies, worked out from the identity.
    fs::path KeptDirectory() const {
        const std::optional<Installation> installation = InstallationOf("C:");
        EXPECT_TRUE(installation);
        return machine.prefix() / "originals" / (installation ? installation->key : "?");
    }
    fs::path Kept(std::size_t index) const { return KeptDirectory() / "files" / Targets[index]; }

    // Installs C:\PICS\new.bmp (or another candidate) over the slot.
    bool Install(std::size_t index, const char* directory = "C:\\PICS") {
        // The slot's earlier files and directories go first; otherwise a second install could draw
        // the first one's picture again. A failure to add or choose is reported here, and the
        // returned value is InstallLogo's own.
        logoSet.ClearFiles(slot(index));
        slot(index).DirCount = 0;
        EXPECT_TRUE(logoSet.AddDir(directory, slot(index)));
        EXPECT_TRUE(logoSet.ChooseRandom(slot(index)));
        return logoSet.InstallLogo(slot(index));
    }
    // Returns void because ASSERT_TRUE needs that. A failed assertion ends this helper, not the
    // test that called it.
    void InstallAll() {
        for (std::size_t i = 0; i < SlotCount; ++i)
            ASSERT_TRUE(Install(i)) << "slot " << i;
    }

    static std::vector<std::string> AllTargets() {
        return {WindowsTargets.begin(), WindowsTargets.end()};
    }
    // Restores the targets; those of which nothing was kept.
    static std::vector<std::string> Restore(const std::vector<std::string>& targets) {
        return RestoreOriginals(targets, {LogoMinSize, LogoMaxSize});
    }

    // Turns the message of a PlatformError into a value to compare. A step that goes through gives
    // "no error", which cannot be taken for an expected refusal; exceptions of other types pass on
    // to the caller.
    static std::string ErrorOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const platform::PlatformError& error) {
            return error.what();
        }
        return "no error";
    }

    const std::string newLogo = std::string(LogoMinSize, 'n');
};

TEST_F(OriginalsTest, FirstInstallKeepsTheOriginalOnceWithItsAttributes) {
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[1], Protected));
    ASSERT_TRUE(Install(1));
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(OriginalCopyOf("c:\\windows\\LOGOW.SYS"), Kept(1))
        << "the copy is named as the file is on the disk";
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));

    ASSERT_TRUE(Install(1, "C:\\MORE"));
    EXPECT_EQ(Content(1), std::string(LogoMinSize, 'm'));
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1)) << "a kept copy is never overwritten";

    Restore({WindowsTargets[1]});
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[1]), Protected | platform::faArchive);
}

TEST_F(OriginalsTest, LogoThatIsNotReplacedIsNotKept) {
    // With no logo file there is nothing to replace, so the install fails, and it does so before
    // any directory for copies is made.
    std::filesystem::remove(machine.onC(Targets[2]));
    EXPECT_FALSE(Install(2));
    EXPECT_FALSE(fs::exists(machine.prefix() / "originals"));
}

// Without its kept copy a logo is never replaced, and it keeps its attributes.
TEST_F(OriginalsTest, FileInTheWayOfTheCopyMeansNoInstall) {
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[0], platform::faHidden));
    // A plain file where the directory belongs stops the copy whatever rights the tests run with,
    // which mode bits would not do for root.
    std::ofstream(machine.prefix() / "originals") << "in the way";
    EXPECT_FALSE(Install(0));
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[0]), platform::faHidden | platform::faArchive);
}

// The record of what was installed is written before the copy takes the logo's place: a record
// that cannot be written means no install, and the logo keeps its content and attributes.
TEST_F(OriginalsTest, RecordThatCannotBeWrittenMeansNoInstall) {
    ASSERT_TRUE(Install(1));
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[0], platform::faHidden));
    ASSERT_TRUE(Install(0, "C:\\MORE"));
    const fs::path record = Kept(0).native() + ":installed";
    ASSERT_TRUE(fs::exists(record));
    fs::remove(record);
    fs::create_directory(record);
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[0], platform::faHidden));

    EXPECT_FALSE(Install(0));
    EXPECT_EQ(Content(0), std::string(LogoMinSize, 'm'));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[0]), platform::faHidden | platform::faArchive);
}

// Once the originals are kept, an installation flushes only what must survive a crash: the new
// logo and the directory that holds it. The record beside the copy is advisory.
TEST_F(OriginalsTest, LaterInstallsFlushOnlyEachNewLogoAndItsDirectory) {
    InstallAll();
    const unsigned long before = platform::AtomicFileFlushes();
    for (std::size_t i = 0; i < SlotCount; ++i)
        ASSERT_TRUE(Install(i, "C:\\MORE")) << "slot " << i;
    EXPECT_EQ(platform::AtomicFileFlushes() - before, 2 * SlotCount);
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(DescribeLogoFile(WindowsTargets[i]).installedFrom, "C:\\MORE\\next.bmp")
            << "the record names what was copied";
}

// The installation's attribute rule, row by row: the logo file's own attributes are reset before
// the copy, which then takes the candidate's, as a copy does; the kept original keeps the file's
// own, and a restore puts them back.
struct AttributeCase {
    int logoFile;
    int candidate;
};

void PrintTo(const AttributeCase& row, std::ostream* out) {
    *out << "logo file 0x" << std::hex << row.logoFile << ", candidate 0x" << row.candidate;
}

class InstalledAttributesTest : public OriginalsTest,
                                public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(InstalledAttributesTest, TheLogoTakesTheCandidatesAndTheOriginalKeepsItsOwn) {
    const AttributeCase& row = GetParam();
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[1], row.logoFile));
    ASSERT_TRUE(platform::FileSetAttr("C:\\PICS\\new.bmp", row.candidate));

    ASSERT_TRUE(Install(1));
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[1]), row.candidate | platform::faArchive);

    Restore({WindowsTargets[1]});
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[1]), row.logoFile | platform::faArchive);
}

INSTANTIATE_TEST_SUITE_P(Attributes, InstalledAttributesTest,
                         ::testing::Values(AttributeCase{Protected, 0}, AttributeCase{0, 0},
                                           AttributeCase{platform::faHidden, platform::faSysFile},
                                           AttributeCase{0, platform::faReadOnly},
                                           AttributeCase{platform::faReadOnly, Protected}));

TEST_F(OriginalsTest, UnwritableOriginalsDirectoryMeansNoInstallForAnOrdinaryUser) {
    fs::create_directories(machine.prefix() / "originals");
    chmod((machine.prefix() / "originals").c_str(), 0555);
    // The mode 0555 set above binds an ordinary user only, so the right to override it has to be
    // dropped, and a child does that to leave the test process its own rights. The child reports
    // by string: empty for success, "skip: " when the right cannot be dropped, anything else for a
    // failure. The parent then judges by the files on the disk, which both share.
    const platform_test::ChildOutcome outcome = platform_test::RunInChild([&]() -> std::string {
        if (!platform_test::DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        return Install(0) ? "installed without a kept copy" : "";
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_FALSE(fs::exists(Kept(0)));
}

TEST_F(OriginalsTest, RestorePutsBackTheSlotsAskedFor) {
    InstallAll();
    // The last slot alone, so that a restore which ignored its list would show in slots 0 and 1.
    Restore({WindowsTargets[2]});
    EXPECT_EQ(Content(0), newLogo);
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(Content(2), Original(2));

    // Slot 2 has its original back already, so this call also covers a slot with nothing left to
    // undo.
    Restore(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
        EXPECT_EQ(platform::FileGetAttr(WindowsTargets[i]), platform::faArchive);
        EXPECT_TRUE(platform_test::TemporaryCopies(machine.onC(Targets[i]).parent_path()).empty());
    }
}

// A slot without a kept copy is named and left alone; the others are restored.
TEST_F(OriginalsTest, RestoreWithoutAKeptCopyLeavesThatSlotAlone) {
    ASSERT_TRUE(Install(0));
    ASSERT_TRUE(Install(2));
    // Two ways to have no copy: slot 1 was never replaced, slot 2 loses the copy it had. Both are
    // named, in the order asked for. Slot 1 still holds '1', while slot 2 stays at the installed
    // 'n'.
    fs::remove(Kept(2));
    EXPECT_EQ(Restore(AllTargets()),
              (std::vector<std::string>{WindowsTargets[1], WindowsTargets[2]}));
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(Content(2), newLogo);
}

// One target that cannot be written stops the whole restore before any file is replaced, also
// those staged before it.
TEST_F(OriginalsTest, RestoreIsAllOrNothingWhenOneTargetCannotBeWritten) {
    InstallAll();
    // This closes the WINDOWS directory but not the root, so slot 0 could be written and slot 1 is
    // the first that cannot. Finding 'n' in slot 0 afterwards shows that writability was settled
    // for the later targets before the first one was replaced.
    chmod(machine.onC("WINDOWS").c_str(), 0555);
    const platform_test::ChildOutcome outcome = platform_test::RunInChild([&]() -> std::string {
        if (!platform_test::DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        return ErrorOf([] { Restore(AllTargets()); });
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "Could not restore C:\\WINDOWS\\Logow.sys: Permission denied");
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), newLogo) << "slot " << i;
    // The root is where the file staged for slot 0 would be left over.
    EXPECT_TRUE(platform_test::TemporaryCopies(machine.driveC()).empty());
}

TEST_F(OriginalsTest, InstallationIsRecordedBesideItsCopies) {
    ASSERT_TRUE(Install(0));
    const std::optional<Installation> installation = InstallationOf("C:\\");
    ASSERT_TRUE(installation);
    EXPECT_EQ(ReadHostFile(KeptDirectory() / "installation"), installation->identity + "\n");
    EXPECT_EQ(installation->identity.rfind(fs::canonical(machine.driveC()).native() + " on ", 0),
              0u)
        << installation->identity;
    EXPECT_TRUE(installation->key.starts_with("drive_c-")) << installation->key;
    EXPECT_EQ(InstallationOf("c:\\WINDOWS\\Logow.sys")->key, installation->key)
        << "every path on the drive names the same installation";
}

// What the program last installed is recorded beside the copy; a logo that holds something else
// now (a picture the user put there himself) is reported and left alone, the others with it.
TEST_F(OriginalsTest, LogoThatNoLongerHoldsWhatWasInstalledIsNotOverwritten) {
    InstallAll();
    // As long as a real logo, so the content alone tells it from the installed one.
    machine.makeFile(Targets[2], LogoMinSize, 'u');
    EXPECT_EQ(ErrorOf([] { Restore(AllTargets()); }),
              "Could not restore C:\\WINDOWS\\Logos.sys: it no longer holds the logo that "
              "Zorvelin installed there, so it is left as it is");
    EXPECT_EQ(Content(0), newLogo);
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(Content(2), std::string(LogoMinSize, 'u'));

    // A later install records its own picture, and from then on the slot is restored again.
    ASSERT_TRUE(Install(2, "C:\\MORE"));
    Restore(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
    // The slots now hold their originals and not what was installed last, and restore has to
    // accept that too.
    Restore(AllTargets());
    EXPECT_EQ(Content(2), Original(2)) << "a restored logo may be restored again";
}

// The README's own step: drive C: re-pointed at another installation. Its logos are its own,
// kept on their first replacement, and the first installation's are never put onto it.
TEST_F(OriginalsTest, ReplacedDriveIsAnotherInstallation) {
    InstallAll();
    const fs::path other = machine.prefix() / "win98";
    for (std::size_t i = 0; i < SlotCount; ++i) {
        fs::create_directories((other / Targets[i]).parent_path());
        std::ofstream(other / Targets[i]) << std::string(LogoMinSize, static_cast<char>('A' + i));
    }
    fs::create_directory(other / "PICS");
    fs::copy_file(machine.onC("PICS/new.bmp"), other / "PICS" / "new.bmp");
    const auto repoint = [&](const fs::path& root) {
        fs::remove(machine.prefix() / "dosdevices" / "c:");
        fs::create_directory_symlink(root, machine.prefix() / "dosdevices" / "c:");
        platform::ResetMachine();
    };
    const fs::path firstCopy = Kept(1);
    repoint(other);
    EXPECT_NE(Kept(1), firstCopy);
    for (const char* target : WindowsTargets)
        EXPECT_FALSE(HasKeptOriginal(target)) << target;
    EXPECT_EQ(Restore({WindowsTargets[1]}), std::vector<std::string>{WindowsTargets[1]});
    EXPECT_EQ(ReadHostFile(other / Targets[1]), std::string(LogoMinSize, 'B'));

    ASSERT_TRUE(Install(1));
    EXPECT_EQ(ReadHostFile(Kept(1)), std::string(LogoMinSize, 'B'));
    EXPECT_EQ(ReadHostFile(firstCopy), Original(1));
    Restore({WindowsTargets[1]});
    EXPECT_EQ(ReadHostFile(other / Targets[1]), std::string(LogoMinSize, 'B'));

    repoint(machine.driveC());
    Restore(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
}

// Copies that an earlier version kept by drive letter are the drive's installation's from the
// first time they are needed.
TEST_F(OriginalsTest, CopiesKeptByDriveLetterAreAdopted) {
    ASSERT_TRUE(Install(1));
    const fs::path former = machine.prefix() / "originals" / "c" / Targets[1];
    fs::remove_all(KeptDirectory());
    fs::create_directories(former.parent_path());
    std::ofstream(former) << Original(1);
    std::ofstream(former.string() + ":attributes") << "0x7\n";

    EXPECT_TRUE(HasKeptOriginal(WindowsTargets[1]));
    EXPECT_FALSE(fs::exists(machine.prefix() / "originals" / "c"));
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));
    Restore({WindowsTargets[1]});
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[1]), Protected | platform::faArchive);
}

// What is in a kept copy's place but is no copy that restore may put back.
struct SpoiledCopy {
    const char* name;
    // Gets the path of the kept copy and that of a file outside originals/ for a link to lead to.
    std::function<void(const fs::path& copy, const fs::path& host)> spoil;
    const char* refusal; // a part of the message
};

// The three lengths mark the limits: 1000 and 0 bytes lie below the least, and LogoMaxSize itself,
// 131000 bytes, already counts as too long.
const SpoiledCopy SpoiledCopies[] = {
    {"Fifo",
     [](const fs::path& copy, const fs::path&) {
         // Opening a fifo for reading normally waits for a writer, and none comes, so the refusal
         // has to rest on the kind of file and not on what can be read from it.
         fs::remove(copy);
         mkfifo(copy.c_str(), 0600);
     },
     "is not a regular file"},
    {"LinkToDevZero",
     [](const fs::path& copy, const fs::path&) {
         // This device never reaches an end, so a restore that followed the link and read on would
         // not finish.
         fs::remove(copy);
         fs::create_symlink("/dev/zero", copy);
     },
     "is a link, not a copy"},
    {"LinkToHostFile",
     [](const fs::path& copy, const fs::path& host) {
         // The file behind the link has a logo's length, so nothing but the link itself gives it
         // away.
         fs::remove(copy);
         fs::create_symlink(host, copy);
     },
     "is a link, not a copy"},
    {"Truncated", [](const fs::path& copy, const fs::path&) { truncate(copy.c_str(), 1000); },
     "is 1000 bytes long, which no logo file is"},
    {"Empty", [](const fs::path& copy, const fs::path&) { truncate(copy.c_str(), 0); },
     "is 0 bytes long, which no logo file is"},
    {"TooLong", [](const fs::path& copy, const fs::path&) { truncate(copy.c_str(), LogoMaxSize); },
     "is 131000 bytes long, which no logo file is"},
    {"LinkedDirectory",
     [](const fs::path& copy, const fs::path& host) {
         // Here the copy's own name is no link; its directory is. The path still leads to a
         // regular file of the right length, so the directories on the way must be looked at as
         // well.
         fs::rename(copy.parent_path(), copy.parent_path().string() + ".away");
         fs::create_directory_symlink(host.parent_path(), copy.parent_path());
     },
     "where a directory of kept copies belongs"},
};

class SpoiledCopyTest : public OriginalsTest, public ::testing::WithParamInterface<SpoiledCopy> {};

TEST_P(SpoiledCopyTest, IsRefusedAndNothingIsWritten) {
    InstallAll();
    const fs::path outside = machine.makeFile("OUTSIDE/Logow.sys", LogoMinSize, 'o');
    GetParam().spoil(Kept(1), outside);
    EXPECT_TRUE(HasKeptOriginal(WindowsTargets[1])) << "and restore must refuse it";
    const std::string error = ErrorOf([] { Restore(AllTargets()); });
    EXPECT_TRUE(error.starts_with("Could not restore C:\\WINDOWS\\Logow.sys: ")) << error;
    EXPECT_NE(error.find(GetParam().refusal), std::string::npos) << error;
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), newLogo) << "slot " << i;
    EXPECT_EQ(ReadHostFile(outside), std::string(LogoMinSize, 'o'));
    EXPECT_FALSE(fs::exists(machine.prefix() / "originals" / "pending-restore"));
}

INSTANTIATE_TEST_SUITE_P(Copies, SpoiledCopyTest, ::testing::ValuesIn(SpoiledCopies),
                         [](const auto& info) { return std::string(info.param.name); });

// A link that points at nothing is no kept copy: the slot is named as one without an original,
// and the others are restored.
TEST_F(OriginalsTest, DanglingLinkIsNoKeptCopy) {
    InstallAll();
    fs::remove(Kept(1));
    fs::create_symlink("nothing", Kept(1));
    EXPECT_FALSE(HasKeptOriginal(WindowsTargets[1]));
    EXPECT_EQ(Restore(AllTargets()), std::vector<std::string>{WindowsTargets[1]});
    EXPECT_TRUE(Content(0) == Original(0));
    EXPECT_TRUE(Content(1) == newLogo);
    EXPECT_TRUE(Content(2) == Original(2));
}

// Links planted under originals/ before the first install are never followed: a write through
// them would land outside the prefix.
TEST_F(OriginalsTest, LinksPlantedUnderOriginalsAreNeverFollowed) {
    const fs::path outside = machine.makeDir("OUTSIDE");
    const fs::path victim = machine.makeFile("OUTSIDE/victim", 4, 'v');
    // Stops one level above the copy's directory, so that the directory's own name is free for the
    // link.
    fs::create_directories(Kept(1).parent_path().parent_path());
    fs::create_directory_symlink(outside, Kept(1).parent_path());
    EXPECT_FALSE(Install(1)) << "no copy can be kept, so nothing is replaced";
    EXPECT_EQ(Content(1), Original(1));

    fs::create_directories(Kept(0).parent_path());
    // This time the link stands in the place of the copy itself, and it is removed instead of
    // ending the install. A linked directory above the copy, as in the first half, does end it.
    fs::create_symlink(victim, Kept(0));
    ASSERT_TRUE(Install(0)) << "a link is no copy: it goes, and the copy takes its place";
    EXPECT_FALSE(fs::is_symlink(Kept(0)));
    EXPECT_EQ(ReadHostFile(Kept(0)), Original(0));
    EXPECT_EQ(ReadHostFile(victim), "vvvv");
    // A write through the directory link would have left a Logow.sys beside victim.
    EXPECT_EQ(platform_test::HostEntries(outside), std::vector<std::string>{"victim"});
}

// Restore never creates a logo file, nor writes onto a drive whose installation is not there:
// each refusal comes before anything is written.
struct MissingTarget {
    const char* name;
    std::function<void(const testing_support::TempMachine&)> prepare;
    // The whole message, compared for equality, where SpoiledCopy gives a part to search for.
    const char* refusal;
};

const MissingTarget MissingTargets[] = {
    {"Directory",
     [](const testing_support::TempMachine& machine) { fs::remove_all(machine.onC("WINDOWS")); },
     "Could not restore C:\\WINDOWS\\Logow.sys: its directory does not exist"},
    {"LogoFile",
     [](const testing_support::TempMachine& machine) {
         // The last of the three targets: the first two could be restored, so a restore that
         // checked each one just before writing it would have changed them by now.
         fs::remove(machine.onC("WINDOWS/Logos.sys"));
     },
     "Could not restore C:\\WINDOWS\\Logos.sys: the logo file is missing, and restore never "
     "creates one"},
    {"EmptyRoot",
     [](const testing_support::TempMachine& machine) {
         // An empty directory behind the drive letter looks like a mount point with nothing
         // mounted. The link's target is relative to dosdevices, so "../mnt" is the directory made
         // here in the prefix.
         fs::create_directory(machine.prefix() / "mnt");
         fs::remove(machine.prefix() / "dosdevices" / "c:");
         fs::create_directory_symlink("../mnt", machine.prefix() / "dosdevices" / "c:");
         platform::ResetMachine();
     },
     "Could not restore C:\\Logo.sys: drive C: is an empty directory (is the installation "
     "mounted?)"},
};

class MissingTargetTest : public OriginalsTest,
                          public ::testing::WithParamInterface<MissingTarget> {};

TEST_P(MissingTargetTest, IsRefusedBeforeAnythingIsWritten) {
    InstallAll();
    std::map<std::string, std::string> before;
    GetParam().prepare(machine);
    // Taken after prepare, whose own changes must not count. Directories are entered with empty
    // content, so an added or removed entry shows as well as a changed file. Links to directories
    // are listed but not entered, which is the iterator's default.
    for (const auto& entry : fs::recursive_directory_iterator(machine.prefix()))
        before[entry.path()] = entry.is_regular_file() ? ReadHostFile(entry.path()) : "";
    EXPECT_EQ(ErrorOf([] { Restore(AllTargets()); }), GetParam().refusal);
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(machine.prefix()))
        after[entry.path()] = entry.is_regular_file() ? ReadHostFile(entry.path()) : "";
    EXPECT_TRUE(before == after) << "the restore wrote something";
}

INSTANTIATE_TEST_SUITE_P(Targets, MissingTargetTest, ::testing::ValuesIn(MissingTargets),
                         [](const auto& info) { return std::string(info.param.name); });

enum class TemporaryFiles { Unnamed, Named };

// A process killed at the worst moment of a first install or of a restore leaves every file
// whole, on a file system with unnamed temporary files and on one without (FAT); the next run
// leaves no temporary file behind.
class OriginalsKillTest : public OriginalsTest,
                          public ::testing::WithParamInterface<TemporaryFiles> {
  protected:
    void SetUp() override {
        OriginalsTest::SetUp();
        // This switch outlives the test object, so TearDown turns it off again; otherwise later
        // tests in the process would run with named files.
        platform::UseNamedTemporaryFilesOnly(GetParam() == TemporaryFiles::Named);
    }
    void TearDown() override {
        platform::UseNamedTemporaryFilesOnly(false);
        OriginalsTest::TearDown();
    }

    // Runs the step in a child that kills itself at the given point; true when it died there.
    static bool DiesAt(OriginalsStep point, const std::function<void()>& step) {
        const pid_t child = fork();
        if (child == 0) {
            SetOriginalsStepHook([point](OriginalsStep reached) {
                if (reached == point)
                    raise(SIGKILL);
            });
            step();
            _exit(0);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    // Looks where a killed run may have left something: beside slot 0, beside slots 1 and 2, and
    // beside the kept copy of slot 1.
    void ExpectNoTemporaryFiles() const {
        for (const fs::path& directory :
             {machine.driveC(), machine.onC("WINDOWS"), Kept(1).parent_path()})
            EXPECT_TRUE(platform_test::TemporaryCopies(directory).empty()) << directory;
    }
};

TEST_P(OriginalsKillTest, KilledFirstInstallLeavesTheOriginalAndAWholeCopy) {
    ASSERT_TRUE(DiesAt(OriginalsStep::CopyKept, [&] { Install(1); }));
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));

    ASSERT_TRUE(Install(1));
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));
    ExpectNoTemporaryFiles();
}

TEST_P(OriginalsKillTest, KilledRestoreReplacesNothingAndTheNextOneEverything) {
    InstallAll();
    ASSERT_TRUE(DiesAt(OriginalsStep::RestoreStaged, [] { Restore(AllTargets()); }));
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), newLogo) << "slot " << i;

    Restore(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
    ExpectNoTemporaryFiles();
}

// Once the record of the restore is written, a killed restore is finished by the next start of
// any of the programs, all together.
TEST_P(OriginalsKillTest, RestoreKilledHalfwayIsFinishedByTheNextStart) {
    InstallAll();
    ASSERT_TRUE(DiesAt(OriginalsStep::RestorePartlyDone, [] { Restore(AllTargets()); }));
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_EQ(Content(1), newLogo);
    const fs::path journal = machine.prefix() / "originals" / "pending-restore";
    ASSERT_TRUE(fs::exists(journal));

    CompletePendingRestore();
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
    EXPECT_FALSE(fs::exists(journal));
    ExpectNoTemporaryFiles();
}

// The record names the installation: while the drive leads to another one, it waits.
TEST_P(OriginalsKillTest, UnfinishedRestoreWaitsForItsInstallation) {
    InstallAll();
    ASSERT_TRUE(DiesAt(OriginalsStep::RestorePartlyDone, [] { Restore(AllTargets()); }));
    const fs::path other = machine.prefix() / "win98";
    fs::create_directories(other / "WINDOWS");
    std::ofstream(other / Targets[1]) << "other";
    const fs::path link = machine.prefix() / "dosdevices" / "c:";
    fs::remove(link);
    fs::create_directory_symlink(other, link);
    platform::ResetMachine();
    CompletePendingRestore();
    EXPECT_EQ(ReadHostFile(other / Targets[1]), "other");

    fs::remove(link);
    fs::create_directory_symlink(machine.driveC(), link);
    platform::ResetMachine();
    CompletePendingRestore();
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, OriginalsKillTest,
                         ::testing::Values(TemporaryFiles::Unnamed, TemporaryFiles::Named),
                         [](const auto& info) {
                             return info.param == TemporaryFiles::Named ? "Named" : "Unnamed";
                         });

// The replacing writer's entry point for a slot's logo file keeps the original before it writes.
class ReplaceLogoFileTest : public platform_test::MachineTest {};

TEST_F(ReplaceLogoFileTest, ALogoFileKeepsItsOriginalFirst) {
    const fs::path target = machine.makeFile("WINDOWS/Logow.sys", 100, 'o');
    const std::vector<std::uint8_t> NewBytes = {'n', 'e', 'w'};

    ReplaceLogoFile("C:\\WINDOWS\\Logow.sys", NewBytes);

    const std::optional<fs::path> kept = OriginalCopyOf("C:\\WINDOWS\\Logow.sys");
    ASSERT_TRUE(kept);
    EXPECT_EQ(ReadHostFile(*kept), std::string(100, 'o'));
    EXPECT_EQ(ReadHostFile(target), "new");
}

} // namespace
