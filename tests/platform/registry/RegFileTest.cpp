#include "platform/registry/RegFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/RegistryTestSupport.h"

using namespace platform::registry;
using registry_testing::CrLf;
using registry_testing::Machine;
using registry_testing::Text;

namespace {

Key Read(std::string_view text) {
    return ReadRegFile(text, Machine, "system.reg");
}

std::string WrittenBack(std::string_view text) {
    return WriteRegFile(Read(text), Machine);
}

// Writing, reading the text again and writing once more gives the same tree and the same text.
void ExpectRoundTrip(const Key& tree) {
    const std::string written = WriteRegFile(tree, Machine);
    const Key reread = Read(written);
    EXPECT_TRUE(SameTree(tree, reread)) << written;
    EXPECT_EQ(WriteRegFile(reread, Machine), written);
}

struct Snippet {
    const char* name;
    std::string input;
    std::string written;
};

std::ostream& operator<<(std::ostream& out, const Snippet& snippet) {
    return out << snippet.name;
}

class ReadAndWriteBack : public testing::TestWithParam<Snippet> {};

TEST_P(ReadAndWriteBack, GivesRegeditText) {
    EXPECT_EQ(WrittenBack(GetParam().input), GetParam().written);
}

const std::string KeyA = CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("x"="1")"});

INSTANTIATE_TEST_SUITE_P(
    Snippets, ReadAndWriteBack,
    testing::Values(
        Snippet{"CrLfLineEnds", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n", KeyA},
        Snippet{"LfLineEnds", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n", KeyA},
        Snippet{"CrLineEnds", "REGEDIT4\r\r[HKEY_LOCAL_MACHINE\\A]\r\"x\"=\"1\"\r", KeyA},
        Snippet{"MixedLineEnds", "REGEDIT4\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\"x\"=\"1\"\r\n", KeyA},
        Snippet{"NoFinalNewline", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"", KeyA},
        Snippet{"BlanksAroundEquals", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n  \"x\" \t=  \"1\"  \n",
                KeyA},
        Snippet{"CommentsAndBlankLines",
                "REGEDIT4\n; a comment\n\n  ; indented\n[HKEY_LOCAL_MACHINE\\A] ; after a key\n"
                "\"x\"=\"1\" ; after a value\n\n",
                KeyA},
        Snippet{"HeaderWithBlanks", "  REGEDIT4 \t\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n", KeyA},
        Snippet{"RootNameInAnyCase", "REGEDIT4\n[hkey_Local_Machine\\A]\n\"x\"=\"1\"\n", KeyA},
        Snippet{"RunsOfBackslashesInKeyPath",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\A\\\\\\B\\]\n\"x\"=\"1\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A\\B]", R"("x"="1")"})},
        Snippet{
            "EscapesInNamesAndTexts",
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n"
            R"("a\"b\\c"="C:\\WINDOWS \"q\"")"
            "\n",
            CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("a\"b\\c"="C:\\WINDOWS \"q\"")"})},
        Snippet{"LineBreakEscapesMakeHexText",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n"
                R"("list"="C:\\A\r\nB\n")"
                "\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]",
                      R"("list"=hex(1):43,3a,5c,41,0d,0a,42,0a,00)"})},
        Snippet{"LineBreakInValueName",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n"
                R"("a\r\nb"="1")"
                "\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("a\r\nb"="1")"})},
        Snippet{"DefaultValue", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n@ = \"d\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"(@="d")", R"("x"="1")"})},
        Snippet{"EmptyNameIsTheDefaultValue", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"\"=\"d\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"(@="d")"})},
        Snippet{"Dwords",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:0000002A\n\"b\"=DWORD: 2a\n"
                "\"c\"=dword:FFFFFFFF\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("a"=dword:0000002a)",
                      R"("b"=dword:0000002a)", R"("c"=dword:ffffffff)"})},
        Snippet{"HexContinuation",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"b\"=hex:01,02,\\\n  03,\\\n04\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("b"=hex:01,02,03,04)"})},
        Snippet{"HexContinuationAcrossBlankAndCommentLines",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"b\"=hex:01,\\ ; more\n\n; note\n  02\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("b"=hex:01,02)"})},
        Snippet{"HexBytesWithBlanksAndOneDigit",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"b\"=hex: 1, a ,FF,\n\"e\"=hex:\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("b"=hex:01,0a,ff)",
                      R"("e"=hex:)"})},
        Snippet{"HexTypes",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"bin\"=hex(3):01\n\"dw\"=hex(4):01,00,00,00\n"
                "\"dw3\"=hex(4):01,00,00\n\"exp\"=hex(2):25,00\n\"multi\"=HEX(7):61,00,00\n"
                "\"none\"=hex(0):\n\"odd\"=hex(FFFFFFFF):ab\n\"sz\"=hex(1):41,00\n"
                "\"sz0\"=hex(1):41\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("bin"=hex:01)",
                      R"("dw"=dword:00000001)", R"("dw3"=hex(4):01,00,00)", R"("exp"=hex(2):25,00)",
                      R"("multi"=hex(7):61,00,00)", R"("none"=hex(0):)",
                      R"("odd"=hex(ffffffff):ab)", R"("sz"="A")", R"("sz0"=hex(1):41)"})},
        Snippet{"KeyDeletion",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=\"1\"\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n"
                "[-HKEY_LOCAL_MACHINE\\a\\b]\n[-HKEY_LOCAL_MACHINE\\Missing]\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]"})},
        Snippet{"ValueDeletion",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\"Y\" = - ; gone\n"
                "\"missing\"=-\n",
                KeyA},
        Snippet{
            "CaseOfNamesKeptFromCreation",
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"Name\"=\"1\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sub]\n[HKEY_LOCAL_MACHINE\\software]\n\"NAME\"=\"2\"\n",
            CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software]", R"("Name"="2")", "",
                  "[HKEY_LOCAL_MACHINE\\Software\\Sub]"})},
        Snippet{"KeysInNameOrderAndOnlyWhenNeeded",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\b\\leaf]\n[HKEY_LOCAL_MACHINE\\A\\deep\\er]\n"
                "\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\a]\n\"w\"=\"2\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("w"="2")", "",
                      "[HKEY_LOCAL_MACHINE\\A\\deep\\er]", R"("v"="1")", "",
                      "[HKEY_LOCAL_MACHINE\\b\\leaf]"})},
        Snippet{"ValuesOfTheRootKey", "REGEDIT4\n[HKEY_LOCAL_MACHINE]\n\"r\"=\"1\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]", R"("r"="1")"})},
        Snippet{"EmptyHive", "REGEDIT4\n", CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"})},
        Snippet{"Utf8BytesKept",
                "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\xc3\x9cnic\xc3\xb6"
                "de]\n\"N\xc3\xa9v\"=\"\xc3\x89rt\"\n",
                CrLf({"REGEDIT4", "",
                      "[HKEY_LOCAL_MACHINE\\\xc3\x9cnic\xc3\xb6"
                      "de]",
                      "\"N\xc3\xa9v\"=\"\xc3\x89rt\""})},
        Snippet{"BracketsInKeyNames", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]b[c]\n\"x\"=\"1\"\n",
                CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\a]b[c]", R"("x"="1")"})}),
    [](const testing::TestParamInfo<Snippet>& info) { return std::string(info.param.name); });

