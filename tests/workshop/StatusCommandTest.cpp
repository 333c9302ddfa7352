// zorvelin-logo status on a stock Windows 98 tree, which has no C:\Logo.sys: what it tells of the
// drives, the logo files and their directories, the problems it names, its exit status and its
// JSON document; and that it writes nothing.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "CommandOutput.h"
#include "LogoProgramRun.h"
#include "engine/Autostart.h"
#include "support/ChildProcess.h"
#include "support/LogoFixtures.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using platform::RootKey;
using testing_support::Bytes;
using testing_support::LogoProgramResult;
using testing_support::ParseJson;
using testing_support::RunLogoProgram;
using testing_support::WriteFile;

// A value that is absent or not a string becomes an empty string here, so a key the document lacks
// shows up as a failed comparison with the expected text.
std::string Text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// This is the sentence as the text report prints it, with two spaces of indentation and the line's
// end. The JSON document carries the bare sentence, so the JSON check drops the first two
// characters and adds the newline to the other side.
const std::string LogoSysMissing =
    "  C:\\Logo.sys does not exist: Windows shows its built-in start-up picture; give it one with "
    "`zorvelin-logo make PICTURE C:\\Logo.sys`, and Zorvelin changes it from then on\n";

// A stock Windows 98: Logow.sys and Logos.sys, each its own, and no Logo.sys; C:\LOGOS holds two
// good logos, a photo saved as a 24-bit bitmap and a readme, and is every slot's directory.
class StatusCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"WINDOWS/Logow.sys", "WINDOWS/Logos.sys"}) {
            Bytes logo = testing_support::TestLogoFile();
            logo.back() = static_cast<std::uint8_t>(name[9]);
            WriteFile(machine.onC(name), logo);
        }
        // The two good logos are the candidates. The photo has a name that a mask takes but is
        // never chosen, and the readme's name matches no mask, so the status does not count it at
        // all.
        WriteFile(machine.onC("LOGOS/a.bmp"), testing_support::TestLogoFile(236));
        WriteFile(machine.onC("LOGOS/b.bmp"), testing_support::FullPaletteLogoFile());
        WriteFile(machine.onC("LOGOS/photo.bmp"), testing_support::TrueColourBitmapFile());
        WriteFile(machine.onC("LOGOS/readme.txt"), Bytes(200, 'r'));
        // Logow.sys gets a second directory that does not exist, so one slot has both a usable
        // directory and a problem to report. A carriage return and line feed separate the
        // directories of a list.
        Lists("C:\\LOGOS", "C:\\LOGOS\r\nC:\\MISSING", "C:\\LOGOS");
    }

    // The arguments follow the order Logo.sys, Logow.sys, Logos.sys. An empty string leaves a slot
    // without directories. Tests call this again after SetUp to put their own lists in place of
    // the stock ones.
    static void Lists(const std::string& logo, const std::string& logow, const std::string& logos) {
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo.sys", logo);
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logow.sys", logow);
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logos.sys", logos);
    }
    // The switches are appended straight after -n, so each needs its leading space: " -l -w -s"
    // gives "C:\zorvelin.exe -n -l -w -s". The letters mark Logo.sys, Logow.sys and Logos.sys in
    // that order.
    static void StartupEntry(const std::string& switches) {
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestRunKey, "Zorvelin",
                  "C:\\zorvelin.exe -n" + switches);
    }
    // The path depends on the prefix of this test's machine, so it is worked out when asked for
    // and cannot be a constant like the other expected texts.
    std::string AutostartFile() const { return AutostartEntryFile(machine.prefix()).native(); }

    // Google Test builds a new fixture object for each test, so files, links and registry values
    // that one test changes do not reach the next.
    testing_support::TempMachine machine;
};

// The 2 candidates are a.bmp and b.bmp, and the 1 file is photo.bmp. Adding a file to C:\LOGOS in
// SetUp changes these counts and the candidate counts expected below.
const std::string LogosDirectory =
    "  directory C:\\LOGOS: 2 candidates, 1 file a mask takes that is never chosen\n";

