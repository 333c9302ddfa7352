/*
 * Checks the state that Init leaves in a logo set, how target paths are built, how directories
 * enter and leave a slot's list, and the limits on marking and on the mask. Every test starts from
 * the fixture's fresh set, so the lists begin empty and a change to one slot can be told from the
 * state of the others.
 */
#include "LogoSetFixture.h"

namespace {

using Dirs = std::vector<std::string>;

class LogoSetTest : public LogoSetFixture {};

TEST_F(LogoSetTest, InitGivesUnmarkedInteractiveSetWithTargetPaths) {
    EXPECT_TRUE(logoSet.Interactive);
    const char* expected[] = {"C:\\Logo.sys", "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logos.sys"};
    for (std::size_t i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(logoSet.LogoRefs[i], &logoSet.Logos[i]);
        EXPECT_FALSE(slot(i).Marked);
        EXPECT_EQ(slot(i).DirCount, 0);
        EXPECT_EQ(slot(i).FileCount, 0);
        EXPECT_EQ(slot(i).CurrentFile, expected[i]) << "the target path even without the file";
    }
}

TEST_F(LogoSetTest, TargetPathJoinsBootDirWithoutSeparator) {
    logoSet.BootDir = "C:\\BOOT";
    logoSet.WinDir = "D:\\WIN";
    EXPECT_EQ(logoSet.TargetPath(slot(0)), "C:\\BOOTLogo.sys");
    EXPECT_EQ(logoSet.TargetPath(slot(1)), "D:\\WIN\\Logow.sys");
    EXPECT_EQ(logoSet.TargetPath(slot(2)), "D:\\WIN\\Logos.sys");
}

TEST_F(LogoSetTest, AddDirAcceptsOnlyExistingDirectoriesAsGiven) {
    machine.makeDir("PICS");
    machine.makeFile("PICS/note.txt", 3);
    EXPECT_FALSE(logoSet.AddDir("C:\\PICS\\note.txt", slot(0)));
    EXPECT_FALSE(logoSet.AddDir("C:\\MISSING", slot(0)));
    EXPECT_FALSE(logoSet.AddDir("", slot(0)));
    EXPECT_EQ(slot(0).DirCount, 0);

    EXPECT_TRUE(logoSet.AddDir("c:\\pics", slot(0)));
    EXPECT_TRUE(logoSet.AddDir("C:\\PICS\\", slot(0)));
    EXPECT_TRUE(logoSet.AddDir("c:\\pics", slot(0)));
    // Nothing is normalised or merged: three spellings of one directory make three entries.
    EXPECT_EQ(LiveDirs(slot(0)), (Dirs{"c:\\pics", "C:\\PICS\\", "c:\\pics"}));
    EXPECT_EQ(slot(1).DirCount, 0);
}

TEST_F(LogoSetTest, AddDirOnFullListFailsWithoutLookingAtThePath) {
    machine.makeDir("PICS");
    for (std::size_t i = 0; i < MaxDirs; ++i)
        ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(2)));
    // The same path was accepted a moment ago, so the full list alone makes this call fail.
    EXPECT_FALSE(logoSet.AddDir("C:\\PICS", slot(2)));
    EXPECT_EQ(slot(2).DirCount, MaxDirs);
}

TEST_F(LogoSetTest, RemoveDirKeepsTheOrderOfTheRest) {
    for (const char* name : {"A", "B", "C"}) {
        machine.makeDir(name);
        ASSERT_TRUE(logoSet.AddDir(std::string("C:\\") + name, slot(1)));
    }
    logoSet.RemoveDir(0, slot(1));
    EXPECT_EQ(LiveDirs(slot(1)), (Dirs{"C:\\B", "C:\\C"}));
    // Removing A moved B to index 0 and C to index 1, so this takes C, the last live entry.
    logoSet.RemoveDir(1, slot(1));
    EXPECT_EQ(LiveDirs(slot(1)), (Dirs{"C:\\B"}));
    logoSet.RemoveDir(5, slot(1));
    EXPECT_EQ(LiveDirs(slot(1)), (Dirs{"C:\\B"})) << "an index past the list is ignored";
    logoSet.RemoveDir(0, slot(1));
    EXPECT_EQ(slot(1).DirCount, 0);
}

TEST_F(LogoSetTest, MarkAllMarksEverySlotAndNothingElse) {
    machine.makeDir("A");
    ASSERT_TRUE(logoSet.AddDir("C:\\A", slot(0)));
    logoSet.MarkAll();
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_TRUE(slot(i).Marked);
    EXPECT_EQ(LiveDirs(slot(0)), (Dirs{"C:\\A"}));
    EXPECT_EQ(slot(0).CurrentFile, "C:\\Logo.sys");
}

TEST_F(LogoSetTest, SetLogoFileMaskKeepsAtMost255Characters) {
    logoSet.SetLogoFileMask(std::string(300, 'm'));
    EXPECT_EQ(logoSet.LogoFileMask, std::string(255, 'm'));
}

} // namespace