struct BadSnippet {
    const char* name;
    std::string input;
    std::size_t line;
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const BadSnippet& snippet) {
    return out << snippet.name;
}

class UnreadableSnippet : public testing::TestWithParam<BadSnippet> {};

TEST_P(UnreadableSnippet, ReportsLineAndReason) {
    const BadSnippet& bad = GetParam();
    try {
        Read(bad.input);
        FAIL() << "read without an error";
    } catch (const RegFileError& error) {
        EXPECT_EQ(error.line(), bad.line);
        EXPECT_NE(error.reason().find(bad.reason), std::string::npos) << error.reason();
        EXPECT_EQ(std::string(error.what()),
                  "system.reg:" + std::to_string(bad.line) + ": " + error.reason());
    }
}

const std::string Header = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";

// A key path of that many levels below the root, each named k0 to k9 in turn.
std::string Levels(int count) {
    std::string path;
    for (int i = 0; i < count; ++i)
        path += "\\k" + std::to_string(i % 10);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Snippets, UnreadableSnippet,
    testing::Values(
        BadSnippet{"EmptyFile", "", 1, "empty file"},
        BadSnippet{"OtherHeader", "REGEDIT5\r\n", 1, "REGEDIT4"},
        BadSnippet{"UnicodeExportHeader", "Windows Registry Editor Version 5.00\r\n", 1,
                   "REGEDIT4"},
        BadSnippet{"HeaderNotFirst", "\r\nREGEDIT4\r\n", 1, "REGEDIT4"},
        BadSnippet{"BinaryGarbage",
                   std::string("\x7f"
                               "ELF\x02\x01\x00\xff\r\n",
                               10),
                   1, "REGEDIT4"},
        BadSnippet{"ValueBeforeAnyKey", "REGEDIT4\r\n\r\n\"x\"=\"1\"\r\n", 3, "without a key"},
        BadSnippet{"ValueAfterKeyDeletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n", 3,
                   "without a key"},
        BadSnippet{"KeyWithoutClosingBracket", Header + "[HKEY_LOCAL_MACHINE\\B\r\n", 3,
                   "closing ]"},
        BadSnippet{"TextAfterKey", Header + "[HKEY_LOCAL_MACHINE\\B] x\r\n", 3, "after the key"},
        BadSnippet{"KeyOfAnotherRoot", Header + "[HKEY_CURRENT_USER\\B]\r\n", 3,
                   "outside HKEY_LOCAL_MACHINE"},
        BadSnippet{"RootNameWithSuffix", Header + "[HKEY_LOCAL_MACHINEX\\B]\r\n", 3, "outside"},
        BadSnippet{"KeyWithoutRoot", Header + "[\\SOFTWARE]\r\n", 3, "outside"},
        BadSnippet{"RootDeletion", Header + "[-HKEY_LOCAL_MACHINE\\]\r\n", 3, "root key"},
        BadSnippet{"UnterminatedText", Header + "\"x\"=\"abc\r\n", 3, "closing quote"},
        BadSnippet{"TextEndingInBackslash", Header + "\"x\"=\"C:\\\"\r\n", 3, "closing quote"},
        BadSnippet{"UnterminatedName", Header + "\"x=1\r\n", 3, "closing quote"},
        BadSnippet{"MissingEquals", Header + "\"x\" \"1\"\r\n", 3, "expected ="},
        BadSnippet{"UnknownEscape", Header + "\"x\"=\"C:\\WINDOWS\"\r\n", 3, "escape"},
        BadSnippet{"TextAfterClosingQuote", Header + "\"x\"=\"1\" 2\r\n", 3, "closing quote"},
        BadSnippet{"TextAfterDeletion", Header + "\"x\"=-1\r\n", 3, "after =-"},
        BadSnippet{"UnknownType", Header + "\"x\"=str:abc\r\n", 3, "unknown value data"},
        BadSnippet{"NothingAfterEquals", Header + "\"x\"=\r\n", 3, "unknown value data"},
        BadSnippet{"DwordWithoutDigits", Header + "\"x\"=dword:\r\n", 3, "1 to 8 hex digits"},
        BadSnippet{"DwordTooLong", Header + "\"x\"=dword:123456789\r\n", 3, "more than 8"},
        BadSnippet{"DwordWithJunk", Header + "\"x\"=dword:12zz\r\n", 3, "1 to 8 hex digits"},
        BadSnippet{"HexByteNotHex", Header + "\"x\"=hex:0g\r\n", 3, "comma"},
        BadSnippet{"HexByteOfThreeDigits", Header + "\"x\"=hex:123\r\n", 3, "comma"},
        BadSnippet{"HexBytesWithoutComma", Header + "\"x\"=hex:01 02\r\n", 3, "comma"},
        BadSnippet{"HexDoubleComma", Header + "\"x\"=hex:01,,02\r\n", 3, "hex byte"},
        BadSnippet{"HexTypeMissing", Header + "\"x\"=hex():01\r\n", 3, "hex("},
        BadSnippet{"HexTypeUnclosed", Header + "\"x\"=hex(1:01\r\n", 3, "hex("},
        BadSnippet{"HexTypeTooLong", Header + "\"x\"=hex(123456789):01\r\n", 3, "hex("},
        BadSnippet{"TextAfterContinuation", Header + "\"x\"=hex:01,\\ 02\r\n", 3, "continues"},
        BadSnippet{"KeyWhereHexShouldGoOn",
                   Header + "\"x\"=hex:01,\\\r\n  02,\\\r\n\r\n[HKEY_LOCAL_MACHINE\\B]\r\n", 6,
                   "continued"},
        BadSnippet{"FileEndsInsideHexData", Header + "\"x\"=hex:01,\\\r\n  02,\\\r\n", 4,
                   "file ends"},
        BadSnippet{"JunkLine", Header + "\"x\"=\"1\"\r\njunk\r\n", 4, "expected a key line"},
        BadSnippet{"KeyNameOf256Characters",
                   Header + "[HKEY_LOCAL_MACHINE\\A\\" + std::string(256, 'k') + "]\r\n", 3,
                   "at most 255 characters"},
        BadSnippet{"KeyNameTooLongInADeletion",
                   Header + "[-HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\r\n", 3,
                   "at most 255 characters"},
        BadSnippet{"KeyOf513Levels", Header + "[HKEY_LOCAL_MACHINE" + Levels(513) + "]\r\n", 3,
                   "at most 512 levels"},
        BadSnippet{"ValueNameOf16384Characters",
                   Header + "\"" + std::string(16384, 'v') + "\"=\"1\"\r\n", 3,
                   "at most 16383 characters"},
        BadSnippet{"LinesCountedAcrossAllLineEnds",
                   "REGEDIT4\r\r\n\n\r[HKEY_LOCAL_MACHINE\\A]\rjunk", 6, "expected a key line"}),
    [](const testing::TestParamInfo<BadSnippet>& info) { return std::string(info.param.name); });

