/*
 * Checks a registry object against the hive files it reads and writes, often comparing whole files
 * byte for byte. Each test gets its own temporary machine with one hive for each of the two roots,
 * and typically chooses a root, opens a key, reads or changes values and commits. Changes stay
 * inside the object until Commit, an error or the destructor takes them to the file, so a hive is
 * compared only after one of these. Limits, users and races that concern a whole process are tried
 * in forked children.
 */
#include "platform/registry/Registry.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/registry/RegFile.h"
#include "support/RegistryTestSupport.h"
#include "support/TempMachine.h"

namespace fs = std::filesystem;
using platform::ERegistryException;
using platform::RootKey;
using platform::TRegistry;
using namespace registry_testing;

namespace {

constexpr const char* SettingsKey = "\\SOFTWARE\\Taldrin\\Zorvelin";

class RegistryTest : public testing::Test {
  protected:
    fs::path machineHive() const { return machine_.prefix() / "system.reg"; }
    fs::path userHive() const { return machine_.prefix() / "user.reg"; }

    // A machine hive holding the settings key with one value of each kind a user may import.
    void ImportMachineHive() {
        // Later tests rely on two odd strings: "embedded" has a zero byte in its middle, and
        // "unterminated" has no closing one. The committed file is compared with this text too, so
        // order and spelling matter.
        WriteBytes(machineHive(),
                   CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]",
                         R"("binary"=hex:01,02)", R"("dword"=dword:0000002a)",
                         R"("embedded"=hex(1):61,00,62,00)", R"("expand"=hex(2):25,77,25,00)",
                         R"("multi"=hex(7):61,00,00)", R"("none"=hex(0):)", R"("sz"="C:\\WINDOWS")",
                         R"("unterminated"=hex(1):61,62)"}));
    }

    // A registry object with the machine's settings key current.
    TRegistry& AtSettings() {
        registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        // Opened without creating, so the key must already be in the hive. The check is an EXPECT
        // because an ASSERT returns without a value, which a function returning a reference cannot
        // do.
        EXPECT_TRUE(registry_.OpenKey(SettingsKey, false));
        return registry_;
    }

    // The order of these two members matters: they are destroyed in reverse, so registry_ goes
    // first and its destructor can still commit while machine_ is alive.
    testing_support::TempMachine machine_;
    TRegistry registry_;
};

TEST_F(RegistryTest, NewObjectHasTheCurrentUserRootAndNoKey) {
    EXPECT_EQ(registry_.GetRootKey(), RootKey::HKEY_CURRENT_USER);
    EXPECT_FALSE(registry_.HasCurrentKey());
    EXPECT_EQ(registry_.CurrentPath(), "");
}

TEST_F(RegistryTest, OpenKeyTakesPathsFromTheRootOrTheCurrentKey) {
    EXPECT_FALSE(registry_.OpenKey(SettingsKey, false));
    EXPECT_FALSE(registry_.HasCurrentKey());

    ASSERT_TRUE(registry_.OpenKey(SettingsKey, true));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin\\Zorvelin");
    ASSERT_TRUE(registry_.OpenKey("Sub", true));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin\\Zorvelin\\Sub");
    registry_.Commit();
    // Four keys were created but one header is written: SOFTWARE, Taldrin and Zorvelin hold no
    // values and are implied by the path of Sub.
    EXPECT_EQ(ReadBytes(userHive()),
              CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin\\Zorvelin\\Sub]"}));

    // A failed open keeps the current key, so a caller that ignores the result goes on working in
    // the old one.
    EXPECT_FALSE(registry_.OpenKey("\\software\\MISSING", false));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin\\Zorvelin\\Sub");
    // Lookup ignores case, but CurrentPath gives back the caller's spelling and not the one stored
    // in the hive.
    ASSERT_TRUE(registry_.OpenKey("\\software\\taldrin", false));
    EXPECT_EQ(registry_.CurrentPath(), "software\\taldrin");

    registry_.CloseKey();
    ASSERT_TRUE(registry_.OpenKey("SOFTWARE\\Taldrin", false));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin");
    // A line break would split the key's header line in the hive, so the name is refused even when
    // creating is allowed.
    EXPECT_FALSE(registry_.OpenKey("Line\r\nBreak", true));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin");
}

