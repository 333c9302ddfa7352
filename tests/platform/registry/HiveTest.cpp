#include "platform/registry/Hive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RegistryTestSupport.h"

using namespace platform::registry;
using registry_testing::Text;

namespace {

TEST(HiveKey, FindsNamesWithoutRegardToAsciiCaseAndKeepsTheFirstCase) {
    Key root;
    Key& software = root.CreateSubkey("Software");
    EXPECT_EQ(&root.CreateSubkey("SOFTWARE"), &software);
    EXPECT_EQ(root.FindSubkey("sOFTWARe"), &software);
    ASSERT_EQ(root.subkeys().size(), 1u);
    EXPECT_EQ(root.subkeys().begin()->first, "Software");

    EXPECT_TRUE(software.SetValue("BootDir", Text("C:\\")));
    EXPECT_TRUE(software.SetValue("BOOTDIR", Text("D:\\")));
    ASSERT_EQ(software.values().size(), 1u);
    EXPECT_EQ(software.values().begin()->first, "BootDir");
    EXPECT_EQ(*software.FindValue("bootdir"), Text("D:\\"));
}

TEST(HiveKey, FoldsOnlyAsciiLetters) {
    Key root;
    root.CreateSubkey("\xc3\x89t\xc3\xa9"); // "Été"
    root.CreateSubkey("\xc3\xa9t\xc3\xa9"); // "été": another name, its first letter is not ASCII
    root.CreateSubkey("[");                 // between the upper and lower case letters in ASCII
    EXPECT_EQ(root.subkeys().size(), 3u);
    EXPECT_EQ(root.FindSubkey("\xc3\x89T\xc3\xa9"), root.FindSubkey("\xc3\x89t\xc3\xa9"));

    Key sorted;
    for (const char* name : {"c", "[", "B", "a"})
        sorted.CreateSubkey(name);
    std::string order;
    for (const auto& [name, key] : sorted.subkeys())
        order += name;
    EXPECT_EQ(order, "[aBc");
}

// Names are kept, and so written, with their letters folded to lower case: the bytes between
// the two cases of ASCII ('_' and '`') come before the letters, not after them.
TEST(HiveKey, OrdersNamesFoldedToLowerCase) {
    Key root;
    for (const char* name : {"b", "_x", "A", "`"})
        root.CreateSubkey(name);
    std::vector<std::string> order;
    for (const auto& [name, key] : root.subkeys())
        order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"_x", "`", "A", "b"}));
}

TEST(HiveKey, ReportsWhetherAChangeChangedAnything) {
    Key key;
    EXPECT_TRUE(key.SetValue("v", Text("1")));
    EXPECT_FALSE(key.SetValue("V", Text("1")));
    EXPECT_TRUE(key.SetValue("v", {REG_EXPAND_SZ, Text("1").data}));
    EXPECT_TRUE(key.RemoveValue("V"));
    EXPECT_FALSE(key.RemoveValue("v"));
    key.CreateSubkey("k");
    EXPECT_TRUE(key.RemoveSubkey("K"));
    EXPECT_FALSE(key.RemoveSubkey("k"));
}

TEST(HivePath, OneWalkOpensAndCreates) {
    Key root;
    EXPECT_EQ(WalkPath(root, "SOFTWARE\\Taldrin", PathWalk::OpenExisting), nullptr);
    Key* created = WalkPath(root, "SOFTWARE\\Taldrin\\Zorvelin", PathWalk::CreateMissing);
    ASSERT_NE(created, nullptr);
    for (const char* path :
         {"SOFTWARE\\Taldrin\\Zorvelin", "software\\TALDRIN\\zorvelin",
          "\\SOFTWARE\\\\Taldrin\\Zorvelin\\", "SOFTWARE\\Taldrin\\Zorvelin\\\\"})
        EXPECT_EQ(FindKey(root, path), created) << path;
    EXPECT_EQ(WalkPath(root, "SOFTWARE\\TALDRIN\\Zorvelin", PathWalk::CreateMissing), created);
    EXPECT_EQ(FindKey(root, ""), &root);
    EXPECT_EQ(FindKey(root, "\\\\"), &root);
    EXPECT_EQ(FindKey(root, "SOFTWARE\\Zorvelin"), nullptr);
}

TEST(HivePath, RemovesAKeyWithEverythingBelowButNeverTheRoot) {
    Key root;
    WalkPath(root, "A\\B\\C", PathWalk::CreateMissing)->SetValue("v", Text("1"));
    WalkPath(root, "A\\D", PathWalk::CreateMissing);
    EXPECT_FALSE(RemoveKey(root, ""));
    EXPECT_FALSE(RemoveKey(root, "\\"));
    EXPECT_FALSE(RemoveKey(root, "A\\Missing"));
    EXPECT_TRUE(RemoveKey(root, "a\\b\\"));
    EXPECT_EQ(FindKey(root, "A\\B"), nullptr);
    EXPECT_NE(FindKey(root, "A\\D"), nullptr);
    EXPECT_TRUE(RemoveKey(root, "\\A"));
    EXPECT_TRUE(root.subkeys().empty());
}