TEST_F(StatusCommandTest, StockMachineNamesTheMissingLogoSysAndWhatToDo) {
    StartupEntry(" -l -w -s");
    const LogoProgramResult result = RunLogoProgram({"status"});
    EXPECT_EQ(result.exitStatus, 1) << "the entry marks Logo.sys, which it cannot change";
    EXPECT_EQ(result.errors, "");
    const std::string& text = result.output;
    // Each part is looked for on its own, so the order of the parts is not checked and text
    // between them is allowed. The last part is the exception, as it must also end the report.
    const std::string expected[] = {
        "Machine: " + machine.prefix().native() + "\n\nDrives:\n",
        "  C: -> ../drive_c: the directory " + machine.driveC().native() +
            "; label \"drive_c\", can be written\n",
        "Logo.sys: C:\\Logo.sys\n  logo file: missing\n  original kept: no\n" + LogosDirectory +
            "  the silent run chooses among 2 candidates\n  the start-up entry randomizes it\n\n",
        "Logow.sys: C:\\WINDOWS\\Logow.sys\n  logo file: the machine's own logo (Zorvelin has not "
        "replaced it)\n  original kept: no\n" +
            LogosDirectory +
            "  directory C:\\MISSING: does not exist\n  the silent run chooses among 2 "
            "candidates\n  the start-up entry randomizes it\n\n",
        "Start-up entry: \"C:\\zorvelin.exe -n -l -w -s\"\nHost autostart file: " +
            AutostartFile() + " (missing)\n\n",
        "Problems:\n" + LogoSysMissing +
            "  the directory C:\\MISSING of Logow.sys does not exist: create it, or remove it "
            "from the list in Zorvelin's window\n  the host's autostart file " +
            AutostartFile() +
            " is missing, so the desktop session does not start the silent run at log-in: open "
            "Zorvelin's window and close it, which saves the start-up entry and writes the file\n",
    };
    for (const std::string& part : expected)
        EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\nin:\n" << text;
    // The last part starts at "Problems:" and runs to the end of the output, so this pins the
    // whole list of problems and their order: one more problem after these would fail the test.
    EXPECT_TRUE(text.ends_with(expected[std::size(expected) - 1])) << text;

    const LogoProgramResult json = RunLogoProgram({"status", "--json"});
    EXPECT_EQ(json.exitStatus, 1);
    const QJsonObject document = ParseJson(json);
    const QJsonArray slotArray = document["slots"].toArray();
    ASSERT_EQ(slotArray.size(), 3);
    const char* names[] = {"Logo.sys", "Logow.sys", "Logos.sys"};
    const char* paths[] = {"C:\\Logo.sys", "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logos.sys"};
    // The index follows the order Logo.sys, Logow.sys, Logos.sys. Only slot 0 has no file, while
    // all three have 2 candidates and are marked by the entry, since a missing file changes
    // neither.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject slot = slotArray[i].toObject();
        EXPECT_EQ(Text(slot["name"]), names[i]);
        EXPECT_EQ(Text(slot["path"]), paths[i]);
        EXPECT_EQ(slot["exists"].toBool(), i != 0) << names[i];
        EXPECT_FALSE(slot["kept"].toBool());
        EXPECT_EQ(slot["candidates"].toInteger(), 2);
        EXPECT_TRUE(slot["atStartup"].toBool());
    }
    // Slot 1 is Logow.sys, the one with two directories. They keep the order of the list: C:\LOGOS
    // with the photo as its 1 file never chosen, then C:\MISSING.
    const QJsonArray directories = slotArray[1].toObject()["directories"].toArray();
    ASSERT_EQ(directories.size(), 2);
    EXPECT_EQ(directories[0].toObject()["neverChosen"].toInteger(), 1);
    EXPECT_EQ(Text(directories[1].toObject()["state"]), "missing");
    EXPECT_TRUE(document["stopsStartup"].toBool());
    // The missing Logo.sys comes first among the problems, as it does in the text report.
    EXPECT_EQ(Text(document["problems"].toArray()[0].toObject()["text"]) + "\n",
              LogoSysMissing.substr(2));
    const QJsonObject driveC = document["drives"].toArray()[0].toObject();
    EXPECT_EQ(Text(driveC["letter"]), "C");
    EXPECT_EQ(Text(driveC["leadsTo"]), "directory");
    EXPECT_TRUE(driveC["writable"].toBool());
}