TEST_F(RegistryTest, EachRootHasItsOwnHiveAndChoosingOneClosesTheKey) {
    ASSERT_TRUE(registry_.OpenKey(SettingsKey, true));
    // Closing the key does not discard its creation: the change to the user hive stays pending in
    // the object, and the single Commit below writes both hives.
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry_.HasCurrentKey());
    EXPECT_EQ(registry_.CurrentPath(), "");
    EXPECT_FALSE(registry_.KeyExists(SettingsKey));

    ASSERT_TRUE(registry_.OpenKey("\\SOFTWARE\\Microsoft", true));
    registry_.WriteString("BootDir", "C:\\");
    registry_.Commit();
    EXPECT_EQ(
        ReadBytes(machineHive()),
        CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]", R"("BootDir"="C:\\")"}));
    EXPECT_EQ(ReadBytes(userHive()),
              CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin\\Zorvelin]"}));
}

// A hive that can be read but not written is read like any other: only a write to it fails.
TEST_F(RegistryTest, KeysOfAReadOnlyHiveExistAndOpen) {
    ImportMachineHive();
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry_.KeyExists("\\software\\TALDRIN\\zorvelin"));
    EXPECT_TRUE(registry_.KeyExists("SOFTWARE"));
    EXPECT_FALSE(registry_.KeyExists("\\SOFTWARE\\Zorvelin"));
    ASSERT_TRUE(registry_.OpenKey("\\SOFTWARE", false));
    EXPECT_TRUE(registry_.KeyExists("Taldrin\\Zorvelin"));

    fs::permissions(machineHive(), fs::perms::owner_read | fs::perms::group_read);
    const std::string readOnly = ReadBytes(machineHive());
    EXPECT_TRUE(registry_.KeyExists(SettingsKey));
    ASSERT_TRUE(registry_.OpenKey(SettingsKey, false));
    EXPECT_EQ(registry_.ReadString("sz"), "C:\\WINDOWS");
    // Asking to create a key that exists changes nothing, and neither does writing the text a
    // value already has, so the first Commit passes. Only the different text, D: in place of C:,
    // needs the file and fails.
    ASSERT_TRUE(registry_.OpenKey(SettingsKey, true));
    registry_.WriteString("sz", "C:\\WINDOWS");
    registry_.Commit();
    registry_.WriteString("sz", "D:\\WINDOWS");
    EXPECT_EQ(MessageOf([&] { registry_.Commit(); }), "Failed to set data for 'sz' (" +
                                                          machineHive().string() +
                                                          ": the file is read-only)");
    EXPECT_EQ(ReadBytes(machineHive()), readOnly);
}

TEST_F(RegistryTest, ValueExistsForEveryTypeInTheCurrentKeyOnly) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    for (const char* name : {"binary", "dword", "expand", "multi", "none", "sz", "SZ"})
        EXPECT_TRUE(registry.ValueExists(name)) << name;
    EXPECT_FALSE(registry.ValueExists("missing"));
    registry.CloseKey();
    EXPECT_FALSE(registry.ValueExists("sz"));
}

TEST_F(RegistryTest, ReadStringAcceptsOnlyStringTypes) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    EXPECT_EQ(registry.ReadString("sz"), "C:\\WINDOWS");
    // Expandable text comes back as stored, with %w% not replaced. Reading ends at the first zero
    // byte, so "embedded" gives "a"; without one the end of the data closes the string, and
    // "unterminated" gives "ab".
    EXPECT_EQ(registry.ReadString("expand"), "%w%");
    EXPECT_EQ(registry.ReadString("embedded"), "a");
    EXPECT_EQ(registry.ReadString("unterminated"), "ab");
    // A missing value, or no current key, raises the same message as a wrong type; ValueExists
    // answers false in those two cases and so tells them apart.
    for (const char* name : {"binary", "dword", "multi", "none", "missing"}) {
        EXPECT_EQ(MessageOf([&] { registry.ReadString(name); }),
                  "Invalid data type for '" + std::string(name) + "'");
    }
    registry.CloseKey();
    EXPECT_EQ(MessageOf([&] { registry.ReadString("sz"); }), "Invalid data type for 'sz'");
}

