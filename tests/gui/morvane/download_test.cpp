// Downloads through the real MORVANE on simulated targets: the final status
// text, the window back at idle, and what landed in the chip.
#include <gtest/gtest.h>

#include <ostream>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <set>

#include "resource.h"
#include "hex_files.h"
#include "mcu_signatures.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

void ExpectIdle(HWND main, bool eepromUsable = true) {
    EXPECT_EQ(drive::ItemText(main, IDC_MAIN_DOWNLOAD), "下载");
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, id))) << id;
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(main, IDC_MAIN_EEPROM)) != FALSE, eepromUsable);
    EXPECT_EQ(SendDlgItemMessageA(main, IDC_MAIN_PROGRESS, PBM_GETPOS, 0, 0), 0) << "bar not empty";
}

struct DownloadCase {
    const char* name;
    const char* scenario;
    const char* mcuWord;
    const char* fileName; // in the test's folder; nullptr: a file that does not exist
    std::function<std::string()> content;
    const char* finalText;
    // Checks of the dump after the window closed; may be empty.
    std::function<void(const kq417sim::Dump&, const std::string& content)> check;
};

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::vector<uint8_t> Image8000() {
    return morvane::RandomBytes(8000, 7);
}

void ExpectFlashHolds(const kq417sim::Dump& dump, const std::vector<uint8_t>& image) {
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    ASSERT_GE(target->memories.flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), target->memories.flash.begin()))
        << "flash does not hold the image";
    // The rest of the chip stays erased.
    for (size_t i = image.size(); i < target->memories.flash.size(); ++i)
        if (target->memories.flash[i] != 0xFF) {
            ADD_FAILURE() << "flash byte " << i << " written";
            break;
        }
}

void ExpectFlashErased(const kq417sim::Dump& dump, const std::string&) {
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    for (uint8_t b : target->memories.flash)
        if (b != 0xFF) {
            ADD_FAILURE() << "flash written";
            return;
        }
}

const DownloadCase kCases[] = {
    {"Raw1000Bytes", "bridge 0\ntarget atmega16", "MEGA16", "prog.bin",
     [] { return Bytes(morvane::RandomBytes(1000, 1)); }, "下载成功,共下载1000字节",
     [](const kq417sim::Dump& d, const std::string& c) {
         ExpectFlashHolds(d, std::vector<uint8_t>(c.begin(), c.end()));
     }},
    {"HexEndingAt0x1F40", "bridge 0\ntarget atmega16", "MEGA16", "prog.hex",
     [] { return morvane::HexText(Image8000()); }, "下载成功,共下载8000字节",
     [](const kq417sim::Dump& d, const std::string&) { ExpectFlashHolds(d, Image8000()); }},
    {"HexNameWithoutDot", "bridge 0\ntarget atmega8", "MEGA8", "progahex",
     [] { return morvane::HexText(morvane::RandomBytes(100, 3)); }, "下载成功,共下载100字节",
     nullptr},
    {"UnknownAtmegaInAutoMode", "bridge 0\ntarget atmega " MCU_SIGNATURE_NOT_IN_MORVANE_LIST,
     "MEGA", "prog.bin", [] { return std::string(16, 'x'); }, "不支持此MCU", ExpectFlashErased},
    // morvane-cli programs an ATmega328P; MORVANE's list has no such row.
    {"Atmega328pInAutoMode", "bridge 0\ntarget atmega328p", "MEGA", "prog.bin",
     [] { return std::string(16, 'x'); }, "不支持此MCU", ExpectFlashErased},
    {"WrongModel", "bridge 0\ntarget atmega8", "MEGA16", "prog.bin",
     [] { return std::string(16, 'x'); }, "错误的MCU型号", nullptr},
    {"NoTarget", "bridge 0\ntarget none", "MEGA16", "prog.bin", [] { return std::string(16, 'x'); },
     "无法识别此MCU", nullptr},
    {"FileMissing", "bridge 0\ntarget atmega16", "MEGA16", nullptr, nullptr, "打开文件失败",
     ExpectFlashErased},
    {"EmptyFile", "bridge 0\ntarget atmega16", "MEGA16", "empty.bin", [] { return std::string(); },
     "文件大小错误", ExpectFlashErased},
    {"FileOf1MiBPlus1", "bridge 0\ntarget atmega16", "MEGA16", "big.bin",
     [] { return std::string((1u << 20) + 1, '\xFF'); }, "文件大小错误", ExpectFlashErased},
    {"BadHex", "bridge 0\ntarget atmega16", "MEGA16", "bad.hex",
     [] { return std::string(":10000000FFFF\r\n"); }, "错误的HEX文件", ExpectFlashErased},
    {"ImageLargerThanChip", "bridge 0\ntarget atmega8", "MEGA8", "big.bin",
     [] { return std::string(8193, '\x11'); }, "下载文件有效长度超出芯片容量", nullptr},
    {"VerifyMismatch", "bridge 0\ntarget atmega16\nstuck flash 0x0100 0x08 0", "MEGA16", "prog.bin",
     [] { return std::string(512, '\xFF').replace(0, 300, 300, '\x5A'); },
     "数据校验错误,请重新下载", nullptr},
    // A failed transfer after programming has begun names itself instead of
    // leaving the last progress text.
    {"TransferFailsMidJob", "fail-call 60\nbridge 0\ntarget atmega16", "MEGA16", "prog.bin",
     [] { return Bytes(morvane::RandomBytes(4096, 5)); }, "数据传输失败", nullptr},
    {"At89S52Flash", "bridge 0\ntarget at89s52", "AT89S52", "prog.bin",
     [] { return Bytes(morvane::RandomBytes(600, 9)); }, "下载成功,共下载600字节",
     [](const kq417sim::Dump& d, const std::string& c) {
         ExpectFlashHolds(d, std::vector<uint8_t>(c.begin(), c.end()));
     }},
};

