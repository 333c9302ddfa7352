#include <filesystem>

#include "LogoSetFixture.h"
#include "platform/rtl/FileServices.h"

namespace {

using testing_support::ReadHostFile;

class InstallationTest : public LogoSetFixture {
  protected:
    void SetUp() override {
        LogoSetFixture::SetUp();
        // All four files have the same valid size, so only their content tells an old logo from a
        // new one.
        machine.makeFile("Logo.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logow.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logos.sys", LogoMinSize, 'o');
        machine.makeFile("PICS/new.bmp", LogoMinSize, 'n');
    }
    // Marks the slot and gives it the one candidate C:\PICS\new.bmp.
    void Choose(std::size_t index) {
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(index)));
        slot(index).Marked = true;
        // With a single file in the directory the random draw has one possible result, whatever
        // the clock says.
        ASSERT_TRUE(logoSet.ChooseRandom(slot(index)));
        ASSERT_EQ(slot(index).CurrentFile, "C:\\PICS\\new.bmp");
    }
    std::string Content(std::string_view relative) const {
        return ReadHostFile(machine.onC(relative));
    }
    const std::string oldLogo = std::string(LogoMinSize, 'o');
    const std::string newLogo = std::string(LogoMinSize, 'n');
};

TEST_F(InstallationTest, CopiesTheChosenFileOverEachTarget) {
    for (std::size_t i = 0; i < SlotCount; ++i) {
        Choose(i);
        EXPECT_TRUE(logoSet.InstallLogo(slot(i))) << "slot " << i;
    }
    EXPECT_EQ(Content("Logo.sys"), newLogo);
    EXPECT_EQ(Content("WINDOWS/Logow.sys"), newLogo);
    EXPECT_EQ(Content("WINDOWS/Logos.sys"), newLogo);
}

TEST_F(InstallationTest, TargetIsBuiltFromTheDirectoriesAtInstallationTime) {
    machine.makeFile("BOOT/Logo.sys", LogoMinSize, 'o');
    Choose(0);
    // The directory changes after the choice, so a target path remembered from then would still
    // overwrite C:\Logo.sys.
    logoSet.BootDir = "C:\\BOOT\\";
    EXPECT_TRUE(logoSet.InstallLogo(slot(0)));
    EXPECT_EQ(Content("BOOT/Logo.sys"), newLogo);
    EXPECT_EQ(Content("Logo.sys"), oldLogo);
}

TEST_F(InstallationTest, ProtectedLogoIsOverwrittenAndKeepsNoneOfItsAttributes) {
    ASSERT_TRUE(platform::FileSetAttr("C:\\Logo.sys", platform::faReadOnly | platform::faHidden |
                                                          platform::faSysFile));
    Choose(0);
    EXPECT_TRUE(logoSet.InstallLogo(slot(0)));
    EXPECT_EQ(Content("Logo.sys"), newLogo);
    // The copy does not bring the old attributes back: read-only, hidden and system are gone and
    // only archive is left.
    EXPECT_EQ(platform::FileGetAttr("C:\\Logo.sys"), platform::faArchive);
}

TEST_F(InstallationTest, ChosenFileThatIsTheTargetItselfIsNotCopied) {
    for (const char* source : {"C:\\Logo.sys", "c:\\LOGO.SYS"}) {
        ASSERT_TRUE(platform::FileSetAttr("C:\\Logo.sys", platform::faHidden));
        slot(0).CurrentFile = source;
        EXPECT_EQ(logoSet.InstallSlot(slot(0)), InstallResult::AlreadyInPlace) << source;
        EXPECT_EQ(platform::FileGetAttr("C:\\Logo.sys"), platform::faArchive)
            << "the attributes are reset all the same";
        EXPECT_EQ(Content("Logo.sys"), oldLogo);
    }
}

TEST_F(InstallationTest, MissingTargetIsNeverCreated) {
    std::filesystem::remove(machine.onC("WINDOWS/Logos.sys"));
    Choose(2);
    EXPECT_EQ(logoSet.InstallSlot(slot(2)), InstallResult::NoLogoFile);
    EXPECT_FALSE(std::filesystem::exists(machine.onC("WINDOWS/Logos.sys")));
}

