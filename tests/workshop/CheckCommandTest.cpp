/*
 * Runs the real program's check command as a child process and compares its exit status, its text
 * and JSON reports and its error messages with expected ones. A test first puts files on a
 * temporary machine, often through PutLogo, then starts the program, which finds that machine
 * through the environment, and reads JSON reports back with ParseJson, Files and Text. The
 * parameterised suites send tables of cases, such as the shared bad logos, through one test body.
 * The expected texts are spelled out here, so a change of the program's wording or size limits
 * needs the same change here.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "CommandOutput.h"
#include "LogoProgramRun.h"
#include "engine/LogoCandidate.h"
#include "engine/Zorvelin_Main.h"
#include "formats/LogoFile.h"
#include "support/LogoFixtures.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BadLogo;
using testing_support::Bytes;
using testing_support::LogoProgramResult;
using testing_support::ParseJson;
using testing_support::RunLogoProgram;
using testing_support::WriteFile;

// A missing "files" key, or one that is not an array, gives an empty vector instead of a failure.
// Callers therefore assert the size before they index the result.
std::vector<QJsonObject> Files(const QJsonObject& document) {
    std::vector<QJsonObject> files;
    for (const QJsonValue& file : document["files"].toArray())
        files.push_back(file.toObject());
    return files;
}

// A value that is missing or not a string reads as "", so a comparison with a non-empty text also
// proves that the key is there.
std::string Text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// The limits are written as digits rather than taken from the engine's constants, so that a change
// of the size window there shows up as a failed test.
std::string SizeReason(std::size_t size) {
    return "not chosen: its size, " + std::to_string(size) +
           " bytes, is outside 129078 to 130999 bytes";
}

// Must stay above InUserWords: both are initialised when the program starts, in the order of their
// definitions, and the map's entries copy this text.
const std::string MakeOne = ": make a logo from it with `zorvelin-logo make`";

// What the check tells the user of each file of the table of bad logos.
const std::map<std::string, std::string> InUserWords = {
    {"Empty", "not a bitmap (no bitmap file header)"},
    {"NotABitmap", "not a bitmap (no bitmap file header)"},
    {"CoreHeader", "not a bitmap (a 12-byte info header)"},
    {"PixelsInsideHeaders", "not a bitmap (pixels at offset 40, inside the headers)"},
    {"TooShort", "cut short (the file ends after 40 bytes, inside its headers)"},
    {"WrongDimensions", "a bitmap of 640 x 480 pixels" + MakeOne},
    {"TopDown", "a bitmap of 320 x 400 pixels, rows from the top" + MakeOne},
    {"Depth24", "a 24-bit bitmap" + MakeOne},
    {"TwoPlanes", "a bitmap of 8 bits per pixel in 2 planes" + MakeOne},
    {"Rle8", "compressed (RLE8): Windows does not show compressed logos"},
    {"Rle4OfSixteenColours", "a 4-bit bitmap" + MakeOne},
    {"Rle4At8Bits", "compressed (RLE4): Windows does not show compressed logos"},
    {"PaletteOf16", "palette short of 256 entries (16 palette entries)"},
    {"PaletteOverlapsPixels",
     "palette short of 256 entries (room for 16 palette entries before the pixels)"},
    {"AnimationFrom257", "animation index out of range (animation from entry 257)"},
    {"AnimationFrom1000", "animation index out of range (animation from entry 1000)"},
    {"PixelsCutShort", "100 bytes short of a logo"},
    {"PixelsPastTheEnd", "cut short (the file ends after 129078 bytes, its pixels need 130078)"},
    {"PaletteCutShort", "cut short (the file ends after 600 bytes, its palette needs 1078)"},
};

// 236 is the first animated entry that the tests pass to TestLogoFile; a logo made with another
// one needs its own expected line.
const std::string GoodLine = "chosen, a good logo, animated from entry 236";

// gtest constructs the fixture anew for each test, so files and registry values that one test puts
// on its machine do not reach the next.
class CheckCommandTest : public ::testing::Test {
  protected:
    // A good logo on drive C:, returned as its Windows path.
    std::string PutLogo(const std::string& relative, const Bytes& bytes) {
        // The bytes are written as given, so tests also use this for broken pictures and for text
        // files.
        WriteFile(machine.onC(relative), bytes);
        // Only the separators change and the case stays: "LOGOS/BAD.BMP" becomes
        // "C:\LOGOS\BAD.BMP". The program repeats a path as it was given, so the result can be
        // used in expected output too.
        std::string windows = "C:\\" + relative;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }

    testing_support::TempMachine machine;
};

class CheckBadLogoTest : public CheckCommandTest, public ::testing::WithParamInterface<BadLogo> {};

// A file of the logo window's size is chosen and then judged; a file outside it is passed over,
// whatever is wrong inside.
TEST_P(CheckBadLogoTest, TheCheckTellsWhyAChosenFileWouldNotShowWell) {
    // The name BAD.BMP fits the default masks, which leaves the size as the only thing that
    // decides whether the file is chosen.
    const Bytes bytes = BadLogoFile(GetParam());
    const std::string path = PutLogo("LOGOS/BAD.BMP", bytes);
    // The engine's own rule picks the expected branch, so the test holds the command to the same
    // choice that the engine's rule makes.
    const bool chosen = LogoCandidateRule::SizeFits(bytes.size());
    // The JSON message joins the summary and the detail from the table, while the text report uses
    // the longer wording of InUserWords.
    const std::string message =
        std::string(logo::ProblemSummary(GetParam().problem)) + " (" + GetParam().detail + ")";
    // A bad logo added to the shared table without words here stops at this line; the lookup below
    // would otherwise end in an exception.
    ASSERT_TRUE(InUserWords.contains(GetParam().name));
    const std::string words = InUserWords.at(GetParam().name);
    // A file that is passed over gets both reasons, first the size and then what is wrong inside,
    // so that a user who corrects only the size is not surprised.
    const std::string passedOver = SizeReason(bytes.size()) + ": " + words;

    const LogoProgramResult text = RunLogoProgram({"check", path});
    // The status is 1 in both branches: a file named on the command line has to be chosen and also
    // be good.
    EXPECT_EQ(text.exitStatus, 1);
    EXPECT_EQ(text.output,
              path + ": " + (chosen ? "chosen, but it would not show well: " + words : passedOver) +
                  "\n");
    EXPECT_EQ(text.errors, "");

    const LogoProgramResult json = RunLogoProgram({"check", "--json", path});
    EXPECT_EQ(json.exitStatus, 1);
    const QJsonObject document = ParseJson(json);
    EXPECT_FALSE(document["good"].toBool());
    const std::vector<QJsonObject> files = Files(document);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Text(files[0]["path"]), path);
    EXPECT_EQ(files[0]["chosen"].toBool(), chosen);
    EXPECT_FALSE(files[0]["good"].toBool());
    // Read as a 64-bit integer and compared with the bytes written, so the report must give the
    // file's true size also when the file is passed over.
    EXPECT_EQ(files[0]["size"].toInteger(), qint64(bytes.size()));
    if (chosen) {
        EXPECT_EQ(Text(files[0]["problem"]), logo::ProblemName(GetParam().problem));
        EXPECT_EQ(Text(files[0]["message"]), message);
    } else {
        // The JSON reason leaves out the words "not chosen: " that start the text verdict, so they
        // are put back before the comparison.
        EXPECT_EQ("not chosen: " + Text(files[0]["passedOverBecause"]), passedOver);
        EXPECT_EQ(Text(files[0]["problem"]), logo::ProblemName(GetParam().problem));
    }
}

// The case's name becomes part of the test's name, so names in the table must be unique and made
// of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Check, CheckBadLogoTest, ::testing::ValuesIn(testing_support::BadLogos()),
                         [](const auto& info) { return std::string(info.param.name); });

// The last spelling in the loop differs from the file's name in case only. It must find the same
// file, and the report must show the path as typed, not as stored.
TEST_F(CheckCommandTest, AGoodLogoByItsWindowsPathOrItsHostPath) {
    const std::string windows = PutLogo("LOGOS/GOOD.BMP", testing_support::TestLogoFile(236));
    const std::string host = machine.onC("LOGOS/GOOD.BMP").native();
    for (const std::string& path : {windows, host, std::string("c:\\logos\\good.bmp")}) {
        const LogoProgramResult text = RunLogoProgram({"check", path});
        EXPECT_EQ(text.exitStatus, 0) << path;
        EXPECT_EQ(text.output, path + ": " + GoodLine + "\n");

        const LogoProgramResult json = RunLogoProgram({"check", "--json", path});
        EXPECT_EQ(json.exitStatus, 0);
        const QJsonObject document = ParseJson(json);
        EXPECT_TRUE(document["good"].toBool());
        // No mask list is saved on this machine, so this is the default one.
        EXPECT_EQ(Text(document["maskList"]), "*.bmp,*.sys");
        const std::vector<QJsonObject> files = Files(document);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0]["chosen"].toBool());
        EXPECT_TRUE(files[0]["good"].toBool());
        EXPECT_EQ(Text(files[0]["problem"]), "none");
        EXPECT_EQ(files[0]["firstAnimatedEntry"].toInt(), 236);
    }
    // With 0 as the first animated entry the logo counts as still. The .SYS name also exercises
    // the second default mask.
    PutLogo("LOGOS/STILL.SYS", testing_support::TestLogoFile(0));
    const LogoProgramResult still = RunLogoProgram({"check", "C:\\LOGOS\\STILL.SYS"});
    EXPECT_EQ(still.exitStatus, 0);
    EXPECT_EQ(still.output, "C:\\LOGOS\\STILL.SYS: chosen, a good logo, still\n");
}

// Both files are good pictures, so the only thing to report is the rule that left them out: no
// text about the contents follows either reason.
TEST_F(CheckCommandTest, AGoodPictureThatTheMasksOrTheSizeWindowLeaveOutIsNotChosen) {
    const Bytes good = testing_support::TestLogoFile(236);
    const std::string png = PutLogo("LOGOS/GOOD.PNG", good);
    // The 2000 extra bytes carry the file past the upper limit: 129078 + 2000 = 131078, which is
    // 79 more than 130999.
    const std::string big = PutLogo("LOGOS/BIG.BMP", testing_support::TestLogoFile(0, 40, 2000));
    const LogoProgramResult result = RunLogoProgram({"check", png, big});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, png + ": not chosen: its name matches no mask of \"*.bmp,*.sys\"\n" +
                                 big + ": " + SizeReason(good.size() + 2000) + "\n");
}

// The contents of the two files are the same and only the names differ. The saved list replaces
// the default instead of adding to it, so the .BMP file that would be chosen without it is now
// left out.
TEST_F(CheckCommandTest, TheSavedMaskListDecides) {
    const std::string png = PutLogo("LOGOS/GOOD.PNG", testing_support::TestLogoFile(236));
    const std::string bmp = PutLogo("LOGOS/GOOD.BMP", testing_support::TestLogoFile(236));
    // Has to be saved before the program starts, since the check runs in its own process and reads
    // the settings from the machine.
    PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo File Mask", "*.png");
    const LogoProgramResult result = RunLogoProgram({"check", png, bmp});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, png + ": " + GoodLine + "\n" + bmp +
                                 ": not chosen: its name matches no mask of \"*.png\"\n");
}

// The names end in a dot, hold a colon and hold a line break. They are ordinary names on the host,
// so the files are made and passed by host path; the contents are a good logo, which leaves the
// name as the only reason.
TEST_F(CheckCommandTest, ANameNoWindowsMachineCanHoldIsNeverChosen) {
    const Bytes good = testing_support::TestLogoFile(236);
    for (const char* name : {"good.bmp.", "a:b.bmp", "line\nbreak.bmp"}) {
        const fs::path file = machine.onC(std::string("HOST/") + name);
        WriteFile(file, good);
        const LogoProgramResult result = RunLogoProgram({"check", file.native()});
        EXPECT_EQ(result.exitStatus, 1) << name;
        std::string shown = file.native();
        // The report shows a line break in a name as the four characters \x0a, which keeps one
        // line for one file. Replacing the first one is enough, as the name holds no second.
        if (const std::size_t newline = shown.find('\n'); newline != std::string::npos)
            shown.replace(newline, 1, "\\x0a");
        EXPECT_EQ(result.output, shown + ": not chosen: no Windows machine can hold its name\n");
    }
}

// A drive lists such names, but no path on it reaches them: the check says why, not that they are
// missing, and they do not count.
TEST_F(CheckCommandTest, ADrivesFileThatNoWindowsMachineCanHoldIsSaidToBeSo) {
    const Bytes good = testing_support::TestLogoFile(236);
    for (const char* name : {"GOOD.BMP", "a:b.bmp", "line\nbreak.bmp"})
        WriteFile(machine.onC(std::string("ODD/") + name), good);
    const LogoProgramResult result = RunLogoProgram({"check", "C:\\ODD"});
    // The good logo alone decides the status. The two odd names go to standard error and do not
    // turn the result into a failure.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "C:\\ODD\\GOOD.BMP: " + GoodLine + "\n");
    EXPECT_EQ(result.errors,
              "zorvelin-logo: C:\\ODD\\a:b.bmp: no Windows machine can hold its name\n"
              "zorvelin-logo: C:\\ODD\\line\\x0abreak.bmp: no Windows machine can "
              "hold its name\n");
}

// In a directory the files that a mask takes count, whether the silent run would choose them or
// not; the others are listed but cannot make the check fail.
TEST_F(CheckCommandTest, ADirectoryListsItsFilesInNameOrder) {
    const Bytes good = testing_support::TestLogoFile(236);
    PutLogo("LOGOS/B.SYS", good);
    PutLogo("LOGOS/A.BMP", good);
    PutLogo("LOGOS/NOTES.TXT", Bytes(10, 'x'));
    PutLogo("LOGOS/SMALL.BMP", Bytes(100, 'x'));
    // A directory whose name fits a mask must be neither listed nor entered, so it has no line in
    // the expected output.
    machine.makeDir("LOGOS/SUB.BMP");
    // Neither a file nor a directory: a pipe is no picture, and the listing leaves it out.
    ASSERT_EQ(mkfifo(machine.onC("LOGOS/PIPE.BMP").c_str(), 0600), 0);
    // SMALL.BMP fits a mask by name but not by size, so its line carries both reasons. NOTES.TXT
    // is turned down by its name before its size or contents matter.
    const std::string expected = "C:\\LOGOS\\A.BMP: " + GoodLine +
                                 "\nC:\\LOGOS\\B.SYS: " + GoodLine +
                                 "\nC:\\LOGOS\\NOTES.TXT: not chosen: its name matches no mask "
                                 "of \"*.bmp,*.sys\"\nC:\\LOGOS\\SMALL.BMP: " +
                                 SizeReason(100) + ": not a bitmap (no bitmap file header)\n";
    // A trailing backslash is accepted after a directory; after a file it is refused, as
    // BadInputIsRefusedWithAMessage shows.
    for (const char* directory : {"C:\\LOGOS", "C:\\LOGOS\\"}) {
        const LogoProgramResult result = RunLogoProgram({"check", directory});
        EXPECT_EQ(result.exitStatus, 1) << directory;
        EXPECT_EQ(result.output, expected);
    }
    // For a directory given by its host path, the listed files appear under host paths too.
    const LogoProgramResult host = RunLogoProgram({"check", machine.onC("LOGOS").native()});
    EXPECT_EQ(host.exitStatus, 1);
    EXPECT_NE(host.output.find(machine.onC("LOGOS/A.BMP").native() + ": " + GoodLine + "\n"),
              std::string::npos)
        << host.output;

    const LogoProgramResult json = RunLogoProgram({"check", "--json", "C:\\LOGOS"});
    EXPECT_EQ(json.exitStatus, 1);
    const QJsonObject document = ParseJson(json);
    EXPECT_FALSE(document["good"].toBool());
    const std::vector<QJsonObject> files = Files(document);
    // In name order the indexes below stand for A.BMP, B.SYS, NOTES.TXT and SMALL.BMP; the pipe
    // and the subdirectory have no entry.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0]["counts"].toBool());
    EXPECT_FALSE(files[2]["counts"].toBool());
    EXPECT_FALSE(files[2]["good"].toBool());
    EXPECT_TRUE(files[3]["counts"].toBool());

    // SMALL.BMP was the one file that both counted and was not good. Without it the status becomes
    // 0, although NOTES.TXT is still there and not chosen.
    fs::remove(machine.onC("LOGOS/SMALL.BMP"));
    EXPECT_EQ(RunLogoProgram({"check", "C:\\LOGOS"}).exitStatus, 0);
    // The index relies on the order of the shared table: it must name a bad logo whose size lies
    // within the window, or the line would read "not chosen" and the search below would fail.
    PutLogo("LOGOS/C.BMP", BadLogoFile(testing_support::BadLogos()[9]));
    const LogoProgramResult bad = RunLogoProgram({"check", "C:\\LOGOS"});
    EXPECT_EQ(bad.exitStatus, 1) << "a chosen file that would not show well counts";
    EXPECT_NE(bad.output.find("C:\\LOGOS\\C.BMP: chosen, but it would not show well: "),
              std::string::npos);

    machine.makeDir("EMPTY");
    // With no file that counts there is nothing to fail, so an empty directory passes and prints
    // nothing.
    const LogoProgramResult empty = RunLogoProgram({"check", "C:\\EMPTY"});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.output, "");
}

// The mistakes users make, each in a directory beside a readme.txt, which never counts: the exit
// status is 1 for every file a mask takes that is not a good logo, whatever the reason.
struct DirectoryCase {
    // The file is held as a function, so its bytes are built when its test runs and not when the
    // table is initialised. The verdict is the text after the path and the colon.
    const char* name;
    std::function<Bytes()> file;
    int exitStatus;
    std::string verdict;
};

// An RLE8 bitmap is far smaller than a logo: the palette and some runs.
Bytes Rle8Bitmap() {
    // Starts from a good logo and changes two things: the compression field at byte 30 of the
    // file, where 1 means RLE8, and the length. The runs themselves are not valid RLE8 data, since
    // the verdict comes from the headers.
    Bytes bytes = testing_support::TestLogoFile();
    testing_support::Put32(bytes, 30, 1);
    bytes.resize(logo::PixelOffset + 4000);
    return bytes;
}

// Each verdict shows which rule speaks first. The 384054 bytes are 54 bytes of headers and 320 x
// 400 pixels of 3 bytes; 129077 is one byte under the lower limit; the file of LogoMinSize bytes
// passes on size and so is judged by its contents.
const DirectoryCase DirectoryCases[] = {
    {"TrueColour", testing_support::TrueColourBitmapFile, 1,
     SizeReason(384054) + ": a 24-bit bitmap: make a logo from it with `zorvelin-logo make`"},
    {"OneByteShort",
     [] {
         Bytes bytes = testing_support::TestLogoFile();
         bytes.pop_back();
         return bytes;
     },
     1, SizeReason(129077) + ": one byte short of a logo"},
    {"Rle8", Rle8Bitmap, 1,
     SizeReason(logo::PixelOffset + 4000) +
         ": compressed (RLE8): Windows does not show compressed logos"},
    {"NotABitmap", [] { return Bytes(LogoMinSize, 'x'); }, 1,
     "chosen, but it would not show well: not a bitmap (no bitmap file header)"},
    {"FullPalette", testing_support::FullPaletteLogoFile, 0, "chosen, a good logo, still"},
};

// gtest finds this by the argument's type and prints the case's name in failures, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DirectoryCase& directoryCase, std::ostream* out) {
    *out << directoryCase.name;
}

class CheckDirectoryTest : public CheckCommandTest,
                           public ::testing::WithParamInterface<DirectoryCase> {};

// photo.bmp sorts before readme.txt, which fixes the order of the two expected lines. The status
// comes from photo.bmp alone.
TEST_P(CheckDirectoryTest, EveryFileAMaskTakesCounts) {
    PutLogo("LOGOS/photo.bmp", GetParam().file());
    PutLogo("LOGOS/readme.txt", Bytes(300, 'r'));
    const LogoProgramResult result = RunLogoProgram({"check", "C:\\LOGOS"});
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.output;
    EXPECT_EQ(result.output, "C:\\LOGOS\\photo.bmp: " + GetParam().verdict +
                                 "\nC:\\LOGOS\\readme.txt: not chosen: its name matches no "
                                 "mask of \"*.bmp,*.sys\"\n");
    EXPECT_EQ(result.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Check, CheckDirectoryTest, ::testing::ValuesIn(DirectoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckCommandTest, JsonHoldsEveryNameExactly) {
    // The names are made through host paths, where a quote, a backslash and a tab are ordinary
    // characters, so "back\slash" is part of one file name and not a directory.
    const Bytes good = testing_support::TestLogoFile(236);
    const std::string names[] = {"quote\"back\\slash.bmp", "\xff\xfe latin.bmp", "tab\tcontrol.bmp",
                                 "caf\xc3\xa9.bmp"};
    for (const std::string& name : names)
        WriteFile(machine.onC("NAMES/" + name), good);
    const LogoProgramResult result = RunLogoProgram({"check", "--json", "C:\\NAMES"});
    const std::vector<QJsonObject> files = Files(ParseJson(result));
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> expected(std::begin(names), std::end(names));
    // std::string compares its characters as unsigned bytes, so 0xff sorts last, which is the
    // order the listing must have.
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string exact = "C:\\NAMES\\" + expected[i];
        const QByteArray bytes = QByteArray::fromStdString(exact);
        // Bytes that are valid UTF-8 survive the way to QString and back. The name that starts
        // with 0xff does not, because Qt puts replacement characters in its place.
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            EXPECT_EQ(Text(files[i]["path"]), exact);
            EXPECT_FALSE(files[i].contains("pathBytes"));
        } else {
            // For such a name the exact bytes are in "pathBytes" as hexadecimal digits, and "path"
            // holds only a readable approximation. The field is absent where "path" is already
            // exact.
            EXPECT_EQ(QByteArray::fromHex(files[i]["pathBytes"].toString().toLatin1()), bytes);
            EXPECT_EQ(files[i]["path"].toString(), QString::fromUtf8(bytes));
        }
    }
    // In byte order: the accented name, the quote, the tab and the Latin-1 name.
    const bool chosen[] = {true, false, false, true};
    // A quote and a control character cannot be in a Windows name, so those two files are not
    // chosen. Bytes that are not UTF-8 are no such obstacle.
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i]["chosen"].toBool(), chosen[i]) << expected[i];
}

TEST_F(CheckCommandTest, BadInputIsRefusedWithAMessage) {
    PutLogo("GOOD.BMP", testing_support::TestLogoFile(236));
    // The target lies beside drive C:'s directory and not in it, so the link made next leads off
    // the drive although its file exists and is a good logo.
    WriteFile(machine.prefix() / "OUTSIDE.BMP", testing_support::TestLogoFile(236));
    fs::create_symlink(machine.prefix() / "OUTSIDE.BMP", machine.onC("OFF.BMP"));
    const testing_support::Refusal refusals[] = {
        {{"check"}, "zorvelin-logo: check needs a PATH (see zorvelin-logo --help)\n"},
        {{"check", "--json"}, "zorvelin-logo: check needs a PATH (see zorvelin-logo --help)\n"},
        {{"check", "--yaml", "C:\\"},
         "zorvelin-logo: check: unknown option '--yaml' (see zorvelin-logo --help)\n"},
        {{"check", "C:\\MISSING.BMP"},
         "zorvelin-logo: C:\\MISSING.BMP: no such file or directory\n"},
        {{"check", "Q:\\LOGO.BMP"}, "zorvelin-logo: Q:\\LOGO.BMP: not on the machine's drives\n"},
        {{"check", "/nonexistent/logo.bmp"},
         "zorvelin-logo: /nonexistent/logo.bmp: no such file or directory\n"},
        {{"check", "C:\\NOSUCH\\X.BMP"},
         "zorvelin-logo: C:\\NOSUCH\\X.BMP: the directory C:\\NOSUCH does not exist\n"},
        {{"check", "C:\\GOOD.BMP\\"},
         "zorvelin-logo: C:\\GOOD.BMP\\: C:\\GOOD.BMP is a file, not a directory\n"},
        {{"check", "C:\\OFF.BMP"},
         "zorvelin-logo: C:\\OFF.BMP: the file is a link that leads off drive C:\n"},
    };
    // Also asserts that nothing was printed to standard output, so a refused path must not leave
    // part of a report behind.
    testing_support::ExpectRefused(refusals);
}

TEST_F(CheckCommandTest, AMissingFileAmongGoodOnesFailsTheCheckAndStaysInTheJson) {
    const std::string good = PutLogo("GOOD.BMP", testing_support::TestLogoFile(236));
    // The missing path comes last, so the good file has been reported by then; the JSON must still
    // be completed and parse.
    const LogoProgramResult result = RunLogoProgram({"check", "--json", good, "C:\\MISSING.BMP"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, "zorvelin-logo: C:\\MISSING.BMP: no such file or directory\n");
    const QJsonObject document = ParseJson(result);
    EXPECT_FALSE(document["good"].toBool());
    const std::vector<QJsonObject> files = Files(document);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0]["good"].toBool());
    // The entry of a path that could not be checked keeps its place in the order of the arguments
    // and carries an "error" text.
    EXPECT_EQ(Text(files[1]["error"]), "no such file or directory");
}

// Each kind of output is paired with the system's reason for the failed write, once for the text
// report and once for JSON.
struct UnwritableReportCase {
    const char* name;
    testing_support::StandardOutput output;
    bool json;
    std::string reason;
};

class CheckUnwritableReportTest : public CheckCommandTest,
                                  public ::testing::WithParamInterface<UnwritableReportCase> {};

// A report that cannot be written is no report: the check fails with the reason, also when every
// file is good and when the whole report would fit in the output's buffer.
TEST_P(CheckUnwritableReportTest, FailsWithTheReason) {
    // The logo is good and is checked twice, by its path and through its directory, so status 1
    // can come only from the failed write.
    const std::string good = PutLogo("LOGOS/GOOD.BMP", testing_support::TestLogoFile(236));
    std::vector<std::string> arguments = {"check", good, "C:\\LOGOS"};
    // Goes right behind "check", ahead of the paths, as in the other tests.
    if (GetParam().json)
        arguments.insert(arguments.begin() + 1, "--json");
    const LogoProgramResult result = RunLogoProgram(arguments, GetParam().output);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors,
              "zorvelin-logo: check: cannot write the report: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Check, CheckUnwritableReportTest,
    ::testing::Values(UnwritableReportCase{"FullText", testing_support::StandardOutput::Full, false,
                                           "no space left on device"},
                      UnwritableReportCase{"FullJson", testing_support::StandardOutput::Full, true,
                                           "no space left on device"},
                      UnwritableReportCase{"ClosedText", testing_support::StandardOutput::Closed,
                                           false, "bad file descriptor"},
                      UnwritableReportCase{"ClosedJson", testing_support::StandardOutput::Closed,
                                           true, "bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON document is written a file at a time and stays one document: every file in order,
// the settings, and "good" once the last file is known.
TEST_F(CheckCommandTest, JsonOfManyFilesIsOneDocumentInNameOrder) {
    const Bytes good = testing_support::TestLogoFile(236);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // 100 + i has three digits for each i from 0 to 39, so sorting by name is sorting by
        // number: L100.BMP to L139.BMP.
        names.push_back("L" + std::to_string(100 + i) + ".BMP");
        // The one file that fits no mask keeps its place between L106.BMP and L108.BMP. It must
        // appear in the document without making "good" false.
        if (i == 7)
            names.back() = "L107.TXT";
        PutLogo("MANY/" + names.back(), i == 7 ? Bytes(10, 'x') : good);
    }
    const LogoProgramResult result = RunLogoProgram({"check", "--json", "C:\\MANY"});
    EXPECT_EQ(result.exitStatus, 0);
    const QJsonObject document = ParseJson(result);
    EXPECT_TRUE(document["good"].toBool());
    EXPECT_EQ(Text(document["maskList"]), "*.bmp,*.sys");
    EXPECT_EQ(document["minimumSize"].toInteger(), 129078);
    EXPECT_EQ(document["maximumSize"].toInteger(), 130999);
    const std::vector<QJsonObject> files = Files(document);
    ASSERT_EQ(files.size(), names.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Text(files[i]["path"]), "C:\\MANY\\" + names[i]);
        // L107.TXT is reported as not good, yet the document as a whole is good, because that file
        // does not count.
        EXPECT_EQ(files[i]["good"].toBool(), i != 7) << names[i];
    }
}

} // namespace
