#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "app_state.h"
#include "cmdline.h"
#include "engine_state.h"
#include "mcu_catalogue.h"

namespace {

struct LineCase {
    const char* name;
    std::string line;
    int result;
    const char* mcu;    // list name of the selected row, checked when the line is valid
    const char* action; // checked when the line is valid
    const char* path;   // nullptr: no quoted path expected
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// "D:\中文\固件.hex" in code page 936: several trail bytes are ASCII letters
// (0x6C 'l', 0x77 'w', 0x67 'g'), which a byte-wise upper-casing would change.
const std::string kGbkPath = "D:\\\xD6\xD0\xCE\xC4\\\xB9\xCC\xBC\xFE.hex";
const std::string kGbkPathUpper = "D:\\\xD6\xD0\xCE\xC4\\\xB9\xCC\xBC\xFE.HEX";
const std::string kGbkLetters = "C:\\\xB1\x6C\xB1\x77\xB0\x67.hex"; // trail bytes l, w, g
const std::string kGbkLettersUpper = "C:\\\xB1\x6C\xB1\x77\xB0\x67.HEX";

// A valid RM line padded with trailing blanks to the given length.
std::string PaddedResetLine(size_t length) {
    std::string line = "MEGA8 RM";
    return line + Repeat(' ', length - line.size());
}

const LineCase kCases[] = {
    {"Empty", "", kCommandLineEmpty, nullptr, nullptr, nullptr},
    {"LowerCaseWordsAndPath", "mega8 wf \"c:\\prog\\a.hex\"", kCommandLineValid, "MEGA8", "WF",
     "C:\\PROG\\A.HEX"},
    {"ExtraBlanksAndBlankInPath", "MEGA8  WF   \"C:\\My Files\\a.hex\"", kCommandLineValid, "MEGA8",
     "WF", "C:\\MY FILES\\A.HEX"},
    {"WordAfterClosingQuoteIgnored", "MEGA8 WF \"a.hex\" extra", kCommandLineValid, "MEGA8", "WF",
     "A.HEX"},
    {"ThirdWordBeforeQuote", "MEGA8 WF extra \"a.hex\"", kCommandLineInvalid, nullptr, nullptr,
     nullptr},
    {"QuoteFirst", "\"a.hex\" MEGA8 WF", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"QuoteRightAfterAction", "MEGA8 WF\"a.hex\"", kCommandLineValid, "MEGA8", "WF", "A.HEX"},
    {"UnclosedQuote", "MEGA8 WF \"a.hex", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"FlashWithoutPath", "MEGA8 WF", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"ResetWithPath", "AT89S51 RM \"a.hex\"", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"EepromOfAt89", "AT89S52 WE \"a.hex\"", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"EepromAuto", "MEGA WE \"a.bin\"", kCommandLineValid, "MEGA AUTO", "WE", "A.BIN"},
    {"EepromMega168", "MEGA168 WE \"a.bin\"", kCommandLineValid, "MEGA168", "WE", "A.BIN"},
    {"MegaAutoIsTwoWords", "MEGA AUTO RM", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"TabDoesNotSeparate", "MEGA8\tWF \"a.hex\"", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"McuWordOf15Chars", "MEGA12345678901 RM", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"UnknownMcuWord", "ATMEGA8 RM", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"HelpSwitch", "/?", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"ResetAt89S52", "at89s52 rm", kCommandLineValid, "AT89S52", "RM", nullptr},
    {"EmptyQuotedPath", "MEGA16 WF \"\"", kCommandLineValid, "MEGA16", "WF", ""},
    {"LeadingBlanks", "   MEGA128 RM", kCommandLineValid, "MEGA128", "RM", nullptr},
    {"UnknownAction", "MEGA8 RX", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"ActionOfThreeChars", "MEGA8 WFX \"a\"", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"ActionMissing", "MEGA8", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"OnlyBlanks", "   ", kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"Exactly255Chars", PaddedResetLine(255), kCommandLineValid, "MEGA8", "RM", nullptr},
    {"Of256Chars", PaddedResetLine(256), kCommandLineInvalid, nullptr, nullptr, nullptr},
    {"DoubleBytePathKeptWhole", "MEGA8 WF \"" + kGbkPath + "\"", kCommandLineValid, "MEGA8", "WF",
     kGbkPathUpper.c_str()},
    {"TrailBytesThatLookLikeLetters", "mega8 we \"" + kGbkLetters + "\"", kCommandLineValid,
     "MEGA8", "WE", kGbkLettersUpper.c_str()},
};

// Test lists show the case by its name.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLine : public testing::TestWithParam<LineCase> {
  protected:
    void SetUp() override { ResetStartupState(); }
};

TEST_P(CommandLine, ParsesAsExpected) {
    const LineCase& c = GetParam();
    ASSERT_EQ(ParseCommandLine(c.line.c_str()), c.result);
    if (c.result == kCommandLineEmpty) {
        EXPECT_EQ(g_mcuIndex, kMcuAuto);
        EXPECT_EQ(g_startActionFlag, 0);
        EXPECT_EQ(g_fileChosenFlag, 0);
    }
    if (c.result != kCommandLineValid) {
        EXPECT_EQ(g_startActionFlag, 0);
        return;
    }
    EXPECT_EQ(g_startActionFlag, 1);
    ASSERT_GE(g_mcuIndex, 0);
    ASSERT_LT(g_mcuIndex, kMcuCount);
    EXPECT_STREQ(kMcuList[g_mcuIndex].name, c.mcu);
    EXPECT_STREQ(g_actionWord, c.action);
    if (c.path == nullptr) {
        EXPECT_EQ(g_fileChosenFlag, 0);
    } else {
        EXPECT_EQ(g_fileChosenFlag, 1);
        EXPECT_EQ(std::string(g_programFilePath), c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

// Every list name but row 0's ("MEGA AUTO" is two words; "MEGA" selects it)
// selects its own row.
TEST(CommandLineWords, EveryListNameIsAnMcuWord) {
    for (int32_t i = kMcuAuto + 1; i < kMcuCount; ++i) {
        ResetStartupState();
        std::string line = std::string(kMcuList[i].name) + " RM";
        ASSERT_EQ(ParseCommandLine(line.c_str()), kCommandLineValid) << line;
        EXPECT_EQ(g_mcuIndex, i) << line;
    }
}

TEST(HelpText, HasTheExactLayout) {
    std::string help = kHelpText;
    EXPECT_EQ(help.rfind("1.显示帮助\nMORVANE /? \n\n2.下载文件\n", 0), 0u);
    EXPECT_NE(help.find("例: MORVANE MEGA8  WF \"D:\\down\\down.hex\"\n"), std::string::npos);
    EXPECT_NE(help.back(), '\n');
    EXPECT_EQ(help.substr(help.size() - std::string("以上实现对AT89S51的复位").size()),
              "以上实现对AT89S51的复位");
}

// The help text names its MCU words by hand: "MEGA" for row 0, then every
// other row's list name, in list order.
TEST(HelpText, NamesEveryMcuWordInListOrder) {
    const std::string help = kHelpText;
    const std::string opening = "参数1:可能取值如下:\n";
    const size_t from = help.find(opening);
    ASSERT_NE(from, std::string::npos);
    const size_t to = help.find("\n其 MEGA", from);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> words;
    std::string word;
    for (char c : help.substr(from + opening.size(), to - from - opening.size()) + " ") {
        if (c == ',' || c == ' ' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::vector<std::string> expected = {"MEGA"};
    for (int32_t i = kMcuAuto + 1; i < kMcuCount; ++i)
        expected.push_back(kMcuList[i].name);
    EXPECT_EQ(words, expected);
}

} // namespace
