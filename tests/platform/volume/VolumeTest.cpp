/*
 * Checks how a drive letter or a DOS path leads to a volume, and what that volume then does with
 * files and directories. A path goes through OnItsVolume, which pairs the volume with the located
 * path, and Find turns that into a file object whose reads and attribute changes need no second
 * lookup. Directories go through List in the same way. The mapping from letters to volumes is
 * state shared by the whole process, kept until ResetMachine, so a test that changes the host's
 * links has to reset before it sees them.
 */
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "platform/volume/DriveVolumes.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

class VolumeTest : public MachineTest {};

TEST_F(VolumeTest, AMappedDriveLetterLeadsToItsVolumeInEitherCase) {
    platform::Volume* volume = platform::VolumeOf('C');
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(platform::VolumeOf('c'), volume);
    EXPECT_EQ(platform::VolumeOfPath("c:\\windows\\logow.sys"), volume);
    // No backslash follows the colon, so this path is relative to the drive's current directory;
    // the letter alone picks the volume.
    EXPECT_EQ(platform::VolumeOfPath("C:relative"), volume);
}

TEST_F(VolumeTest, WhatNamesNoMappedDriveHasNoVolume) {
    EXPECT_EQ(platform::VolumeOf('Q'), nullptr);
    EXPECT_EQ(platform::VolumeOf('1'), nullptr);
    EXPECT_EQ(platform::VolumeOfPath("Q:\\LOGO.SYS"), nullptr);
    EXPECT_EQ(platform::VolumeOfPath("\\\\server\\share\\LOGO.SYS"), nullptr);
    EXPECT_EQ(platform::VolumeOfPath(""), nullptr);
}

TEST_F(VolumeTest, APathIsLocatedOnceOnItsVolumeWithTheTextItWasGivenIn) {
    // The path below names no drive, so the current directory supplies it: "windows\.\LOGOW.SYS"
    // becomes "C:\windows\LOGOW.SYS", with the "." dropped and the letters' case kept.
    ASSERT_TRUE(platform::SetCurrentDir("C:\\"));
    const std::optional<platform::VolumePath> file = platform::OnItsVolume("windows\\.\\LOGOW.SYS");
    ASSERT_TRUE(file);
    EXPECT_EQ(&file->volume, platform::VolumeOf('C'));
    EXPECT_EQ(file->path.given, "windows\\.\\LOGOW.SYS");
    EXPECT_EQ(platform::ToText(file->path.location), "C:\\windows\\LOGOW.SYS");
    EXPECT_FALSE(file->path.namesOnlyADirectory);

    EXPECT_FALSE(platform::OnItsVolume("Q:\\LOGO.SYS")) << "no drive";
    EXPECT_FALSE(platform::OnItsVolume("C:\\*.bmp")) << "no file may have that name";
}

TEST_F(VolumeTest, AFileFoundOnceIsWhatEachStepActsOn) {
    machine.makeFile("WINDOWS/Logow.sys", 7, 'o');
    const std::optional<platform::VolumePath> logo =
        platform::OnItsVolume("c:\\windows\\LOGOW.SYS");
    ASSERT_TRUE(logo);
    const std::unique_ptr<platform::VolumeFile> file = logo->volume.Find(logo->path);
    ASSERT_NE(file, nullptr);
    // The stored path has the case found on disk, not the case asked for, and no drive letter.
    EXPECT_EQ(file->StoredPath(), "WINDOWS\\Logow.sys");
    const std::vector<std::uint8_t> content = file->ReadSmallFile(1024);
    EXPECT_EQ(std::string(content.begin(), content.end()), "ooooooo");
    ASSERT_TRUE(file->SetAttributes(platform::faHidden));
    // Only faHidden was set, yet faArchive is reported beside it.
    EXPECT_EQ(file->Attributes(), platform::faArchive | platform::faHidden);
    EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS\\Logow.sys"), file->Attributes());

    // Locate succeeds for a name that does not exist, so it is Find that reports the missing file,
    // with null.
    EXPECT_EQ(logo->volume.Find(*platform::Locate("C:\\WINDOWS\\Logos.sys")), nullptr);
}

TEST_F(VolumeTest, AFileFoundThroughALinkOffItsDriveIsNotReadOrChanged) {
    const fs::path outside = machine.prefix() / "outside.sys";
    { std::ofstream(outside) << "secret"; }
    machine.makeDir("WINDOWS");
    MakeSymlink(outside, machine.onC("WINDOWS/Logow.sys"));
    const std::optional<platform::VolumePath> logo =
        platform::OnItsVolume("C:\\WINDOWS\\Logow.sys");
    ASSERT_TRUE(logo);
    const std::unique_ptr<platform::VolumeFile> file = logo->volume.Find(logo->path);
    // Finding the link succeeds; the refusal comes from each operation on the file.
    ASSERT_NE(file, nullptr);
    EXPECT_THROW(file->ReadSmallFile(1024), platform::FileReadError);
    EXPECT_FALSE(file->SetAttributes(platform::faHidden));
    // Looks at the link's target itself, to show that the refused change did not reach it through
    // the link.
    EXPECT_EQ(ReadDosAttrib(outside), std::nullopt);
}

TEST_F(VolumeTest, AMappingChangedOnTheHostCountsAfterTheMachineIsReset) {
    // This lookup must come before the link is made: it loads the drive table, which would
    // otherwise first be read with D: already in it.
    ASSERT_NE(platform::VolumeOf('C'), nullptr);
    const fs::path mapping = machine.prefix() / "dosdevices" / "d:";
    MakeSymlink(machine.driveC(), mapping);
    EXPECT_EQ(platform::VolumeOf('D'), nullptr) << "the drive table is read once per machine";

    platform::ResetMachine();

    EXPECT_NE(platform::VolumeOf('D'), nullptr);
}

TEST_F(VolumeTest, TellsTheFreeSpaceOfItsDrive) {
    const std::optional<std::uint64_t> free = platform::VolumeOf('C')->FreeBytes();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
}

TEST_F(VolumeTest, ListsADirectoryWithStatusAndAttributesOnlyWhenAsked) {
    machine.makeFile("Logos/a.sys", 12);
    SetDosAttrib(machine.makeFile("Logos/h.sys", 3), "0x2");
    const std::unique_ptr<platform::DirectoryListing> listing =
        platform::VolumeOf('C')->List(*platform::Locate("C:\\LOGOS"));
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    while (const auto entry = listing->Next())
        names.insert(std::string(entry->name));
    // Looks only for the two names, so neither the order of the listing nor further entries
    // matter.
    EXPECT_TRUE(names.count("a.sys") && names.count("h.sys"));

    const std::optional<platform::VolumeEntryStatus> status = listing->Status("a.sys");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, 12u);
    EXPECT_FALSE(status->isDirectory);
    EXPECT_EQ(listing->Attributes("h.sys"), platform::faArchive | platform::faHidden);
    EXPECT_FALSE(listing->Status("missing.sys"));
    EXPECT_EQ(platform::VolumeOf('C')->List(*platform::Locate("C:\\MISSING")), nullptr);
}

} // namespace