TEST_F(RegistryTest, WriteStringStoresARegSzAndKeepsImportedValuesUntouched) {
    ImportMachineHive();
    const std::string imported = ReadBytes(machineHive());
    TRegistry& registry = AtSettings();
    registry.WriteString("WinDir", "C:\\WINDOWS");
    // Writing over a value of another type replaces the type as well. The value keeps its name and
    // its place in the file, while a new name goes to the end of the key.
    registry.WriteString("dword", "now text");
    EXPECT_EQ(registry.ReadString("DWORD"), "now text");
    registry.Commit();

    std::string expected = imported;
    // 22 is the length of the replaced text: 7 for the quoted name, 1 for the equals sign, 6 for
    // "dword:" and 8 for the digits.
    expected.replace(expected.find(R"("dword"=dword:0000002a)"), 22, R"("dword"="now text")");
    expected += CrLf({R"("WinDir"="C:\\WINDOWS")"});
    EXPECT_EQ(ReadBytes(machineHive()), expected);
}

TEST_F(RegistryTest, WriteStringFailsWithTheValueNameAndWhy) {
    EXPECT_EQ(MessageOf([&] { registry_.WriteString("BootDir", "C:\\"); }),
              "Failed to set data for 'BootDir' (no key is open)");

    ImportMachineHive();
    TRegistry& registry = AtSettings();
    {
        // The destructor of this object commits the deletion when the inner scope ends. Only then
        // does registry, which still has the path as its current key, find the key gone.
        TRegistry other;
        other.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(other.DeleteKey(SettingsKey));
    }
    EXPECT_EQ(
        MessageOf([&] { registry.WriteString("WinDir", "C:\\"); }),
        "Failed to set data for 'WinDir' (its key SOFTWARE\\Taldrin\\Zorvelin does not exist)");
    // The key is still missing here, yet the message is about the name, so the length is checked
    // before the key is looked up. 16384 is one character over the limit.
    EXPECT_EQ(MessageOf([&] { registry.WriteString(std::string(16384, 'v'), ""); }),
              "Failed to set data for '" + std::string(16384, 'v') +
                  "' (a value name holds at most 16383 characters)");
}