// Test lists show the case by its name.
void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class Download : public testing::TestWithParam<DownloadCase> {};

TEST_P(Download, EndsWithItsTextAndTheWindowIdle) {
    const DownloadCase& c = GetParam();
    morvane::TestFolder folder = morvane::MakeTestFolder(std::string("dl-") + c.name);
    std::string path = folder.File(c.fileName != nullptr ? c.fileName : "missing.bin");
    std::string content = c.content ? c.content() : std::string();
    if (c.fileName != nullptr) {
        ASSERT_TRUE(morvane::WriteFile(path, content));
    }
    Instance app;
    ASSERT_TRUE(app.Start(folder, c.scenario, std::string(c.mcuWord) + " WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText)) << "last text: " << app.Status();
    EXPECT_EQ(finalText, c.finalText);
    ExpectIdle(app.Main(), std::string(c.mcuWord).rfind("AT89", 0) != 0);
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(app.ReadDump(&dump, &error)) << error;
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
    if (c.check) c.check(dump, content);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Download, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DownloadCase>& info) {
                             return std::string(info.param.name);
                         });

// Status texts seen while a job runs, polled until it ends.
std::vector<std::string> WatchJob(Instance& app) {
    std::vector<std::string> seen;
    drive::WaitUntil(
        [&] {
            std::string text = app.Status();
            if (seen.empty() || seen.back() != text) seen.push_back(text);
            return morvane::IsFinalJobText(text) &&
                   drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD) == "下载";
        },
        60000);
    return seen;
}

TEST(DownloadJob, AutoModeNamesTheDetectedModel) {
    morvane::TestFolder folder = morvane::MakeTestFolder("auto");
    std::string path = folder.File("prog.bin");
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(morvane::RandomBytes(16384, 11))));
    Instance app;
    // An older chip: bit-banged, so the job lasts long enough to watch.
    ASSERT_TRUE(
        app.Start(folder, "bridge 0 version 0x2F\ntarget atmega16", "MEGA WF \"" + path + "\""));
    std::vector<std::string> seen = WatchJob(app);
    std::set<std::string> texts(seen.begin(), seen.end());
    EXPECT_TRUE(texts.count("正在对MEGA16的FLASH进行编程...")) << "programming text not seen";
    EXPECT_EQ(seen.back(), "下载成功,共下载16384字节");
    // The list keeps showing the user's choice.
    EXPECT_EQ(drive::ComboSelection(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST)), 0);
    EXPECT_EQ(app.Close(), 0u);
}

