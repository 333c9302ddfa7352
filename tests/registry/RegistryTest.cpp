#include "platform/registry/Registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RegistryTestSupport.h"
#include "platform/registry/RegFile.h"
#include "support/TempMachine.h"

namespace fs = std::filesystem;
using platform::ERegistryException;
using platform::RootKey;
using platform::TRegistry;
using namespace registry_testing;

namespace {

// The leading backslash makes this a path from the root; without it, OpenKey and KeyExists would
// start at the current key whenever one is open.
constexpr const char* SettingsKey = "\\SOFTWARE\\Taldrin\\Zorvelin";

// Gives each test two hive paths and a registry object. Members are destroyed in reverse order, so
// registry_, which commits pending changes in its destructor, goes while machine_ is still alive;
// swapping the two would break that.
class RegistryTest : public testing::Test {
  protected:
    fs::path machineHive() const { return machine_.prefix() / "system.reg"; }
    fs::path userHive() const { return machine_.prefix() / "user.reg"; }

    // A machine hive holding the settings key with one value of each kind a user may import.
    void ImportMachineHive() {
        // Three values probe the edges of string data: "embedded" has a NUL in the middle,
        // "unterminated" has none at the end, and "none" has no bytes at all. The bytes
        // 25,77,25,00 of "expand" spell %w% and a NUL.
        WriteBytes(machineHive(),
                   CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]",
                         R"("binary"=hex:01,02)", R"("dword"=dword:0000002a)",
                         R"("embedded"=hex(1):61,00,62,00)", R"("expand"=hex(2):25,77,25,00)",
                         R"("multi"=hex(7):61,00,00)", R"("none"=hex(0):)", R"("sz"="C:\\WINDOWS")",
                         R"("unterminated"=hex(1):61,62)"}));
    }

    // A registry object with the machine's settings key current.
    TRegistry& AtSettings() {
        // The root has to come first, since SetRootKey closes the open key. OpenKey does not
        // create here, so the hive must already hold the settings key. The check is EXPECT because
        // gtest's ASSERT macros return without a value and cannot be used in a function that
        // returns one.
        registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(registry_.OpenKey(SettingsKey, false));
        return registry_;
    }

    testing_support::TempMachine machine_;
    TRegistry registry_;
};

std::string MessageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ERegistryException& error) {
        return error.what();
    }
    return "no error";
}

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
    EXPECT_EQ(ReadBytes(userHive()),
              CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin\\Zorvelin\\Sub]"}));

    EXPECT_FALSE(registry_.OpenKey("\\software\\MISSING", false));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin\\Zorvelin\\Sub");
    ASSERT_TRUE(registry_.OpenKey("\\software\\taldrin", false));
    EXPECT_EQ(registry_.CurrentPath(), "software\\taldrin");

    registry_.CloseKey();
    ASSERT_TRUE(registry_.OpenKey("SOFTWARE\\Taldrin", false));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin");
    EXPECT_FALSE(registry_.OpenKey("Line\r\nBreak", true));
    EXPECT_EQ(registry_.CurrentPath(), "SOFTWARE\\Taldrin");
}

TEST_F(RegistryTest, EachRootHasItsOwnHiveAndChoosingOneClosesTheKey) {
    ASSERT_TRUE(registry_.OpenKey(SettingsKey, true));
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry_.HasCurrentKey());
    EXPECT_EQ(registry_.CurrentPath(), "");
    EXPECT_FALSE(registry_.KeyExists(SettingsKey));

    ASSERT_TRUE(registry_.OpenKey("\\SOFTWARE\\Microsoft", true));
    registry_.WriteString("BootDir", "C:\\");
    EXPECT_EQ(
        ReadBytes(machineHive()),
        CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]", R"("BootDir"="C:\\")"}));
    EXPECT_EQ(ReadBytes(userHive()),
              CrLf({"REGEDIT4", "", "[HKEY_CURRENT_USER\\SOFTWARE\\Taldrin\\Zorvelin]"}));
}

TEST_F(RegistryTest, KeyExistsMeansFullAccess) {
    ImportMachineHive();
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry_.KeyExists("\\software\\TALDRIN\\zorvelin"));
    EXPECT_TRUE(registry_.KeyExists("SOFTWARE"));
    EXPECT_FALSE(registry_.KeyExists("\\SOFTWARE\\Zorvelin"));
    ASSERT_TRUE(registry_.OpenKey("\\SOFTWARE", false));
    EXPECT_TRUE(registry_.KeyExists("Taldrin\\Zorvelin"));

    fs::permissions(machineHive(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(registry_.KeyExists(SettingsKey));
    EXPECT_FALSE(registry_.OpenKey(SettingsKey, false));
    EXPECT_FALSE(registry_.OpenKey(SettingsKey, true));
}

TEST_F(RegistryTest, ValueExistsForEveryTypeInTheCurrentKeyOnly) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    // "SZ" stands beside "sz" to show that value names, too, match in either case.
    for (const char* name : {"binary", "dword", "expand", "multi", "none", "sz", "SZ"})
        EXPECT_TRUE(registry.ValueExists(name)) << name;
    EXPECT_FALSE(registry.ValueExists("missing"));
    registry.CloseKey();
    // With no key open the answer is false, not an error.
    EXPECT_FALSE(registry.ValueExists("sz"));
}