TEST_F(InstallationTest, FailedCopyLeavesTheTargetIntactWithItsAttributes) {
    constexpr int Protected =
        platform::faReadOnly | platform::faHidden | platform::faSysFile | platform::faArchive;
    ASSERT_TRUE(platform::FileSetAttr("C:\\WINDOWS\\Logow.sys", Protected));
    Choose(1);
    std::filesystem::remove(machine.onC("PICS/new.bmp"));
    EXPECT_EQ(logoSet.InstallSlot(slot(1)), InstallResult::NotReplaced);
    EXPECT_EQ(Content("WINDOWS/Logow.sys"), oldLogo);
    EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS\\Logow.sys"), Protected);
}

// The size rule holds for the bytes installed, not only for the size the scan saw.
TEST_F(InstallationTest, ACandidateThatLeftTheSizeWindowSinceTheScanIsNotInstalled) {
    // The upper bound is exclusive, so LogoMaxSize itself is already outside the window.
    for (const std::uintmax_t size : {LogoMaxSize, LogoMinSize - 1, std::uintmax_t{5'000'000}}) {
        // The round before left the file at a wrong size, and Choose needs a valid one for the
        // scan to accept it.
        machine.makeFile("PICS/new.bmp", LogoMinSize, 'n');
        Choose(0);
        std::filesystem::resize_file(machine.onC("PICS/new.bmp"), size);
        EXPECT_FALSE(logoSet.InstallLogo(slot(0))) << size;
        EXPECT_EQ(Content("Logo.sys"), oldLogo) << size;
    }
}

TEST_F(InstallationTest, TargetThatIsADirectoryIsLeftAlone) {
    std::filesystem::remove(machine.onC("WINDOWS/Logow.sys"));
    machine.makeFile("WINDOWS/Logow.sys/inside.txt", 5);
    Choose(1);
    EXPECT_EQ(logoSet.InstallSlot(slot(1)), InstallResult::NoLogoFile);
    EXPECT_EQ(Content("WINDOWS/Logow.sys/inside.txt"), "xxxxx");
}

TEST_F(InstallationTest, PathsBeyondTheLimitCopyNothing) {
    // A long BootDir whose first 260 characters would name C:\Logo.sys's directory again.
    const std::string padding(300, '\\');
    Choose(0);
    logoSet.BootDir = "C:\\" + padding;
    EXPECT_FALSE(logoSet.InstallLogo(slot(0)));
    // BootDir is valid again, so the second attempt can fail only because of the overlong source
    // path.
    logoSet.BootDir = "C:\\";
    slot(0).CurrentFile = "C:\\PICS\\" + padding + "new.bmp";
    EXPECT_FALSE(logoSet.InstallLogo(slot(0)));
    EXPECT_EQ(Content("Logo.sys"), oldLogo);
}

TEST_F(InstallationTest, InstallMarkedSkipsUnmarkedAndEmptySlotsAndGoesOnAfterAFailure) {
    std::filesystem::remove(machine.onC("Logo.sys"));
    Choose(0);
    Choose(2);
    slot(1).Marked = true; // marked, but without candidates
    // Slot 0 fails for want of a target and slot 1 has nothing to install. The new content of slot
    // 2 shows that neither stops the loop.
    logoSet.InstallMarked();
    EXPECT_FALSE(std::filesystem::exists(machine.onC("Logo.sys")));
    EXPECT_EQ(Content("WINDOWS/Logow.sys"), oldLogo);
    EXPECT_EQ(Content("WINDOWS/Logos.sys"), newLogo);
}

TEST_F(InstallationTest, AChosenLogoIsInstalledWhateverALaterScanFound) {
    Choose(1);
    // The slot's only directory goes, and a new pick finds nothing: the logo the slot was given
    // is still the one installed.
    logoSet.RemoveDir(0, slot(1));
    ASSERT_FALSE(logoSet.ChooseRandom(slot(1)));
    logoSet.InstallMarked();
    EXPECT_EQ(Content("WINDOWS/Logow.sys"), newLogo);
}

} // namespace