// A hive that cannot be parsed stops every operation with its file and line, and stays as it is.
TEST_F(RegistryTest, UnparsableHiveRaisesItsLineAndIsNeverOverwritten) {
    // The quote opened on the third line is not closed, hence the ":3: " below. Only the message
    // up to that point is compared, so the parser's wording can change.
    const std::string broken = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"x\"=\"unclosed\r\n";
    WriteBytes(machineHive(), broken);
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    const std::string where = machineHive().string() + ":3: ";
    const std::function<void()> operations[] = {
        [&] { registry_.KeyExists("\\SOFTWARE"); },
        [&] { registry_.OpenKey("\\SOFTWARE", false); },
        [&] { registry_.OpenKey("\\SOFTWARE\\New", true); },
        [&] { registry_.DeleteKey("\\SOFTWARE"); },
    };
    for (const auto& operation : operations) {
        const std::string message = MessageOf(operation);
        EXPECT_EQ(message.substr(0, where.size()), where) << message;
    }

    // The next operations need a current key, which cannot be opened in a broken hive. So it is
    // opened in a good file that is broken afterwards, and the errors show that each operation
    // notices the changed file.
    WriteBytes(machineHive(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE]"}));
    ASSERT_TRUE(registry_.OpenKey("\\SOFTWARE", false));
    WriteBytes(machineHive(), broken);
    for (const std::function<void()>& operation : {
             std::function<void()>([&] { registry_.ValueExists("x"); }),
             std::function<void()>([&] { registry_.ReadString("x"); }),
             std::function<void()>([&] { registry_.WriteString("x", "1"); }),
             std::function<void()>([&] { registry_.DeleteValue("x"); }),
         }) {
        const std::string message = MessageOf(operation);
        EXPECT_EQ(message.substr(0, where.size()), where) << message;
    }
    EXPECT_EQ(ReadBytes(machineHive()), broken);
}

TEST_F(RegistryTest, DeleteKeyAndDeleteValue) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    EXPECT_TRUE(registry.DeleteValue("DWORD"));
    EXPECT_FALSE(registry.DeleteValue("dword"));
    EXPECT_FALSE(registry.ValueExists("dword"));
    ASSERT_TRUE(registry.OpenKey("Sub\\Deeper", true));
    registry.WriteString("x", "1");

    EXPECT_FALSE(registry.DeleteKey("\\"));
    EXPECT_FALSE(registry.DeleteKey("\\SOFTWARE\\Missing"));
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE", false));
    EXPECT_TRUE(registry.DeleteKey("taldrin"));
    EXPECT_FALSE(registry.KeyExists("\\SOFTWARE\\Taldrin\\Zorvelin\\Sub\\Deeper"));
    registry.Commit();
    // SOFTWARE had no header before, being implied by its subkey. With the subkey gone it needs
    // one, or it would vanish from the file along with its child.
    EXPECT_EQ(ReadBytes(machineHive()), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE]"}));
    registry.CloseKey();
    EXPECT_FALSE(registry.DeleteValue("x"));
}

TEST_F(RegistryTest, ChangesWaitForTheCommitAndReadsSeeThemBefore) {
    {
        TRegistry registry;
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
        registry.WriteString("BootDir", "C:\\");
        EXPECT_TRUE(registry.KeyExists(SettingsKey));
        EXPECT_EQ(registry.ReadString("bootdir"), "C:\\");
        EXPECT_FALSE(fs::exists(machineHive()));
        TRegistry other;
        other.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        // The key is pending in registry alone, so a second object in the same process does not
        // see it until it is in the file.
        EXPECT_FALSE(other.KeyExists(SettingsKey)) << "another object sees only the file";
    }
    EXPECT_EQ(ReadBytes(machineHive()),
              CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]",
                    R"("BootDir"="C:\\")"}))
        << "the object committed when it closed";
}

// A key that the object created and deleted again leaves nothing behind: not even the parents
// that it created for it, nor a hive file where there was none.
TEST_F(RegistryTest, CreatedAndDeletedKeyLeavesNoTrace) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
        for (const char* name : {"Logo.sys", "Logow.sys", "Logos.sys", "BootDir", "WinDir"})
            registry.WriteString(name, "");
        EXPECT_TRUE(registry.DeleteKey(SettingsKey));
        EXPECT_FALSE(registry.KeyExists("\\SOFTWARE"));
        registry.Commit();
    }
    EXPECT_FALSE(fs::exists(userHive()));

    // Parents that were there before stay, values or not.
    WriteBytes(userHive(), CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Other]"}));
    const std::string before = ReadBytes(userHive());
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
        registry.WriteString("BootDir", "C:\\");
        // Taldrin was created together with the key and goes with it. SOFTWARE was there through
        // Other and stays, so the file ends with the bytes it began with.
        ASSERT_TRUE(registry.DeleteKey("\\SOFTWARE\\TALDRIN\\zorvelin"));
        EXPECT_TRUE(registry.KeyExists("\\SOFTWARE"));
    }
    EXPECT_EQ(ReadBytes(userHive()), before);

    // A key that the object did not create goes alone.
    WriteBytes(userHive(),
               CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin\\Zorvelin]"}));
    {
        TRegistry registry;
        ASSERT_TRUE(registry.DeleteKey(SettingsKey));
    }
    EXPECT_EQ(ReadBytes(userHive()),
              CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin]"}));
}