TEST_F(RegistryTest, ReadStringAcceptsOnlyStringTypes) {
    ImportMachineHive();
    TRegistry& registry = AtSettings();
    EXPECT_EQ(registry.ReadString("sz"), "C:\\WINDOWS");
    // The text comes back with its percent signs: ReadString does not expand variables.
    EXPECT_EQ(registry.ReadString("expand"), "%w%");
    // The data is 61,00,62,00 and reading stops at the first NUL, which leaves "a".
    EXPECT_EQ(registry.ReadString("embedded"), "a");
    // Data without a closing NUL is read to its end.
    EXPECT_EQ(registry.ReadString("unterminated"), "ab");
    // A value that is missing raises the same message as one of the wrong type, so callers that
    // must tell them apart have to ask ValueExists first.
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
    registry.WriteString("dword", "now text");
    EXPECT_EQ(registry.ReadString("DWORD"), "now text");

    std::string expected = imported;
    expected.replace(expected.find(R"("dword"=dword:0000002a)"), 22, R"("dword"="now text")");
    expected += CrLf({R"("WinDir"="C:\\WINDOWS")"});
    EXPECT_EQ(ReadBytes(machineHive()), expected);
}

TEST_F(RegistryTest, WriteStringFailsWithTheValueName) {
    EXPECT_EQ(MessageOf([&] { registry_.WriteString("BootDir", "C:\\"); }),
              "Failed to set data for 'BootDir'");

    ImportMachineHive();
    TRegistry& registry = AtSettings();
    TRegistry other;
    other.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(other.DeleteKey(SettingsKey));
    EXPECT_EQ(MessageOf([&] { registry.WriteString("WinDir", "C:\\"); }),
              "Failed to set data for 'WinDir'");

    ImportMachineHive();
    fs::permissions(machineHive(), fs::perms::owner_read);
    const std::string readOnly = ReadBytes(machineHive());
    EXPECT_EQ(MessageOf([&] { registry.WriteString("Logo.sys", ""); }),
              "Failed to set data for 'Logo.sys'");
    EXPECT_EQ(ReadBytes(machineHive()), readOnly);
}

// A hive that cannot be parsed stops every operation with its file and line, and stays as it is.
TEST_F(RegistryTest, UnparsableHiveRaisesItsLineAndIsNeverOverwritten) {
    const std::string broken = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"x\"=\"unclosed\r\n";
    WriteBytes(machineHive(), broken);
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // The third line opens a quote that it never closes, hence the 3. Only this prefix is
    // compared, which leaves the parser's own wording free to change.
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

    // The next four operations need a current key, so the hive is made readable for the open and
    // then broken again. They must fail although the object has already read a good copy: each
    // looks at the file anew.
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
    EXPECT_EQ(ReadBytes(machineHive()), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE]"}));
    registry.CloseKey();
    EXPECT_FALSE(registry.DeleteValue("x"));
}

// Both processes hold the parsed hive before they start, so each must notice the other's writes.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepBothChanges) {
    constexpr int ValuesPerProcess = 40;
    TRegistry& registry = registry_;
    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString("start", "");

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const auto writeValues = [&](const char* prefix) {
        char go = 0;
        if (read(start[0], &go, 1) != 1)
            return 1;
        for (int i = 0; i < ValuesPerProcess; ++i)
            registry.WriteString(prefix + std::to_string(i), prefix);
        return 0;
    };
    const pid_t child = fork();
    if (child == 0)
        _exit(writeValues("child"));
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    EXPECT_EQ(writeValues("parent"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(start[0]);
    close(start[1]);

    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < ValuesPerProcess; ++i)
            EXPECT_EQ(registry.ReadString(prefix + std::to_string(i)), prefix) << prefix << i;
    }
}

TEST_F(RegistryTest, HostileSizesThroughTheRegistry) {
    std::string deepPath;
    for (int i = 0; i < 10000; ++i)
        deepPath += "\\L" + std::to_string(i % 7);
    registry_.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry_.OpenKey(deepPath, true));
    EXPECT_EQ(registry_.CurrentPath(), deepPath.substr(1));

    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "C:\\LOGOS\\" + std::to_string(i) + "\r\n";
    const std::string longText(10000, 'w');
    registry_.WriteString("Logo.sys", list);
    registry_.WriteString(longText, longText);

    TRegistry fresh;
    fresh.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(fresh.OpenKey(deepPath, false));
    EXPECT_EQ(fresh.ReadString("Logo.sys"), list);
    EXPECT_EQ(fresh.ReadString(longText), longText);
    EXPECT_TRUE(fresh.DeleteKey("\\L0"));
    EXPECT_FALSE(fresh.KeyExists(deepPath));
}

} // namespace
