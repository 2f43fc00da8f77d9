// The rules that MORVANE's Win32 layer applies, on their portable side: the
// arguments after the program's name, the title's file name, the EEPROM box,
// the plug notices kept while the device is in use, code page 936, and the
// main window's state: which commands run, what the controls show, when a
// stop counts and what the status line says after the device has changed.
#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "cp936.h"
#include "mcu_catalogue.h"
#include "plug_notices.h"
#include "texts.h"
#include "window_rules.h"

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
        {kResultWrongModel, "错误的MCU型号"},
        {kResultUnsupported, "不支持此MCU"},
        {kResultNoAnswer, "无法识别此MCU"},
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

// The commands that run in a state, by name in WindowCommand order; a close
// that waits for the held command is "close?".
std::string Served(const WindowState& state, bool jobRuns) {
    static const char* const kNames[kCommandCount] = {
        "close", "download", "browse", "list", "configure", "eeprom", "reset", "fast", "help"};
    std::string served;
    for (int c = 0; c < kCommandCount; ++c) {
        const CommandVerdict verdict = Verdict(ModeOf(state, jobRuns), WindowCommand(c));
        if (verdict == kCommandDropped) continue;
        if (!served.empty()) served += ' ';
        served += kNames[c];
        if (verdict == kCommandWaits) served += '?';
    }
    return served;
}

TEST(WindowState, EachStateServesItsCommands) {
    WindowState idle;
    WindowState heldByDevice;
    heldByDevice.hold = kHoldDevice;
    WindowState heldByDialog;
    heldByDialog.hold = kHoldCommand;
    WindowState asking;
    asking.hold = kHoldQuestion;
    WindowState closing;
    closing.closing = true;
    const struct {
        const char* name;
        const WindowState& state;
        bool jobRuns;
        const char* served;
    } cases[] = {
        {"idle", idle, false, "close download browse list configure eeprom reset fast help"},
        {"job", idle, true, "close download fast help"},
        {"device command", heldByDevice, false, "close?"},
        {"file dialog or help", heldByDialog, false, "close?"},
        {"help during a job", heldByDialog, true, "close?"},
        {"close question", asking, true, ""},
        {"closing, the job winding down", closing, true, "fast"},
        {"closing", closing, false, "fast"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Served(c.state, c.jobRuns), c.served) << c.name;

    // Notices wait for a job and for a device command only.
    EXPECT_TRUE(DeviceInUse(idle, true));
    EXPECT_TRUE(DeviceInUse(heldByDevice, false));
    EXPECT_FALSE(DeviceInUse(heldByDialog, false));
    EXPECT_FALSE(DeviceInUse(idle, false));
}

TEST(WindowState, ControlsFollowTheJobAndTheConnection) {
    WindowState s;
    ControlLook look = LookOf(s, true, false, false);
    EXPECT_TRUE(look.download && look.browse && look.configure && look.reset && look.eepromBox);
    EXPECT_FALSE(look.stopText);
    EXPECT_TRUE(look.fastItemEnabled) << "enabled until a KQ417 is opened";
    EXPECT_FALSE(LookOf(s, false, false, false).eepromBox) << "an AT89S5x entry or none";

    s.jobControls = true;
    look = LookOf(s, true, true, true);
    EXPECT_TRUE(look.stopText);
    EXPECT_TRUE(look.download) << "the stop button";
    EXPECT_FALSE(look.browse || look.configure || look.reset || look.eepromBox);
    EXPECT_TRUE(look.fastItemChecked);
    s.stopAsked = true;
    EXPECT_FALSE(LookOf(s, true, true, true).stopText) << "下载 again at once";

    // Lost: the four buttons off, the EEPROM box as the list says.
    WindowState lost;
    lost.deviceButtons = lost.downloadEnabled = false;
    lost.deviceSeen = true;
    look = LookOf(lost, true, false, false);
    EXPECT_FALSE(look.download || look.browse || look.configure || look.reset);
    EXPECT_TRUE(look.eepromBox);
    EXPECT_FALSE(look.fastItemEnabled) << "the last chip opened had no hardware stream";
    EXPECT_TRUE(LookOf(lost, true, true, false).fastItemEnabled);
}

TEST(WindowState, AStopCountsFromTheDoubleClickTimeAfterTheStartingPress) {
    const uint32_t kDouble = 500;
    const struct {
        uint32_t start, press;
        bool counts;
    } cases[] = {
        {1000, 1000, false},
        {1000, 1499, false},
        {1000, 1500, true},
        {1000, 61000, true},
        {1000, 990, false},                // stamped before the start: a click queued behind it
        {0xFFFFFF00u, 0x000000F4u, true},  // 500 ms across the tick's wrap
        {0xFFFFFF00u, 0x000000F3u, false}, // 499
    };
    WindowState s;
    s.jobControls = true;
    for (const auto& c : cases) {
        s.jobStartPress = c.start;
        EXPECT_EQ(StopCounts(s, c.press, kDouble), c.counts) << c.start << " " << c.press;
    }
    s.jobStartPress = 0;
    s.jobControls = false;
    EXPECT_FALSE(StopCounts(s, 10000, kDouble)) << "the button does not read 停止 yet";
    s.jobControls = true;
    s.stopAsked = true;
    EXPECT_FALSE(StopCounts(s, 10000, kDouble)) << "already stopped";
}

TEST(WindowState, AFailedJobsTextOutlastsItsBridgesComingBack) {
    const struct {
        ConnectionChange change;
        bool deferred;
        int32_t failedJobBridge, openedBridge;
        StatusAfterChange status;
    } cases[] = {
        {kConnectionLost, false, kNoBridge, 0, kStatusDeviceLost},
        {kConnectionLost, true, 0, 0, kStatusDeviceLost},
        {kConnectionOpened, false, kNoBridge, 0, kStatusDeviceOpened},
        {kConnectionOpened, true, kNoBridge, 0, kStatusKept}, // the work's own last text
        {kConnectionOpened, false, 0, 0, kStatusJobFailure},
        {kConnectionOpened, true, 0, 0, kStatusJobFailure},
        {kConnectionOpened, false, 3, 3, kStatusJobFailure},
        // Another bridge than the failed job's.
        {kConnectionOpened, false, 0, 1, kStatusDeviceOpened},
        {kConnectionOpened, false, 3, 0, kStatusDeviceOpened},
        {kConnectionOpened, true, 0, 1, kStatusKept},
        {kConnectionUnchanged, false, 0, 0, kStatusKept},
        {kConnectionUnchanged, false, kNoBridge, 0, kStatusKept},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusAfter(c.change, c.deferred, c.failedJobBridge, c.openedBridge), c.status)
            << int(c.change) << c.deferred << " " << c.failedJobBridge << " " << c.openedBridge;
}

} // namespace
