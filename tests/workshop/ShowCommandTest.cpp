/*
 * Runs the logo program's show command on logos placed on a temporary drive C and checks its exit
 * status, its exact error text and the files it leaves behind. The fixture writes a logo through
 * the host path and hands back the DOS path that goes on the command line; the resulting GIF is
 * then opened through the host path again. Successful GIFs are decoded by giflib and compared
 * pixel by pixel and colour by colour with the values the test helpers predict for the same logo.
 * Failing runs must also leave existing files and directory listings as they were.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "LogoProgramRun.h"
#include "support/LogoFixtures.h"
#include "support/TempMachine.h"
#include "workshop/BootScreen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::LogoProgramResult;
using testing_support::RunLogoProgram;
using testing_support::TestColour;
using testing_support::TestLogoFile;
using testing_support::TestPixel;

// Lets a unique_ptr own a giflib handle. Closing also frees the decoded frames and colour maps, so
// pointers into them are valid only while the Gif lives.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

// The whole GIF, read back by giflib; empty when it cannot be read.
Gif ReadGif(const fs::path& file) {
    int error = 0;
    Gif gif(DGifOpenFileName(file.c_str(), &error));
    // Opening reads only the start of the file; DGifSlurp decodes the frames into SavedImages. If
    // it fails, returning nullptr still closes the opened handle through the deleter.
    if (!gif || DGifSlurp(gif.get()) != GIF_OK)
        return nullptr;
    return gif;
}

// The colour that frame `step` must give palette entry `entry` of a logo animated from `first`.
logo::Rgb CycledColour(int first, int step, int entry) {
    // A first entry of 0 means a still logo, not a cycle over the whole palette. Entries below the
    // first animated one keep their colour in every step.
    if (first == 0 || entry < first)
        return TestColour(entry);
    // The colours move down one entry a step and wrap within the animated range. With 256 entries
    // and first 236 the length is 20, so at step 1 entry 236 shows colour 237 and entry 255 shows
    // 236 + (19 + 1) % 20 = 236.
    const int length = logo::PaletteSize - first;
    return TestColour(first + (entry - first + step) % length);
}

bool HasLoopExtension(const SavedImage& frame) {
    // The loop data is in the block after the application identifier, so the search stops one
    // short of the end to keep i + 1 in range. That block must be 3 bytes long and begin with 1;
    // the repeat count in its other two bytes is not checked.
    for (int i = 0; i + 1 < frame.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = frame.ExtensionBlocks[i];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0)
            return frame.ExtensionBlocks[i + 1].ByteCount == 3 &&
                   frame.ExtensionBlocks[i + 1].Bytes[0] == 1;
    }
    return false;
}

// Directory iteration has no defined order, so the names are sorted to let two snapshots be
// compared directly.
std::vector<std::string> DirectoryEntries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

class ShowCommandTest : public ::testing::Test {
  protected:
    std::string PutLogo(const std::string& name, const Bytes& bytes) {
        const fs::path file = machine.onC(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program under test opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return "C:\\" + name;
    }

    // GoogleTest builds a new fixture object for each test, so files put on this drive are not
    // seen by the next test.
    testing_support::TempMachine machine;
};

// The parameter is the first animated palette entry, or 0 for a logo that stands still.
class GifTest : public ShowCommandTest, public ::testing::WithParamInterface<int> {};

// One frame per step over one full cycle, each with the palette of its step, the same picture
// in every frame, and delays that keep the machine's pace.
TEST_P(GifTest, TheGifCyclesTheAnimatedEntriesOnceAndLoops) {
    const int first = GetParam();
    const std::string logoFile = PutLogo("BOOT.BMP", TestLogoFile(first));
    const LogoProgramResult result = RunLogoProgram({"show", logoFile, "--gif", "C:\\BOOT.GIF"});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const Gif gif = ReadGif(machine.onC("BOOT.GIF"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->SWidth, workshop::ScreenWidth);
    EXPECT_EQ(gif->SHeight, workshop::ScreenHeight);
    const int frames = first == 0 ? 1 : logo::PaletteSize - first;
    // Fatal on mismatch, because the code below indexes SavedImages by this count.
    ASSERT_EQ(gif->ImageCount, frames);
    // The loop mark follows animation, not the frame count: with first 255 there is a single
    // frame, yet it must still carry the extension.
    EXPECT_EQ(HasLoopExtension(gif->SavedImages[0]), first != 0);

    int totalDelay = 0;
    for (int step = 0; step < frames; ++step) {
        const SavedImage& frame = gif->SavedImages[step];
        ASSERT_EQ(frame.ImageDesc.Width, workshop::ScreenWidth);
        ASSERT_EQ(frame.ImageDesc.Height, workshop::ScreenHeight);
        // The palette must be the frame's own colour map, since one shared by the whole file could
        // not change from step to step.
        const ColorMapObject* map = frame.ImageDesc.ColorMap;
        ASSERT_TRUE(map) << "frame " << step;
        ASSERT_EQ(map->ColorCount, logo::PaletteSize);
        for (int entry = 0; entry < logo::PaletteSize; ++entry) {
            const logo::Rgb expected = CycledColour(first, step, entry);
            const GifColorType colour = map->Colors[entry];
            ASSERT_EQ((logo::Rgb{colour.Red, colour.Green, colour.Blue}), expected)
                << "frame " << step << ", entry " << entry;
        }
        // Pixels are stored row by row. Using the screen width as the row length is valid because
        // the frame's size was asserted above.
        const auto index = [&frame](int x, int y) {
            return frame.RasterBits[std::size_t(y) * workshop::ScreenWidth + x];
        };
        EXPECT_EQ(index(0, 0), 0) << "the border is entry 0";
        EXPECT_EQ(index(workshop::ScreenWidth - 1, workshop::ScreenHeight - 1), 0);
        // A logo pixel is two screen pixels wide, hence 2 * x. Row 479 below the border must show
        // the logo's last row, which also checks the vertical scaling; every 13th column is
        // sampled.
        for (int x = 0; x < logo::Width; x += 13)
            ASSERT_EQ(index(workshop::BorderWidth + 2 * x, workshop::BorderHeight + 479),
                      TestPixel(x, logo::Height - 1));
        if (first != 0) {
            GraphicsControlBlock control{};
            ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), step, &control), GIF_OK);
            // GIF delays count hundredths of a second, so a 55 ms step is 5.5 units and must be
            // rounded to 5 or 6.
            EXPECT_TRUE(control.DelayTime == 5 || control.DelayTime == 6) << control.DelayTime;
            totalDelay += control.DelayTime;
        }
    }
    if (first != 0) {
        // Rounding must not add up over the cycle: 20 frames give 20 * 55 / 10 = 110 units, and
        // 255 frames give 1402 after integer division.
        EXPECT_EQ(totalDelay, frames * workshop::AnimationStepMilliseconds / 10) << "55 ms a step";
    }
}

// With 256 palette entries these are a still logo, a cycle of 20 frames, the shortest cycle of one
// entry, and the longest of 255.
INSTANTIATE_TEST_SUITE_P(Show, GifTest, ::testing::Values(0, 236, 255, 1));

// A full palette as other programs write it, with a larger info header and every colour
// important, is shown as the same picture without animation.
TEST_F(ShowCommandTest, AFullPaletteOfAnotherProgramIsShownStill) {
    const std::string other = PutLogo("OTHER.BMP", testing_support::FullPaletteLogoFile());
    const std::string still = PutLogo("STILL.BMP", TestLogoFile(0));
    const LogoProgramResult shown = RunLogoProgram({"show", other, "--gif", "C:\\OTHER.GIF"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.errors;
    ASSERT_EQ(RunLogoProgram({"show", still, "--gif", "C:\\STILL.GIF"}).exitStatus, 0);
    // Comparing whole files covers picture, palette and extensions at once; GifTest checks the
    // content of the still form itself.
    EXPECT_EQ(testing_support::ReadHostFile(machine.onC("OTHER.GIF")),
              testing_support::ReadHostFile(machine.onC("STILL.GIF")));
}

TEST_F(ShowCommandTest, AGifThatCannotBeWrittenLeavesNothing) {
    const std::string good = PutLogo("GOOD.BMP", TestLogoFile(236));
    // The index must select the RLE8-compressed entry of the list, because the message expected
    // below names that fault.
    const Bytes bad = BadLogoFile(testing_support::BadLogos()[9]);
    const std::string rle = PutLogo("RLE.BMP", bad);
    std::ofstream(machine.onC("KEEP.GIF")) << "old";
    // Taken after the inputs and the old GIF are in place, so a later difference can come only
    // from the runs below.
    const std::vector<std::string> before = DirectoryEntries(machine.driveC());

    const LogoProgramResult missing =
        RunLogoProgram({"show", good, "--gif", "C:\\NO\\WHERE\\OUT.GIF"});
    EXPECT_EQ(missing.exitStatus, 1);
    // For a DOS path the message names the first directory that is missing, C:\NO, not the deeper
    // C:\NO\WHERE.
    EXPECT_EQ(missing.errors,
              "zorvelin-logo: C:\\NO\\WHERE\\OUT.GIF: the directory C:\\NO does not exist\n");
    const std::string hostTarget = machine.onC("NO/OUT.GIF").native();
    const LogoProgramResult missingHost = RunLogoProgram({"show", good, "--gif", hostTarget});
    EXPECT_EQ(missingHost.exitStatus, 1);
    // A host path gets the system's own error text instead of the drive-based explanation.
    EXPECT_EQ(missingHost.errors,
              "zorvelin-logo: " + hostTarget + ": cannot write it: No such file or directory\n");

    const LogoProgramResult refused = RunLogoProgram({"show", rle, "--gif", "C:\\KEEP.GIF"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.errors, "zorvelin-logo: C:\\RLE.BMP: compressed, which the machine does "
                              "not show (RLE8-compressed)\n");
    // The logo is refused before the output is touched, so the earlier file keeps its content.
    EXPECT_EQ(testing_support::ReadHostFile(machine.onC("KEEP.GIF")), "old");
    EXPECT_EQ(DirectoryEntries(machine.driveC()), before);

    const LogoProgramResult written = RunLogoProgram({"show", good, "--gif", "C:\\KEEP.GIF"});
    EXPECT_EQ(written.exitStatus, 0) << written.errors;
    EXPECT_TRUE(ReadGif(machine.onC("KEEP.GIF"))) << "replaced whole";
    // KEEP.GIF was already in the first listing, so replacing it leaves the set of names
    // unchanged.
    EXPECT_EQ(DirectoryEntries(machine.driveC()), before) << "no temporary file left";
}

// A display that cannot be opened is named, and the command ends with status 1, where Qt would
// abort the process.
TEST_F(ShowCommandTest, AnUnreachableDisplayIsNamed) {
    // A local X display N listens on the socket XN in this directory; if it exists, the display
    // may be reachable and the expected failure would not occur.
    if (fs::exists("/tmp/.X11-unix/X77"))
        GTEST_SKIP() << "an X server answers on display :77 here";
    const std::string good = PutLogo("GOOD.BMP", TestLogoFile(236));
    setenv("DISPLAY", ":77", 1);
    // Either variable could steer Qt to another platform, such as one that needs no X display, and
    // the run would then not fail on :77.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    const LogoProgramResult result = RunLogoProgram({"show", good});
    EXPECT_EQ(result.exitStatus, 1) << "a signal ended it";
    EXPECT_EQ(result.errors, "zorvelin-logo: cannot reach the display :77\n");
}

TEST_F(ShowCommandTest, BadInputIsRefusedWithAMessage) {
    const std::string good = PutLogo("GOOD.BMP", TestLogoFile(236));
    // Forty bytes are enough for the 14-byte bitmap file header, so it is the signature that
    // fails: the file starts with "BB" where "BM" is required.
    PutLogo("SHORT.BMP", Bytes(40, 'B'));
    // Files that would make a whole read wait for a writer, never end, or fill the memory.
    ASSERT_EQ(mkfifo(machine.onC("PIPE.BMP").c_str(), 0644), 0);
    // 64 GiB, far above the limit of 16777216 bytes that the expected message quotes.
    machine.makeSized("HUGE.BMP", 64ull * 1024 * 1024 * 1024);
    // Links on the drive that lead off it, to a good logo and to a directory.
    const fs::path outside = machine.prefix() / "outside";
    fs::create_directories(outside);
    // A copy of a valid logo, so that only the link can be the reason for refusal.
    fs::copy_file(machine.onC("GOOD.BMP"), outside / "LOGO.BMP");
    fs::create_symlink(outside / "LOGO.BMP", machine.onC("OFF.BMP"));
    fs::create_directory_symlink(outside, machine.onC("OFFDIR"));
    // Pairs a command line with the exact error text. Rows that name an input file in fault also
    // pass --gif, which gives a wrongly accepted file an output that the checks at the end can
    // find.
    const testing_support::Refusal refusals[] = {
        {{"show"}, "zorvelin-logo: show needs a FILE (see zorvelin-logo --help)\n"},
        {{"show", good, good}, "zorvelin-logo: show takes one FILE (see zorvelin-logo --help)\n"},
        {{"show", good, "--gif"},
         "zorvelin-logo: show: --gif needs a file name (see zorvelin-logo --help)\n"},
        {{"show", good, "--png", "x"},
         "zorvelin-logo: show: unknown option '--png' (see zorvelin-logo --help)\n"},
        {{"show", "C:\\MISSING.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\MISSING.BMP: no such file or directory\n"},
        {{"show", "C:\\SHORT.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\SHORT.BMP: not a Windows bitmap (no bitmap file header)\n"},
        {{"show", "C:\\", "--gif", "C:\\OUT.GIF"}, "zorvelin-logo: C:\\: is a directory\n"},
        {{"show", "C:\\PIPE.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\PIPE.BMP: not a regular file\n"},
        {{"show", "/dev/zero", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: /dev/zero: not a regular file\n"},
        {{"show", "C:\\HUGE.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\HUGE.BMP: larger than 16777216 bytes, far too large for a logo "
         "file\n"},
        {{"show", "C:\\NOSUCH\\X.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\NOSUCH\\X.BMP: the directory C:\\NOSUCH does not exist\n"},
        {{"show", "C:\\GOOD.BMP\\X.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\GOOD.BMP\\X.BMP: C:\\GOOD.BMP is a file, not a directory\n"},
        {{"show", "C:\\OFF.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\OFF.BMP: the file is a link that leads off drive C:\n"},
        {{"show", "C:\\OFFDIR\\LOGO.BMP", "--gif", "C:\\OUT.GIF"},
         "zorvelin-logo: C:\\OFFDIR\\LOGO.BMP: C:\\OFFDIR is a link that leads off drive C:\n"},
        {{"show", good, "--gif", "C:\\OFFDIR\\OUT.GIF"},
         "zorvelin-logo: C:\\OFFDIR\\OUT.GIF: C:\\OFFDIR is a link that leads off drive C:\n"},
        {{"show", good, "--gif", "C:\\*.GIF"},
         "zorvelin-logo: C:\\*.GIF: \"*.GIF\" is not a name that a Windows file may have\n"},
    };
    testing_support::ExpectRefused(refusals);
    EXPECT_FALSE(fs::exists(machine.onC("OUT.GIF")));
    // Writing through the OFFDIR link would create the file here, where a look at drive C's top
    // directory would miss it.
    EXPECT_FALSE(fs::exists(outside / "OUT.GIF"));
}

} // namespace
