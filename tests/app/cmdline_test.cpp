#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "app_state.h"
#include "cmdline.h"
#include "engine_state.h"

namespace {

struct LineCase {
    const char* name;
    std::string line;
    int result;
    int32_t mcuIndex;   // checked when the line is valid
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
    {"Empty", "", kCommandLineEmpty, 0, nullptr, nullptr},
    {"LowerCaseWordsAndPath", "mega8 wf \"c:\\prog\\a.hex\"", kCommandLineValid, 1, "WF",
     "C:\\PROG\\A.HEX"},
    {"ExtraBlanksAndBlankInPath", "MEGA8  WF   \"C:\\My Files\\a.hex\"", kCommandLineValid, 1, "WF",
     "C:\\MY FILES\\A.HEX"},
    {"WordAfterClosingQuoteIgnored", "MEGA8 WF \"a.hex\" extra", kCommandLineValid, 1, "WF",
     "A.HEX"},
    {"ThirdWordBeforeQuote", "MEGA8 WF extra \"a.hex\"", kCommandLineInvalid, 0, nullptr, nullptr},
    {"QuoteFirst", "\"a.hex\" MEGA8 WF", kCommandLineInvalid, 0, nullptr, nullptr},
    {"QuoteRightAfterAction", "MEGA8 WF\"a.hex\"", kCommandLineValid, 1, "WF", "A.HEX"},
    {"UnclosedQuote", "MEGA8 WF \"a.hex", kCommandLineInvalid, 0, nullptr, nullptr},
    {"FlashWithoutPath", "MEGA8 WF", kCommandLineInvalid, 0, nullptr, nullptr},
    {"ResetWithPath", "AT89S51 RM \"a.hex\"", kCommandLineInvalid, 0, nullptr, nullptr},
    {"EepromOfAt89", "AT89S52 WE \"a.hex\"", kCommandLineInvalid, 0, nullptr, nullptr},
    {"EepromAuto", "MEGA WE \"a.bin\"", kCommandLineValid, 0, "WE", "A.BIN"},
    {"EepromMega168", "MEGA168 WE \"a.bin\"", kCommandLineValid, 10, "WE", "A.BIN"},
    {"MegaAutoIsTwoWords", "MEGA AUTO RM", kCommandLineInvalid, 0, nullptr, nullptr},
    {"TabDoesNotSeparate", "MEGA8\tWF \"a.hex\"", kCommandLineInvalid, 0, nullptr, nullptr},
    {"McuWordOf15Chars", "MEGA12345678901 RM", kCommandLineInvalid, 0, nullptr, nullptr},
    {"UnknownMcuWord", "ATMEGA8 RM", kCommandLineInvalid, 0, nullptr, nullptr},
    {"HelpSwitch", "/?", kCommandLineInvalid, 0, nullptr, nullptr},
    {"ResetAt89S52", "at89s52 rm", kCommandLineValid, 12, "RM", nullptr},
    {"EmptyQuotedPath", "MEGA16 WF \"\"", kCommandLineValid, 2, "WF", ""},
    {"LeadingBlanks", "   MEGA128 RM", kCommandLineValid, 5, "RM", nullptr},
    {"UnknownAction", "MEGA8 RX", kCommandLineInvalid, 0, nullptr, nullptr},
    {"ActionOfThreeChars", "MEGA8 WFX \"a\"", kCommandLineInvalid, 0, nullptr, nullptr},
    {"ActionMissing", "MEGA8", kCommandLineInvalid, 0, nullptr, nullptr},
    {"OnlyBlanks", "   ", kCommandLineInvalid, 0, nullptr, nullptr},
    {"Exactly255Chars", PaddedResetLine(255), kCommandLineValid, 1, "RM", nullptr},
    {"Of256Chars", PaddedResetLine(256), kCommandLineInvalid, 0, nullptr, nullptr},
    {"DoubleBytePathKeptWhole", "MEGA8 WF \"" + kGbkPath + "\"", kCommandLineValid, 1, "WF",
     kGbkPathUpper.c_str()},
    {"TrailBytesThatLookLikeLetters", "mega8 we \"" + kGbkLetters + "\"", kCommandLineValid, 1,
     "WE", kGbkLettersUpper.c_str()},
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
        EXPECT_EQ(g_mcuIndex, 0);
        EXPECT_EQ(g_startActionFlag, 0);
        EXPECT_EQ(g_fileChosenFlag, 0);
    }
    if (c.result != kCommandLineValid) {
        EXPECT_EQ(g_startActionFlag, 0);
        return;
    }
    EXPECT_EQ(g_startActionFlag, 1);
    EXPECT_EQ(g_mcuIndex, c.mcuIndex);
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

TEST(CommandLineWords, EveryListNameIsAnMcuWord) {
    const char* const words[] = {"MEGA8",    "MEGA16", "MEGA32", "MEGA64",  "MEGA128", "MEGA8515",
                                 "MEGA8535", "MEGA48", "MEGA88", "MEGA168", "AT89S51", "AT89S52"};
    for (int32_t i = 0; i < 12; ++i) {
        ResetStartupState();
        std::string line = std::string(words[i]) + " RM";
        ASSERT_EQ(ParseCommandLine(line.c_str()), kCommandLineValid) << line;
        EXPECT_EQ(g_mcuIndex, i + 1) << line;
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

} // namespace