// What stops the start-up entry's next run from changing a slot it marks ends the status with 1;
// a problem of a slot it leaves alone, or one it gets past, does not.
struct ExitCase {
    // The name becomes part of the test's name through the generator below, so it must be unique
    // among the cases and made of letters, digits and underscores.
    const char* name;
    // Empty means that no start-up entry is written at all. Otherwise the string begins with a
    // space, as StartupEntry needs.
    std::string switches;
    // There must be three lists, for Logo.sys, Logow.sys and Logos.sys in that order: the test
    // reads indexes 0 to 2 without checking the size.
    std::vector<std::string> lists;
    int exitStatus;
};

// Google Test finds this function by the type of its argument and prints the case's name with a
// failure, where it would otherwise print the bytes of the structure.
void PrintTo(const ExitCase& exitCase, std::ostream* out) {
    *out << exitCase.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes from WithParamInterface
// alone. TestWithParam would bring in a second Test base.
class StatusExitTest : public StatusCommandTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StatusExitTest, IsOneWhenTheNextRunCannotChangeAMarkedSlot) {
    if (!GetParam().switches.empty())
        StartupEntry(GetParam().switches);
    Lists(GetParam().lists[0], GetParam().lists[1], GetParam().lists[2]);
    const LogoProgramResult result = RunLogoProgram({"status"});
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.output;
    // The missing Logo.sys is reported in each case, even where the exit status is 0, so the
    // problem list and the exit status are judged separately.
    EXPECT_NE(result.output.find(LogoSysMissing), std::string::npos) << "always told";
}

// Two cases differ only in what is marked: in EntryLeavesLogoSysAlone the entry skips the absent
// Logo.sys and Logow.sys still has C:\LOGOS, hence 0, while EntryMarksLogoSys marks the absent
// file, hence 1. The last two fail for want of a candidate, from a missing directory and from an
// empty list.
const ExitCase ExitCases[] = {
    {"NoStartupEntry", "", {"C:\\LOGOS", "C:\\LOGOS", "C:\\LOGOS"}, 0},
    {"EntryLeavesLogoSysAlone", " -w -s", {"", "C:\\LOGOS\r\nC:\\MISSING", "C:\\LOGOS"}, 0},
    {"EntryMarksLogoSys", " -l", {"C:\\LOGOS", "", ""}, 1},
    {"MarkedSlotWithoutCandidates", " -s", {"C:\\LOGOS", "C:\\LOGOS", "C:\\MISSING"}, 1},
    {"MarkedSlotWithoutDirectories", " -w", {"", "", ""}, 1},
};