std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct NameCase {
    const char* name;
    std::string text;
    const char* (*check)(std::string_view);
    bool storable;
};

std::ostream& operator<<(std::ostream& out, const NameCase& nameCase) {
    return out << nameCase.name;
}

class StorableNames : public testing::TestWithParam<NameCase> {};

TEST_P(StorableNames, KeepWindowsLimits) {
    EXPECT_EQ(GetParam().check(GetParam().text) == nullptr, GetParam().storable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorableNames,
    testing::Values(
        NameCase{"KeyWithBrackets", "Zorvelin ][", KeyNameFault, true},
        NameCase{"EmptyKey", "", KeyNameFault, false},
        NameCase{"KeyWithBackslash", "a\\b", KeyNameFault, false},
        NameCase{"KeyWithLineFeed", "a\nb", KeyNameFault, false},
        NameCase{"KeyWithCarriageReturn", "a\rb", KeyNameFault, false},
        NameCase{"Key255", std::string(255, 'k'), KeyNameFault, true},
        NameCase{"Key256", std::string(256, 'k'), KeyNameFault, false},
        NameCase{"Key255TwoByteCharacters", Repeated("\xc3\xa9", 255), KeyNameFault, true},
        NameCase{"PathWithRunsOfBackslashes", "\\SOFTWARE\\\\Taldrin\\", KeyPathFault, true},
        NameCase{"PathWithLineFeed", "SOFTWARE\\Tal\ndrin", KeyPathFault, false},
        NameCase{"PathWithLongName", "SOFTWARE\\" + std::string(256, 'k'), KeyPathFault, false},
        NameCase{"Path512Deep", Repeated("\\k", 512), KeyPathFault, true},
        NameCase{"Path513Deep", Repeated("\\k", 513), KeyPathFault, false},
        NameCase{"DefaultValue", "", ValueNameFault, true},
        NameCase{"Value16383", std::string(16383, 'v'), ValueNameFault, true},
        NameCase{"Value16384", std::string(16384, 'v'), ValueNameFault, false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(HivePath, CanonicalPathHasSingleSeparatorsAndKeepsCase) {
    EXPECT_EQ(CanonicalKeyPath("\\\\SOFTWARE\\\\Taldrin\\zorvelin\\"),
              "SOFTWARE\\Taldrin\\zorvelin");
    EXPECT_EQ(CanonicalKeyPath("\\"), "");
    EXPECT_EQ(CanonicalKeyPath("A"), "A");
}

TEST(HiveTree, ComparesNamesExactlyAndValuesByTypeAndBytes) {
    const auto make = [](const char* keyName, const char* valueName, Value value) {
        Key root;
        WalkPath(root, std::string("A\\") + keyName, PathWalk::CreateMissing)
            ->SetValue(valueName, std::move(value));
        return root;
    };
    const Key tree = make("Key", "Name", Text("1"));
    EXPECT_TRUE(SameTree(tree, make("Key", "Name", Text("1"))));
    EXPECT_FALSE(SameTree(tree, make("KEY", "Name", Text("1"))));
    EXPECT_FALSE(SameTree(tree, make("Key", "NAME", Text("1"))));
    EXPECT_FALSE(SameTree(tree, make("Key", "Name", Text("2"))));
    EXPECT_FALSE(SameTree(tree, make("Key", "Name", {REG_EXPAND_SZ, Text("1").data})));
    Key extra = make("Key", "Name", Text("1"));
    WalkPath(extra, "A\\Key\\Sub", PathWalk::CreateMissing);
    EXPECT_FALSE(SameTree(tree, extra));
}

// Built, compared and destroyed without recursion: a chain this deep would exhaust the stack of a
// recursive destructor under the sanitizers.
TEST(HiveTree, ChainOfAHundredThousandKeys) {
    std::string path;
    for (int i = 0; i < 100000; ++i)
        path += "k\\";
    Key a;
    Key b;
    WalkPath(a, path, PathWalk::CreateMissing)->SetValue("end", Text("1"));
    WalkPath(b, path, PathWalk::CreateMissing)->SetValue("end", Text("1"));
    EXPECT_TRUE(SameTree(a, b));
    EXPECT_TRUE(SameTree(CopyTree(a), a));
    EXPECT_TRUE(RemoveKey(a, "k\\k"));
    EXPECT_FALSE(SameTree(a, b));
}

TEST(HiveTree, CopyIsDeepAndKeepsTheCaseOfNames) {
    Key tree;
    WalkPath(tree, "Software\\Taldrin", PathWalk::CreateMissing)->SetValue("BootDir", Text("C:\\"));
    tree.SetValue("", {REG_DWORD, std::string("\x01\x00\x00\x00", 4)});
    Key copy = CopyTree(tree);
    EXPECT_TRUE(SameTree(copy, tree));
    WalkPath(copy, "SOFTWARE\\TALDRIN", PathWalk::OpenExisting)->SetValue("bootdir", Text("D:\\"));
    EXPECT_EQ(*FindKey(tree, "Software\\Taldrin")->FindValue("BootDir"), Text("C:\\"));
    EXPECT_FALSE(SameTree(copy, tree));
}

} // namespace