// Every value type, with names and data that need the writer's escapes and forms.
Key EveryKindOfValue() {
    Key root;
    Key& key = *WalkPath(root, "SOFTWARE\\Types", PathWalk::CreateMissing);
    std::string allBytes;
    for (int byte = 0; byte < 256; ++byte)
        allBytes.push_back(static_cast<char>(byte));
    const std::pair<std::string, Value> values[] = {
        {"", Text("default")},
        {"plain", Text("C:\\WINDOWS \"quoted\"")},
        {"lines", Text("C:\\A\r\nC:\\B\r\n")},
        {"embedded NUL", {REG_SZ, std::string("a\0b\0", 4)}},
        {"no NUL", {REG_SZ, "abc"}},
        {"no bytes", {REG_SZ, ""}},
        {"DEL", Text("a\x7f")},
        {"expand", {REG_EXPAND_SZ, std::string("%windir%\\x\0", 11)}},
        {"binary", {REG_BINARY, allBytes}},
        {"empty binary", {REG_BINARY, ""}},
        {"dword", {REG_DWORD, std::string("\x78\x56\x34\x12", 4)}},
        {"long dword", {REG_DWORD, std::string("\x01\x02\x03\x04\x05", 5)}},
        {"none", {REG_NONE, "\x01"}},
        {"multi", {7, std::string("a\0b\0\0", 5)}},
        {"qword", {11, std::string(8, '\x11')}},
        {"largest type", {0xffffffffu, "x"}},
        {"\"quotes\" and \\backslash\\", Text("1")},
        {"line\r\nbreak", Text("2")},
        {"\xc3\xa9t\xc3\xa9", Text("\xc3\xa9t\xc3\xa9")},
        {std::string("nul\0name", 8), Text("3")},
    };
    for (const auto& [name, value] : values)
        key.SetValue(name, value);
    return root;
}