// The stop ends the job between two units of programming: the chip holds
// part of the file, not all of it.
TEST(DownloadJob, StopDuringProgrammingEndsWithUserStop) {
    struct Case {
        const char* mcuWord;
        const char* action;
        const char* target;
        size_t bytes;
        const char* programmingText;
    } cases[] = {
        // EEPROM bytes take 20 ms each: the job is still programming when the stop comes.
        {"MEGA16", "WE", "atmega16", 400, "正在对MEGA16的EEPROM进行编程..."},
        // 512 pages of a MEGA128's flash: a download of seconds.
        {"MEGA128", "WF", "atmega128", 131072, "正在对MEGA128的FLASH进行编程..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programmingText);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder(std::string("stop-") + c.action);
        std::string path = folder.File("data.bin");
        const std::vector<uint8_t> data = morvane::RandomBytes(c.bytes, 12);
        ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target,
                              std::string(c.mcuWord) + " " + c.action + " \"" + path + "\""));
        ASSERT_TRUE(drive::WaitUntil([&] { return app.Status() == c.programmingText; }))
            << app.Status();
        EXPECT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "停止");
        // Within the double-click time of the start a click is not yet a stop.
        Sleep(GetDoubleClickTime());
        ASSERT_EQ(app.Status(), c.programmingText) << "the job went past programming";
        drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
        // The button reads "下载" at once; the text comes when the engine has stopped.
        EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "下载"));
        std::string finalText;
        ASSERT_TRUE(app.WaitJobEnd(&finalText));
        EXPECT_EQ(finalText, "用户终止");
        ExpectIdle(app.Main());
        kq417sim::Dump dump;
        ASSERT_TRUE(app.CloseAndReadDump(&dump));
        const kq417sim::DumpTarget* target = dump.Target(0);
        ASSERT_NE(target, nullptr);
        const std::vector<uint8_t>& memory =
            c.action[1] == 'E' ? target->memories.eeprom : target->memories.flash;
        ASSERT_GE(memory.size(), data.size());
        EXPECT_FALSE(std::equal(data.begin(), data.end(), memory.begin()))
            << "the whole file was written";
    }
}

TEST(CommandLine, EepromDownloadLandsInTheEeprom) {
    morvane::TestFolder folder = morvane::MakeTestFolder("we");
    std::string path = folder.File("data.bin");
    std::vector<uint8_t> data = morvane::RandomBytes(300, 21);
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WE \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载300字节");
    EXPECT_EQ(IsDlgButtonChecked(app.Main(), IDC_MAIN_EEPROM), BST_CHECKED);
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    ASSERT_GE(target->memories.eeprom.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target->memories.eeprom.begin()));
    for (uint8_t b : target->memories.flash)
        ASSERT_EQ(b, 0xFF) << "flash written";
}

TEST(CommandLine, ResetRunsDuringStartAndTheWindowStaysOpen) {
    morvane::TestFolder folder = morvane::MakeTestFolder("rm");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget at89s51", "AT89S51 RM"));
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "复位MCU成功"));
    EXPECT_EQ(app.Close(), 0u);
}

TEST(CommandLine, WithoutABridgeTheActionIsDroppedAndAPlugInConnects) {
    morvane::TestFolder folder = morvane::MakeTestFolder("nobridge");
    std::string path = folder.File("prog.bin");
    ASSERT_TRUE(morvane::WriteFile(path, std::string(100, '\x42')));
    std::string control = folder.File("control.txt");
    ASSERT_TRUE(morvane::WriteFile(control, ""));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "control " + control + "\nbridge 0 absent\ntarget atmega16",
                          "MEGA16 WF \"" + path + "\""));
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "正在监视KQ417设备插拔..."))
        << app.Status();
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET, IDC_MAIN_DOWNLOAD})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(app.Main(), id))) << id;
    ASSERT_TRUE(morvane::WriteFile(control, "plug 0\n"));
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    // A file came from the command line: the download button is usable, but nothing starts.
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_EQ(app.Status(), "成功打开KQ417设备");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    EXPECT_EQ(dump.Counter("KQ417WriteRead"), 0u);
}