// An error that leaves the object takes the object's earlier changes to the file first.
TEST_F(RegistryTest, ValuesWrittenBeforeAnErrorStayWritten) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    registry.WriteString("WinDir", "C:\\WINDOWS");
    EXPECT_EQ(MessageOf([&] { registry.ReadString("dword"); }), "Invalid data type for 'dword'");
    // The first object is still alive and its destructor has not run, so what this one reads got
    // into the file through the commit made by the failing ReadString.
    TRegistry other;
    other.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(other.OpenKey(SettingsKey, false));
    EXPECT_EQ(other.ReadString("WinDir"), "C:\\WINDOWS");
}

// A failed commit says which value, which file and why, and drops what it could not write.
TEST_F(RegistryTest, FailedCommitNamesTheValueTheFileAndTheReason) {
    ImportMachineHive();
    fs::permissions(machineHive(), fs::perms::owner_read);
    TRegistry& registry = AtSettings();
    registry.WriteString("BootDir", "C:\\");
    registry.WriteString("Logo.sys", "");
    registry.SetRootKey(RootKey::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString("Logo.sys", "");
    // Both hives have pending changes. The message names BootDir, the first value written, and the
    // failure on the machine hive ends the commit before the user hive is created.
    EXPECT_EQ(MessageOf([&] { registry.Commit(); }), "Failed to set data for 'BootDir' (" +
                                                         machineHive().string() +
                                                         ": the file is read-only)");
    EXPECT_FALSE(fs::exists(userHive())) << "the later hive's changes went with the failed ones";
    // The failed commit emptied the list of changes, so a second one has nothing to do and passes.
    EXPECT_EQ(MessageOf([&] { registry.Commit(); }), "no error");
}

// A file size limit stands for a full disk; a prefix closed to writing, with root's right to
// write anywhere given up by becoming an ordinary user, for a prefix that cannot be written.
TEST_F(RegistryTest, FullDiskAndUnwritablePrefixAreNamed) {
    fs::permissions(machine_.prefix(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
    const auto commitInChild = [](const std::string& expected, bool asNobody) {
        // Each case runs in a child because the size limit and the change of user last for the
        // rest of the process.
        return ExitStatusOfChild([&] {
            // Ignoring the signal turns a write beyond the limit into an EFBIG error that the
            // commit can report; by default the signal would kill the child. The limit is 64 bytes
            // and the value alone has 100. The group is given up before the user, since an
            // ordinary user may no longer change it. Status 2 tells a failed change of user from
            // 1, a wrong message.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64, 64};
            if (!asNobody)
                setrlimit(RLIMIT_FSIZE, &limit);
            else if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return 2;
            TRegistry registry;
            registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            registry.OpenKey(SettingsKey, true);
            registry.WriteString("Logow.sys", std::string(100, 'x'));
            return MessageOf([&] { registry.Commit(); }) == expected ? 0 : 1;
        });
    };
    EXPECT_EQ(commitInChild("Failed to set data for 'Logow.sys' (" + machineHive().string() +
                                ": File too large)",
                            false),
              0);
    // Group and others have no write bit from the call above, so taking the owner's turns 0755
    // into 0555: the prefix can still be searched, but not written by an ordinary user.
    fs::permissions(machine_.prefix(), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(commitInChild("Failed to set data for 'Logow.sys' (" + machineHive().string() +
                                ": cannot create files in " + machine_.prefix().string() +
                                ": Permission denied)",
                            true),
              0);
    EXPECT_FALSE(fs::exists(machineHive()));
}

// The destructor commits what the owner left, and swallows a failure while another error goes on.
TEST_F(RegistryTest, DestructorNeverRaisesWhileAnotherErrorIsOnItsWay) {
    ImportMachineHive();
    fs::permissions(machineHive(), fs::perms::owner_read);
    const std::string readOnly = ReadBytes(machineHive());
    try {
        TRegistry registry;
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
        registry.WriteString("BootDir", "D:\\");
        // Unwinding destroys registry with its change still pending, and the commit fails on the
        // read-only file. An exception leaving the destructor now would end the process through
        // std::terminate, so reaching the handler shows that it was swallowed.
        throw std::runtime_error("the first error");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the first error");
    }
    EXPECT_EQ(ReadBytes(machineHive()), readOnly);
}

// Two processes that save at once, each change in a commit of its own: every commit replays its
// change on the hive as the other left it, so neither loses a value.
TEST_F(RegistryTest, TwoProcessesSavingAtOnceKeepBothChanges) {
    constexpr int ValuesPerProcess = 40;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const auto writeValues = [&](const char* prefix) {
        char go = 0;
        if (read(start[0], &go, 1) != 1)
            return 1;
        for (int i = 0; i < ValuesPerProcess; ++i) {
            // A new object for each value makes every round open, write and commit by itself, so
            // the 40 commits of one process can fall between those of the other.
            TRegistry registry;
            registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            registry.OpenKey(SettingsKey, true);
            registry.WriteString(prefix + std::to_string(i), prefix);
            registry.Commit();
        }
        return 0;
    };
    const pid_t child = fork();
    // _exit ends the child at once, without the exit handlers and unflushed output it inherited,
    // and keeps it from going on as a second test run.
    if (child == 0)
        _exit(writeValues("child"));
    // One byte for each process: both wait in read until it arrives, so they start together, and
    // the parent's own call below finds its byte already in the pipe.
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    EXPECT_EQ(writeValues("parent"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(start[0]);
    close(start[1]);

    TRegistry& registry = AtSettings();
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < ValuesPerProcess; ++i)
            EXPECT_EQ(registry.ReadString(prefix + std::to_string(i)), prefix) << prefix << i;
    }
}

// The limits of Windows' registry: a path of 512 levels and a value name of 16383 characters are
// the most there can be.
TEST_F(RegistryTest, HostileSizesThroughTheRegistry) {
    // The path has 512 levels, named L0 to L6 in turn. One level more, or a key name of 256
    // characters, is refused even when creating is allowed, and no key is left open.
    std::string deepPath;
    for (int i = 0; i < 512; ++i)
        deepPath += "\\L" + std::to_string(i % 7);
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry_.OpenKey(deepPath + "\\Deeper", true));
    EXPECT_FALSE(registry_.OpenKey("\\SOFTWARE\\" + std::string(256, 'k'), true));
    EXPECT_FALSE(registry_.HasCurrentKey());
    ASSERT_TRUE(registry_.OpenKey(deepPath, true));
    EXPECT_EQ(registry_.CurrentPath(), deepPath.substr(1));
    // The limit counts from the root and not from the path given: one relative level below 512 is
    // refused, and the current key stays.
    EXPECT_FALSE(registry_.OpenKey("Deeper", true));
    EXPECT_EQ(registry_.CurrentPath(), deepPath.substr(1));

    // The list has 1,588,890 characters: 11 for the folder and line break in each of 100,000
    // lines, plus 488,890 digits. Its line breaks must survive a file format that is itself made
    // of lines.
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "C:\\LOGOS\\" + std::to_string(i) + "\r\n";
    const std::string longestName(16383, 'w');
    registry_.WriteString("Logo.sys", list);
    registry_.WriteString(longestName, longestName);
    registry_.Commit();

    TRegistry fresh;
    fresh.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(fresh.OpenKey(deepPath, false));
    EXPECT_EQ(fresh.ReadString("Logo.sys"), list);
    EXPECT_EQ(fresh.ReadString(longestName), longestName);
    // L0 is the first level of the path, so deleting it takes all 512 levels with it.
    EXPECT_TRUE(fresh.DeleteKey("\\L0"));
    EXPECT_FALSE(fresh.KeyExists(deepPath));
}

} // namespace