TEST(RegFileWriter, KeepsEveryValueTypeThroughARoundTrip) {
    const Key tree = EveryKindOfValue();
    ExpectRoundTrip(tree);
    const std::string text = WriteRegFile(tree, Machine);
    for (const char* line :
         {R"("plain"="C:\\WINDOWS \"quoted\"")", R"(@="default")", R"("dword"=dword:12345678)",
          R"("long dword"=hex(4):01,02,03,04,05)", R"("no NUL"=hex(1):61,62,63)",
          R"("no bytes"=hex(1):)", R"("DEL"=hex(1):61,7f,00)", R"("none"=hex(0):01)",
          R"("largest type"=hex(ffffffff):78)", R"("line\r\nbreak"="2")",
          R"("expand"=hex(2):25,77,69,6e,64,69,72,25,5c,78,00)"}) {
        EXPECT_NE(text.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
    }
}

TEST(RegFileWriter, WrapsHexDataAsRegeditDoes) {
    Key root;
    root.SetValue("b", {REG_BINARY, std::string(40, '\xab')});
    const std::string bytes23 = [] {
        std::string line;
        for (int i = 0; i < 23; ++i)
            line += "ab,";
        return line;
    }();
    const std::string bytes17 = bytes23.substr(0, 17 * 3 - 1);
    EXPECT_EQ(WriteRegFile(root, Machine), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]",
                                                 "\"b\"=hex:" + bytes23 + "\\", "  " + bytes17}));

    Key large;
    large.SetValue("big", {REG_BINARY, std::string(5000, '\x01')});
    const std::string text = WriteRegFile(large, Machine);
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
    ExpectRoundTrip(large);
}

// Cuts of a real hive at every byte: each is read or refused with RegFileError, and what is read
// writes back to the same tree.
TEST(RegFileHostileInput, TruncatedFilesAreReadOrRefused) {
    const std::string whole = WriteRegFile(EveryKindOfValue(), Machine);
    std::size_t refused = 0;
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        try {
            ExpectRoundTrip(Read(whole.substr(0, size)));
        } catch (const RegFileError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, whole.size());
}