INSTANTIATE_TEST_SUITE_P(Status, StatusExitTest, ::testing::ValuesIn(ExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a logo file holds: the candidate the silent run installed there, its original once put
// back, and a picture someone else put there since.
TEST_F(StatusCommandTest, TellsWhatALogoFileHolds) {
    // A directory with a single candidate leaves the random choice one outcome, so the test can
    // name the file that gets installed.
    WriteFile(machine.onC("ONE/only.bmp"), testing_support::TestLogoFile(236));
    Lists("", "C:\\ONE", "");
    // Each call runs the program anew and so reports the files as they are at that moment. It
    // folds three members of Logow.sys into one string, such as "installed, kept from
    // C:\ONE\only.bmp".
    const auto holds = [] {
        const QJsonObject slot =
            ParseJson(RunLogoProgram({"status", "--json"}))["slots"].toArray()[1].toObject();
        return Text(slot["holds"]) + (slot["kept"].toBool() ? ", kept" : "") +
               (slot.contains("installedFrom") ? " from " + Text(slot["installedFrom"]) : "");
    };
    EXPECT_EQ(holds(), "own");
    // The silent run of the main program does the installing. It is asserted because the states
    // checked afterwards build on it.
    ASSERT_EQ(testing_support::RunProgram(ZORVELIN_PROGRAM, {"-n", "-w"},
                                          testing_support::OutputStreams::AllCaptured)
                  .exitStatus,
              0);
    EXPECT_EQ(holds(), "installed, kept from C:\\ONE\\only.bmp");
    EXPECT_NE(
        RunLogoProgram({"status"})
            .output.find("  logo file: the candidate C:\\ONE\\only.bmp, installed by Zorvelin\n  "
                         "original kept: yes\n"),
        std::string::npos);
    // These bytes are neither the candidate's nor the original's, so the file counts as foreign.
    // The kept original remains, but the document no longer names a file it was installed from.
    WriteFile(machine.onC("WINDOWS/Logow.sys"), testing_support::TestLogoFile(1));
    EXPECT_EQ(holds(), "other, kept");
    EXPECT_NE(RunLogoProgram({"status"})
                  .output.find(
                      "  logo file: a picture put there by someone else since Zorvelin installed "
                      "one\n"),
              std::string::npos);
    // This writes the candidate's bytes again, so restore meets the picture the silent run
    // installed and not the foreign one.
    WriteFile(machine.onC("WINDOWS/Logow.sys"), testing_support::TestLogoFile(236));
    ASSERT_EQ(RunLogoProgram({"restore", "--slot", "w"}).exitStatus, 0);
    // The kept copy outlives the restore, so "kept" stays true and tells this state from the "own"
    // of the start.
    EXPECT_EQ(holds(), "original, kept");
}

// Every file of the prefix (hives, kept originals, the drive's files) as it stands: its kind,
// content and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& prefix) {
    std::map<std::string, std::string> files;
    // The iterator does not follow links to directories by default, so the link of drive C: is
    // recorded as a link and the drive's files are visited once, under their own directory.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
        struct stat status {};
        // lstat describes a link itself, where stat would describe what it leads to and fail on a
        // dangling one.
        lstat(entry.path().c_str(), &status);
        // The time goes down to nanoseconds, so rewriting a file with the same content still
        // shows. A directory's time changes when an entry is added or removed, which reveals even
        // a temporary file already deleted from it. The access time is left out because reading
        // may change it.
        std::string state = std::to_string(status.st_mode) + " " +
                            std::to_string(status.st_mtim.tv_sec) + "." +
                            std::to_string(status.st_mtim.tv_nsec);
        if (S_ISREG(status.st_mode))
            state += " " + testing_support::ReadHostFile(entry.path());
        files[entry.path().native()] = state;
    }
    return files;
}

TEST_F(StatusCommandTest, WritesNothing) {
    StartupEntry(" -w -s");
    // A real silent run comes first, so the prefix also holds replaced logo files and their kept
    // originals when the snapshot is taken.
    ASSERT_EQ(testing_support::RunProgram(ZORVELIN_PROGRAM, {"-n", "-w", "-s"},
                                          testing_support::OutputStreams::AllCaptured)
                  .exitStatus,
              0);
    const std::map<std::string, std::string> before = Snapshot(machine.prefix());
    EXPECT_EQ(RunLogoProgram({"status"}).exitStatus, 0);
    EXPECT_EQ(RunLogoProgram({"status", "--json"}).exitStatus, 0);
    // The maps are compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of all
    // the files on a failure.
    EXPECT_TRUE(Snapshot(machine.prefix()) == before) << "status changed the prefix";
}