// Starts MORVANE with a download of `image` (as prog.bin) from its command
// line and waits for that job's end; its final text, or "" when it did not end.
std::string CommandLineJob(Instance& app, const morvane::TestFolder& folder,
                           const std::string& scenario, const std::vector<uint8_t>& image) {
    const std::string path = folder.File("prog.bin");
    std::string finalText;
    if (!morvane::WriteFile(path, Bytes(image)) ||
        !app.Start(folder, scenario, "MEGA16 WF \"" + path + "\"") || !app.WaitJobEnd(&finalText))
        return "";
    return finalText;
}

// The target's own clock, with the fast serial mode on and off. The hardware
// stream's half bit of 500 ns is more than two clock cycles only from 8 MHz
// up; below that the job proves the stream first (its first instruction, the
// one garbled exchange the chip sees), finds it garbled and downloads
// bit-banged, with its 4 us phases enough from 1 MHz up. Every case lands.
TEST(TargetClock, EveryClockTakesTheDownloadInEitherMode) {
    const std::vector<uint8_t> image = morvane::RandomBytes(2000, 61);
    const struct {
        uint32_t hz;
        DWORD spiBit;
        bool streamCarriesTheJob;
    } cases[] = {
        {1000000, 1, false}, {1000000, 0, false}, {2000000, 1, false}, {2000000, 0, false},
        {4000000, 1, false}, {4000000, 0, false}, {8000000, 1, true},  {8000000, 0, false},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.hz / 1000000) + "MHz-" + (c.spiBit ? "fast" : "bits");
        SCOPED_TRACE(name);
        morvane::ClearSettings();
        morvane::SetSetting("SPIBit", c.spiBit);
        morvane::TestFolder folder = morvane::MakeTestFolder("clock-" + name);
        Instance app;
        const std::string finalText =
            CommandLineJob(app, folder,
                           "bridge 0 version 0x30\ntarget atmega16\nclock-hz " +
                               std::to_string(c.hz),
                           image);
        EXPECT_EQ(finalText, "下载成功,共下载2000字节") << "last text: " << app.Status();
        ExpectIdle(app.Main());
        EXPECT_EQ(app.Close(), 0u);
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
        ExpectFlashHolds(dump, image);
        const uint64_t streamCalls = dump.Counter("KQ417StreamSPI4");
        if (!c.spiBit) {
            EXPECT_EQ(streamCalls, 0u);
            EXPECT_EQ(dump.Counter("timing-violations"), 0u);
        } else if (c.streamCarriesTheJob) {
            EXPECT_GT(streamCalls, 2u) << "the proof's two calls and the job's";
            EXPECT_EQ(dump.Counter("timing-violations"), 0u);
        } else {
            EXPECT_EQ(streamCalls, 1u) << "more than the proof's first instruction streamed";
            EXPECT_GT(dump.Counter("timing-violations"), 0u) << "the proof's instruction";
        }
    }
}

// A transient loss of step: the first programming enable is not echoed. The
// job says so; the same download pressed again succeeds.
TEST(LostStep, FirstEnableUnansweredThenTheSameDownloadSucceeds) {
    morvane::TestFolder folder = morvane::MakeTestFolder("enable-fails");
    const std::vector<uint8_t> image = morvane::RandomBytes(700, 62);
    Instance app;
    EXPECT_EQ(CommandLineJob(app, folder, "bridge 0\ntarget atmega16\nenable-fails 1", image),
              "无法识别此MCU")
        << "last text: " << app.Status();
    ExpectIdle(app.Main());
    drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "下载成功,共下载700字节", 60000))
        << app.Status();
    ASSERT_TRUE(app.WaitJobEnd(nullptr));
    ExpectIdle(app.Main());
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
    ExpectFlashHolds(dump, image);
}

} // namespace