TEST(RegFileHostileInput, BinaryGarbageIsReadOrRefused) {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";
        for (int i = 0; i < 2000; ++i)
            text.push_back(static_cast<char>(byte(random)));
        try {
            ExpectRoundTrip(Read(text));
        } catch (const RegFileError& error) {
            EXPECT_GE(error.line(), 3u);
        }
    }
}

TEST(RegFileHostileInput, LineOfAMegabyte) {
    const std::string megabyte(1 << 20, 'x');
    const Key tree = Read(Header + "\"big\"=\"" + megabyte + "\"\r\n");
    const Value* value = FindKey(tree, "A")->FindValue("big");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->data, megabyte + '\0');
    ExpectRoundTrip(tree);

    try {
        Read(Header + "\"x\"=\"1\"\r\n" + megabyte + "\r\n");
        FAIL() << "a megabyte of junk was read";
    } catch (const RegFileError& error) {
        EXPECT_EQ(error.line(), 4u);
        EXPECT_LT(std::string(error.what()).size(), 200u);
    }
}

TEST(RegFileHostileInput, KeyPathOfTheDeepestLevelAllowed) {
    const std::string path = "HKEY_LOCAL_MACHINE" + Levels(MaxKeyDepth);
    const Key tree = Read("REGEDIT4\r\n[" + path + "]\r\n\"deep\"=\"1\"\r\n");
    const Key* key = &tree;
    for (std::size_t depth = 0; depth < MaxKeyDepth; ++depth) {
        ASSERT_EQ(key->subkeys().size(), 1u);
        key = key->subkeys().begin()->second.get();
    }
    EXPECT_NE(key->FindValue("deep"), nullptr);
    EXPECT_NE(WriteRegFile(tree, Machine).find("[" + path + "]\r\n"), std::string::npos);
    ExpectRoundTrip(tree);
}

// One key line of twenty megabytes, ten million levels deep, is refused at its line without
// building any of them.
TEST(RegFileHostileInput, KeyLineOfTenMillionLevels) {
    std::string line = "[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 10'000'000; ++i)
        line += "\\a";
    try {
        Read("REGEDIT4\r\n" + line + "]\r\n");
        FAIL() << "the key line was read";
    } catch (const RegFileError& error) {
        EXPECT_EQ(error.line(), 2u);
        EXPECT_NE(error.reason().find("at most 512 levels"), std::string::npos) << error.reason();
    }
}

// Key lines of many levels each make many keys out of little text; the keys a text may hold go
// with its size, so that its tree stays within a small multiple of it.
TEST(RegFileHostileInput, ManyDeepKeyLinesAreRefusedWhenTheKeysOutgrowTheText) {
    const auto chains = [](int count) {
        std::string text = "REGEDIT4\r\n";
        for (int i = 0; i < count; ++i)
            text += "[HKEY_LOCAL_MACHINE\\c" + std::to_string(i) + Levels(511) + "]\r\n";
        return text;
    };
    const Key few = Read(chains(8));
    EXPECT_EQ(CountKeys(few), 8u * 512u);
    try {
        Read(chains(20));
        FAIL() << "twenty chains of 512 keys were read from 40 kB";
    } catch (const RegFileError& error) {
        EXPECT_EQ(error.line(), 11u) << "the tenth chain passes the limit";
        EXPECT_NE(error.reason().find("more keys than a text of this size may hold"),
                  std::string::npos);
    }
}

TEST(RegFileHostileInput, ListValueOfAHundredThousandLines) {
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "C:\\LOGOS\\SET" + std::to_string(i) + "\r\n";
    Key root;
    root.CreateSubkey("Zorvelin").SetValue("Logo.sys", Text(list));
    const Key reread = Read(WriteRegFile(root, Machine));
    ASSERT_NE(FindKey(reread, "Zorvelin"), nullptr);
    EXPECT_EQ(*FindKey(reread, "Zorvelin")->FindValue("Logo.sys"), Text(list));
}

TEST(RegFileHostileInput, ValueOfTenThousandCharacters) {
    const std::string text(10000, 'v');
    const Key tree = Read(Header + "\"" + text + "\"=\"" + text + "\"\r\n");
    EXPECT_EQ(*FindKey(tree, "A")->FindValue(text), Text(text));
    ExpectRoundTrip(tree);
}

} // namespace