// Names hold any bytes: the text escapes control characters, the JSON keeps every byte.
TEST_F(StatusCommandTest, NamesAreShownExactly) {
    // In the first name \t is a tab, followed by "here". The second ends in the byte FF, which
    // cannot occur in UTF-8, so a JSON string cannot hold that name as it is.
    Lists("C:\\tab\there", "C:\\caf\xff", "C:\\LOGOS");
    const LogoProgramResult text = RunLogoProgram({"status"});
    EXPECT_NE(text.output.find("  directory C:\\tab\\x09here: does not exist\n"), std::string::npos)
        << text.output;
    const QJsonArray slotArray = ParseJson(RunLogoProgram({"status", "--json"}))["slots"].toArray();
    const QJsonObject first = slotArray[0].toObject()["directories"].toArray()[0].toObject();
    EXPECT_EQ(Text(first["path"]), "C:\\tab\there");
    const QJsonObject second = slotArray[1].toObject()["directories"].toArray()[0].toObject();
    // The document gives such a name as hexadecimal digits, here 43 3A 5C 63 61 66 FF, which
    // decode to the exact bytes of the list.
    EXPECT_EQ(QByteArray::fromHex(second["pathBytes"].toString().toLatin1()), "C:\\caf\xff");
}

// make onto the missing C:\Logo.sys creates it: from then on the silent run replaces it.
TEST_F(StatusCommandTest, MakeGivesAStockMachineItsLogoSys) {
    // The entry marks Logo.sys, which alone would make the status end with 1, as in the case
    // EntryMarksLogoSys. The 0 expected at the end therefore comes from the file that make
    // creates.
    StartupEntry(" -l");
    const fs::path picture = machine.prefix() / "picture.bmp";
    WriteFile(picture, testing_support::TestLogoFile());
    const LogoProgramResult made = RunLogoProgram({"make", picture.native(), "C:\\Logo.sys"});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    EXPECT_EQ(fs::file_size(machine.onC("Logo.sys")), logo::FileSize);
    const LogoProgramResult status = RunLogoProgram({"status"});
    EXPECT_EQ(status.exitStatus, 0) << status.output;
    EXPECT_EQ(status.output.find("Logo.sys does not exist"), std::string::npos);
}

// A drive whose link points at nothing is not mapped: status names the link, and a logo file
// there that the start-up entry marks cannot be changed.
TEST_F(StatusCommandTest, ADanglingDriveLinkIsNamed) {
    // The target is never created, and a symbolic link can be made without one.
    fs::create_symlink(machine.prefix() / "unplugged", machine.prefix() / "dosdevices" / "e:");
    // BootDir moves Logo.sys to E:\, which puts the marked slot on the drive that is not mapped.
    PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "BootDir", "E:\\");
    StartupEntry(" -l");
    const std::string link = (machine.prefix() / "unplugged").native();
    const LogoProgramResult result = RunLogoProgram({"status"});
    EXPECT_EQ(result.exitStatus, 1);
    // The literals are wrapped in std::string because a braced list in a range-based for needs
    // elements of one type, and the others are already strings.
    for (const std::string& line :
         {"  E: -> " + link + ": nothing: the link points at nothing, so the drive is not mapped\n",
          std::string("Logo.sys: E:\\Logo.sys\n"),
          "  drive E: leads to nothing (" + link +
              "): mount what it points at, or point it elsewhere\n",
          std::string("  E:\\Logo.sys: drive E: is not mapped: point dosdevices/e: in the prefix "
                      "at the Windows drive\n")})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "in:\n" << result.output;
    const QJsonObject document = ParseJson(RunLogoProgram({"status", "--json"}));
    // Drives are listed by letter, C: first, so E: has index 1.
    const QJsonObject driveE = document["drives"].toArray()[1].toObject();
    EXPECT_EQ(Text(driveE["letter"]), "E");
    EXPECT_EQ(Text(driveE["leadsTo"]), "nothing");
    EXPECT_FALSE(driveE["opened"].toBool());
}

TEST_F(StatusCommandTest, ArgumentsItCannotTakeAreUsageErrors) {
    // An unknown option and a stray path are refused alike, and the message quotes the argument as
    // it was typed.
    const testing_support::Refusal refusals[] = {
        {{"status", "--yaml"},
         "zorvelin-logo: status takes no argument '--yaml' (see zorvelin-logo --help)\n"},
        {{"status", "C:\\"},
         "zorvelin-logo: status takes no argument 'C:\\' (see zorvelin-logo --help)\n"},
    };
    testing_support::ExpectRefused(refusals);
}

} // namespace
