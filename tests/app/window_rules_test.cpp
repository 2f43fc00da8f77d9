// The rules that MORVANE's Win32 layer applies, on their portable side: the
// arguments after the program's name, the title's file name, the EEPROM box,
// the plug notices kept while the device is in use, and code page 936.
#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "cp936.h"
#include "mcu_catalogue.h"
#include "plug_notices.h"
#include "texts.h"

namespace {

TEST(ArgumentText, SkipsTheProgramNameAndTheBlanksAfterIt) {
    const struct {
        const char* line;
        const char* arguments;
    } cases[] = {
        {"MORVANE.exe MEGA8 RM", "MEGA8 RM"},
        {"\"C:\\Program Files\\MORVANE.exe\"  MEGA8 RM", "MEGA8 RM"},
        {"\"C:\\a b\\MORVANE.exe\"MEGA8 RM", "RM"}, // the name runs on to a blank
        {"MORVANE.exe\t\r\n MEGA RM", "MEGA RM"},   // every byte up to 0x20 is a blank
        {"MORVANE.exe", ""},
        {"MORVANE.exe   ", ""},
        {"\"C:\\unclosed MEGA8 RM", ""}, // the open quote runs to the end
        // A Chinese character: the runtime's signed compare took its bytes for blanks.
        {"C:\\\xB3\xCC\xD0\xF2\\MORVANE.exe MEGA8 RM", "MEGA8 RM"},
        {"MORVANE.exe \xB3\xCC RM", "\xB3\xCC RM"},
        // A trail byte 0x22 is no quote: the name ends at the blank.
        {"\x81\x22name.exe MEGA RM", "MEGA RM"},
        // A lead byte last keeps its NUL.
        {"MORVANE.exe\x81", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(ArgumentText(c.line)), c.arguments) << c.line;
}

TEST(TitleFileName, FollowsTheLastBackslashThatIsACharacter) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\work\\walker.hex", "walker.hex"},
        {"walker.hex", "walker.hex"},
        {"C:\\work\\", ""},
        {"C:/work/walker.hex", "C:/work/walker.hex"}, // only the backslash separates
        // 0x5C as the trail byte of a double-byte character is not a separator.
        {"C:\\\x95\x5C.hex", "\x95\x5C.hex"},
        {"C:\\\x95\x5C\\a.hex", "a.hex"},
        {"C:\\a\x81", "a\x81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(TitleFileName(c.path)), c.name) << c.path;
}

TEST(EepromBox, OffersOnlyTheAtmegaEntries) {
    for (int32_t selection = -2; selection <= kMcuCount; ++selection) {
        const bool atmegaEntry = selection >= kMcuAuto && selection <= kMcuLastAvr;
        EXPECT_EQ(OffersEeprom(selection), atmegaEntry) << selection;
    }
}

TEST(PlugNotices, ActNowHoldOrDrop) {
    const struct {
        bool watching, busy, arrival;
        PlugStep step;
        bool heldArrival, heldRemoval;
    } cases[] = {
        {true, false, true, kPlugStepArrival, false, false},
        {true, false, false, kPlugStepCheckDevice, false, false},
        {true, true, true, kPlugStepNone, true, false},
        {true, true, false, kPlugStepNone, false, true},
        {false, false, true, kPlugStepNone, false, false}, // the window is closing
        {false, true, false, kPlugStepNone, false, false},
    };
    for (const auto& c : cases) {
        HeldPlugNotices held;
        EXPECT_EQ(TakePlugNotice(&held, c.watching, c.busy, c.arrival), c.step);
        EXPECT_EQ(held.arrival, c.heldArrival);
        EXPECT_EQ(held.removal, c.heldRemoval);
    }
}

TEST(PlugNotices, ReplayRemovalBeforeArrivalOnceFree) {
    // Unplugged and plugged back in during a job: the check comes first.
    HeldPlugNotices held;
    TakePlugNotice(&held, true, true, true);
    TakePlugNotice(&held, true, true, false);
    TakePlugNotice(&held, true, true, true); // kept once
    PlugStep steps[2] = {};
    EXPECT_EQ(ReplayPlugNotices(&held, true, true, steps), 0); // still in use: kept
    EXPECT_EQ(ReplayPlugNotices(&held, false, false, steps), 0);
    ASSERT_EQ(ReplayPlugNotices(&held, true, false, steps), 2);
    EXPECT_EQ(steps[0], kPlugStepCheckDevice);
    EXPECT_EQ(steps[1], kPlugStepArrival);
    EXPECT_EQ(ReplayPlugNotices(&held, true, false, steps), 0); // each replayed once

    HeldPlugNotices arrivalOnly;
    TakePlugNotice(&arrivalOnly, true, true, true);
    ASSERT_EQ(ReplayPlugNotices(&arrivalOnly, true, false, steps), 1);
    EXPECT_EQ(steps[0], kPlugStepArrival);
}

TEST(Cp936, LeadAndTrailBytes) {
    for (int c = 0; c < 256; ++c) {
        const unsigned char b = static_cast<unsigned char>(c);
        EXPECT_EQ(IsCp936LeadByte(b), c >= 0x81 && c <= 0xFE) << c;
        EXPECT_EQ(IsCp936TrailByte(b), c >= 0x40 && c <= 0xFE && c != 0x7F) << c;
    }
}

TEST(Texts, TitleAndCaptionShareTheName) {
    EXPECT_STREQ(kTextCaption, "MORVANE");
    EXPECT_STREQ(kTextTitleWithoutFile, "MORVANE V1.3 - www.velquist.example");
    EXPECT_STREQ(kTextTitleWithFile, "MORVANE V1.3 - [%s]");
}

TEST(Texts, IdentificationFailuresEndTheCommand) {
    const struct {
        uint8_t code;
        const char* text; // nullptr: the command goes on
    } cases[] = {
        {kResultOk, nullptr},
        {kResultTransferFailed, "数据传输失败"},
        {kResultWrongModel, kTextWrongModel},
        {kResultUnsupported, kTextUnsupported},
        {kResultNoAnswer, kTextNoAnswer},
        {kResultStopped, nullptr},
        {kResultVerifyFailed, nullptr},
        {kResultTooLarge, nullptr},
    };
    for (const auto& c : cases) {
        const char* text = IdentificationFailureText(c.code);
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr) << int(c.code);
        else
            EXPECT_STREQ(text, c.text) << int(c.code);
    }
    EXPECT_STREQ(ResultText(2), kTextUnknownError);
    EXPECT_STREQ(ResultText(0xFF), kTextUnknownError);
}

} // namespace
