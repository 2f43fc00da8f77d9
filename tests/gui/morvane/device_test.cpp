// Plugging and unplugging bridges under a running MORVANE, the fast serial
// mode's menu item, and its message boxes centred over the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "resource.h"
#include "hex_files.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

bool ButtonsEnabled(HWND main, bool enabled) {
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET})
        if ((IsWindowEnabled(GetDlgItem(main, id)) != FALSE) != enabled) return false;
    return true;
}

struct Controlled {
    morvane::TestFolder folder;
    std::string control;
    std::string lines;
    // Returns once the simulator has acted on the lines and MORVANE's routine
    // has taken their notices: what is posted to the window after this is
    // handled after them.
    void Say(const std::string& line) {
        lines += line + "\n";
        ASSERT_TRUE(morvane::WriteFile(control, lines));
        const long long size = static_cast<long long>(lines.size());
        ASSERT_TRUE(drive::WaitUntil([&] { return kq417sim::ReadControlReceipt(control) >= size; }))
            << "the simulator did not act on " << line;
    }
};

// True once MORVANE's window has handled every message posted to it so far.
bool NoticesHandled(Instance& app) {
    return drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS));
}

Controlled MakeControlled(const std::string& name) {
    Controlled c{morvane::MakeTestFolder(name), "", ""};
    c.control = c.folder.File("control.txt");
    morvane::WriteFile(c.control, "");
    return c;
}

TEST(DeviceConnection, PullOutAndPlugBackWhileIdle) {
    Controlled c = MakeControlled("replug");
    Instance app;
    ASSERT_TRUE(app.Start(c.folder, "control " + c.control + "\nbridge 0\ntarget atmega16", ""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    c.Say("unplug 0");
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "与KQ417设备失去连接"));
    EXPECT_TRUE(ButtonsEnabled(app.Main(), false));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
    c.Say("plug 0");
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    EXPECT_TRUE(ButtonsEnabled(app.Main(), true));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD))) << "no file chosen";
    EXPECT_EQ(app.Close(), 0u);
}

TEST(DeviceConnection, ASecondBridgeIsIgnored) {
    Controlled c = MakeControlled("second");
    Instance app;
    ASSERT_TRUE(app.Start(c.folder,
                          "control " + c.control +
                              "\nbridge 0\ntarget atmega16\nbridge 1 absent\ntarget atmega8",
                          ""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    SetDlgItemTextA(app.Main(), IDC_MAIN_STATUS, "marker");
    c.Say("plug 1");
    c.Say("unplug 1");
    ASSERT_TRUE(NoticesHandled(app));
    EXPECT_EQ(app.Status(), "marker");
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    EXPECT_EQ(dump.Counter("KQ417OpenDevice"), 1u);
}

TEST(DeviceConnection, PullOutDuringAJobFailsItThenReplugRecovers) {
    Controlled c = MakeControlled("unplugjob");
    std::string path = c.folder.File("data.bin");
    auto data = morvane::RandomBytes(200, 41);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(data.begin(), data.end())));
    Instance app;
    ASSERT_TRUE(app.Start(c.folder, "control " + c.control + "\nbridge 0\ntarget atmega16",
                          "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(
        drive::WaitUntil([&] { return app.Status() == "正在对MEGA16的EEPROM进行编程..."; }));
    c.Say("unplug 0");
    std::string finalText;
    ASSERT_TRUE(drive::WaitUntil([&] { return app.Status() == "与KQ417设备失去连接"; }, 20000))
        << app.Status();
    EXPECT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "下载");
    EXPECT_TRUE(ButtonsEnabled(app.Main(), false));
    c.Say("plug 0");
    // Back: the buttons say so, and the job's failure is the status line's word.
    ASSERT_TRUE(drive::WaitUntil([&] { return ButtonsEnabled(app.Main(), true); }));
    ASSERT_TRUE(NoticesHandled(app));
    EXPECT_EQ(app.Status(), "数据传输失败");
    // A later job succeeds on the replugged bridge.
    drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载200字节");
    EXPECT_EQ(app.Close(), 0u);
}

// A download that a pulled-out bridge breaks, with the bridge back once the
// job has ended: the job's failure stays the status line's last word, and the
// enabled buttons show the device that is there again.
struct ReplugAfterAJob {
    const char* name;
    // After "unplug 0" at +300 ms of the job.
    std::function<void(Controlled&)> comeBack;
};

const ReplugAfterAJob kReplugsAfterAJob[] = {
    {"plugged back 1.2 s later",
     [](Controlled& c) {
         Sleep(1200);
         c.Say("plug 0");
     }},
    {"a storm of replug cycles",
     [](Controlled& c) {
         Sleep(200);
         for (int i = 0; i < 12; ++i) {
             c.Say("plug 0");
             Sleep(i % 3 == 0 ? 0 : 25);
             c.Say("unplug 0");
         }
         c.Say("plug 0\nunplug 0\nplug 0");
     }},
};

TEST(DeviceConnection, ABridgeBackAfterAFailedJobLeavesTheFailureOnTheStatusLine) {
    for (const ReplugAfterAJob& r : kReplugsAfterAJob) {
        SCOPED_TRACE(r.name);
        morvane::ClearSettings();
        Controlled c = MakeControlled("replug-after-job");
        const std::string path = c.folder.File("prog.bin");
        Instance app;
        // The file is not there yet: the command line's job ends at once and
        // leaves 下载 usable.
        ASSERT_TRUE(app.Start(c.folder, "control " + c.control + "\nbridge 0\ntarget atmega128",
                              "MEGA128 WF \"" + path + "\""));
        std::string finalText;
        ASSERT_TRUE(app.WaitJobEnd(&finalText));
        ASSERT_EQ(finalText, "打开文件失败");
        // A whole MEGA128 flash: the download lasts seconds.
        const std::vector<uint8_t> image = morvane::RandomBytes(131072, 47);
        ASSERT_TRUE(morvane::WriteFile(path, std::string(image.begin(), image.end())));

        drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
        const DWORD started = GetTickCount();
        ASSERT_TRUE(drive::WaitUntil(
            [&] { return app.Status() == "正在对MEGA128的FLASH进行编程..."; }, 5000))
            << app.Status();
        while (GetTickCount() - started < 300)
            Sleep(5);
        ASSERT_EQ(app.Status(), "正在对MEGA128的FLASH进行编程...");
        c.Say("unplug 0");
        ASSERT_TRUE(drive::WaitUntil(
            [&] { return drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD) == "下载"; }, 20000));
        r.comeBack(c);
        EXPECT_TRUE(drive::WaitUntil([&] { return ButtonsEnabled(app.Main(), true); }, 5000));
        EXPECT_TRUE(NoticesHandled(app));
        EXPECT_EQ(app.Status(), "数据传输失败");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
        // With MORVANE_SHOTS set (a Linux folder) the window is saved there.
        char shots[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("MORVANE_SHOTS", shots, sizeof(shots));
        if (n > 0 && n < sizeof(shots))
            drive::SaveScreenshot(std::string(shots) + "/replug-" +
                                      std::to_string(&r - kReplugsAfterAJob) + ".png",
                                  app.Main());
        EXPECT_EQ(app.Download(), "下载成功,共下载131072字节") << "the device is usable";
        kq417sim::Dump dump;
        ASSERT_TRUE(app.CloseAndReadDump(&dump));
    }
}

// The failure is the word of the bridge whose job failed. Bridge 0 pulled out
// during a download started by a click on 下载: bridge 1 plugged in meanwhile
// shows itself as the connection does ("成功打开KQ417设备"); once it has gone
// and bridge 0 is back, bridge 0's failure is the status line's word again.
TEST(RealInput, AFailedJobsTextComesBackWithItsOwnBridgeOnly) {
    morvane::ClearSettings();
    Controlled c = MakeControlled("failure-owner");
    const std::string path = c.folder.File("prog.bin");
    Instance app;
    ASSERT_TRUE(app.Start(c.folder,
                          "control " + c.control +
                              "\nbridge 0\ntarget atmega128\nbridge 1 absent\ntarget atmega16",
                          "MEGA128 WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "打开文件失败");
    const std::vector<uint8_t> image = morvane::RandomBytes(131072, 48);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(image.begin(), image.end())));

    ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
    ASSERT_TRUE(
        drive::WaitUntil([&] { return app.Status() == "正在对MEGA128的FLASH进行编程..."; }, 5000))
        << app.Status();
    Sleep(300);
    ASSERT_EQ(app.Status(), "正在对MEGA128的FLASH进行编程...");
    c.Say("unplug 0");
    ASSERT_TRUE(drive::WaitUntil([&] { return app.Status() == "与KQ417设备失去连接"; }, 20000))
        << app.Status();
    ASSERT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "下载");

    const struct {
        const char* line;
        bool buttons;
        const char* status;
    } steps[] = {
        {"plug 1", true, "成功打开KQ417设备"},
        {"unplug 1", false, "与KQ417设备失去连接"},
        {"plug 0", true, "数据传输失败"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        c.Say(step.line);
        EXPECT_TRUE(
            drive::WaitUntil([&] { return ButtonsEnabled(app.Main(), step.buttons); }, 5000));
        ASSERT_TRUE(NoticesHandled(app));
        EXPECT_EQ(app.Status(), step.status);
    }
    EXPECT_EQ(app.Download(), "下载成功,共下载131072字节") << "bridge 0 is usable";
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, image));
}

// A chip of version 47 (no hardware stream) answers the check after a
// removal as a newer one does: another bridge's coming and going leaves it
// open, and its own brief unplug opens it again.
TEST(DeviceConnection, AnOlderChipIsCheckedAfterARemovalLikeANewerOne) {
    const struct {
        const char* name;
        const char* lines;
        uint64_t opened;
        const char* status;
    } cases[] = {
        {"another bridge plugged in and pulled out", "plug 1\nunplug 1", 1, "marker"},
        {"its own bridge out and back in one look", "unplug 0\nplug 0", 2, "成功打开KQ417设备"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Controlled c = MakeControlled("older-check");
        Instance app;
        ASSERT_TRUE(app.Start(c.folder,
                              "control " + c.control +
                                  "\nbridge 0 version 0x2F\ntarget atmega16"
                                  "\nbridge 1 absent\ntarget atmega8",
                              ""));
        ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
        SetDlgItemTextA(app.Main(), IDC_MAIN_STATUS, "marker");
        c.Say(k.lines);
        ASSERT_TRUE(NoticesHandled(app));
        EXPECT_EQ(app.Status(), k.status);
        EXPECT_TRUE(ButtonsEnabled(app.Main(), true));
        EXPECT_EQ(app.Close(), 0u);
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        EXPECT_EQ(dump.Counter("KQ417OpenDevice"), k.opened);
    }
}

// The bridge pulled out and plugged back in before the window has looked at
// the removal: the device has its name again but has forgotten its opening
// and its stream mode. The window must open and prepare it again, so that the
// next download, through the hardware stream, succeeds.
struct BriefUnplug {
    const char* name;
    // Starts the work during which the bridge goes and comes back.
    std::function<void(Instance&)> start;
    // Milliseconds between "unplug 0" and "plug 0"; -1: both in one write, so
    // that the simulator acts on them in one poll.
    int gapMs;
    // Ends the work.
    std::function<void(Instance&)> finish;
    // What the status line may show then: the work's own last text when the
    // notices waited for its end, "成功打开KQ417设备" when they did not.
    std::vector<std::string> statusAfter;
};

HWND OpenMegaDialog(Instance& app) {
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    HWND dialog = drive::WaitOwnedDialog(app.Pid(), app.Main());
    if (dialog != nullptr)
        drive::WaitUntil([&] { return drive::Text(dialog) == "MEGA16 加密设置及配置"; });
    return dialog;
}

const BriefUnplug kBriefUnplugs[] = {
    // The reset holds the window's thread for about 200 ms; the notices may
    // also come after it.
    {"during a reset",
     [](Instance& app) {
         drive::PostCommand(app.Main(), IDC_MAIN_RESET);
         Sleep(20);
     },
     100,
     [](Instance&) {},
     {"复位MCU成功", "数据传输失败", "成功打开KQ417设备"}},
    // The job fails at its next call; its failure stays on the status line
    // while the device is opened again behind it.
    {"during the identification of a download",
     [](Instance& app) {
         drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
         EXPECT_TRUE(drive::WaitUntil([&] { return app.Status() == "正在识别MCU型号..."; }))
             << app.Status();
     },
     -1,
     [](Instance& app) { EXPECT_TRUE(app.WaitJobEnd(nullptr, 20000)); },
     {"数据传输失败"}},
    {"during the configuration dialog",
     [](Instance& app) { ASSERT_NE(OpenMegaDialog(app), nullptr); },
     -1,
     [](Instance& app) {
         ASSERT_TRUE(NoticesHandled(app)); // under the dialog
         HWND dialog = drive::OwnedDialog(app.Pid(), app.Main());
         drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
         drive::WaitUntil([&] { return !IsWindow(dialog); });
     },
     {"完成对MCU型号的识别"}},
    {"while idle", [](Instance&) {}, -1, [](Instance&) {}, {"成功打开KQ417设备"}},
};

void CheckBriefUnplug(const BriefUnplug& u) {
    morvane::ClearSettings();
    Controlled c = MakeControlled("brief");
    std::string path = c.folder.File("prog.bin");
    std::vector<uint8_t> image = morvane::RandomBytes(2000, 43);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(image.begin(), image.end())));
    Instance app;
    ASSERT_TRUE(app.Start(c.folder, "control " + c.control + "\nbridge 0\ntarget atmega16",
                          "MEGA16 WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "下载成功,共下载2000字节");
    SetDlgItemTextA(app.Main(), IDC_MAIN_STATUS, "marker");

    u.start(app);
    if (u.gapMs < 0) {
        c.Say("unplug 0\nplug 0");
    } else {
        c.Say("unplug 0");
        Sleep(static_cast<DWORD>(u.gapMs));
        c.Say("plug 0");
    }
    u.finish(app);
    // The device is open again once the buttons are back and every notice
    // and the work's end have been handled.
    EXPECT_TRUE(drive::WaitUntil([&] { return ButtonsEnabled(app.Main(), true); }, 5000));
    EXPECT_TRUE(NoticesHandled(app));
    const std::string status = app.Status();
    EXPECT_NE(std::find(u.statusAfter.begin(), u.statusAfter.end(), status), u.statusAfter.end())
        << status;

    EXPECT_EQ(app.Download(), "下载成功,共下载2000字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, image));
    EXPECT_EQ(dump.Counter("KQ417SetStream"), 2u) << "the stream mode was not sent again";
    EXPECT_GT(dump.Counter("KQ417StreamSPI4"), 0u);
}

TEST(DeviceConnection, ABriefUnplugIsFollowedByAReopeningOfTheDevice) {
    for (const BriefUnplug& u : kBriefUnplugs) {
        SCOPED_TRACE(u.name);
        CheckBriefUnplug(u);
    }
}

// The fast serial mode shows in the bridge traffic: with it on, ATmega
// programming goes through the hardware stream. The calls that set up and use
// the hardware stream in one download, as the simulator's dump counts them.
struct HardwareStreamUse {
    uint64_t setStream = ~0ull, streamSpi4 = ~0ull;
};

HardwareStreamUse HardwareStreamCalls(const char* version, bool saveSpiBit, DWORD spiBit) {
    morvane::ClearSettings();
    if (saveSpiBit) morvane::SetSetting("SPIBit", spiBit);
    morvane::TestFolder folder = morvane::MakeTestFolder(std::string("fast") + version);
    std::string path = folder.File("prog.bin");
    auto image = morvane::RandomBytes(1000, 51);
    morvane::WriteFile(path, std::string(image.begin(), image.end()));
    Instance app;
    if (!app.Start(folder, std::string("bridge 0 version ") + version + "\ntarget atmega16",
                   "MEGA16 WF \"" + path + "\""))
        return {};
    std::string finalText;
    app.WaitJobEnd(&finalText);
    EXPECT_EQ(finalText, "下载成功,共下载1000字节") << version;
    app.Close();
    kq417sim::Dump dump;
    if (!app.ReadDump(&dump)) return {};
    return {dump.Counter("KQ417SetStream"), dump.Counter("KQ417StreamSPI4")};
}

TEST(FastSerialMode, ChipVersionAndSpiBitChooseTheTransfer) {
    HardwareStreamUse use = HardwareStreamCalls("0x30", false, 0);
    EXPECT_GT(use.streamSpi4, 0u) << "on when SPIBit was never saved";
    EXPECT_EQ(use.setStream, 1u) << "the stream mode is set once per opening";
    use = HardwareStreamCalls("0x30", true, 0);
    EXPECT_EQ(use.streamSpi4, 0u) << "SPIBit 0";
    EXPECT_EQ(use.setStream, 1u) << "set on a version 48 chip whatever SPIBit says";
    EXPECT_GT(HardwareStreamCalls("0x30", true, 7).streamSpi4, 0u) << "any other value is on";
    // Version 47 has no hardware stream: neither its mode nor a transfer is
    // sent, though SPIBit 1 is stored.
    use = HardwareStreamCalls("0x2F", true, 1);
    EXPECT_EQ(use.setStream, 0u) << "version 47: no KQ417SetStream";
    EXPECT_EQ(use.streamSpi4, 0u) << "version 47: no KQ417StreamSPI4";
    DWORD spiBit = 5;
    EXPECT_TRUE(morvane::GetSetting("SPIBit", &spiBit));
    EXPECT_EQ(spiBit, 1u) << "loading must not store";
}

TEST(FastSerialMode, MenuItemTogglesTheSetting) {
    morvane::TestFolder folder = morvane::MakeTestFolder("toggle");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0 version 0x30\ntarget atmega16", ""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    DWORD value = 9;
    EXPECT_FALSE(morvane::GetSetting("SPIBit", &value)) << "stored without a switch";
    PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_FAST_SERIAL, 0);
    ASSERT_TRUE(drive::WaitUntil([&] { return morvane::GetSetting("SPIBit", &value); }));
    EXPECT_EQ(value, 0u) << "the item was checked: the switch turns the mode off";
    PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_FAST_SERIAL, 0);
    ASSERT_TRUE(
        drive::WaitUntil([&] { return morvane::GetSetting("SPIBit", &value) && value == 1; }));
    EXPECT_EQ(app.Close(), 0u);
}

// A posted 1042 for a chip that does not allow the mode (its item is greyed)
// changes nothing: the next job still bit-bangs.
TEST(FastSerialMode, TheSwitchDoesNothingForAChipWithoutTheHardwareStream) {
    morvane::TestFolder folder = morvane::MakeTestFolder("fast-greyed");
    std::string path = folder.File("prog.bin");
    std::vector<uint8_t> image = morvane::RandomBytes(1000, 57);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(image.begin(), image.end())));
    Instance app;
    ASSERT_TRUE(
        app.Start(folder, "bridge 0 version 0x2F\ntarget atmega16", "MEGA16 WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "下载成功,共下载1000字节");
    PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_FAST_SERIAL, 0);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    DWORD value = 9;
    EXPECT_FALSE(morvane::GetSetting("SPIBit", &value)) << "stored " << value;
    EXPECT_EQ(app.Download(), "下载成功,共下载1000字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    EXPECT_EQ(dump.Counter("KQ417StreamSPI4"), 0u);
    EXPECT_TRUE(morvane::FlashHolds(dump, image));
}

// One axis of a box centred over a window: on the screen [0, screen); centred
// over the window within 1 px where that keeps it on the screen, otherwise
// against the screen's edge that the centred box would cross.
::testing::AssertionResult CentredOnAxis(const char* axis, LONG boxLow, LONG boxHigh,
                                         LONG windowLow, LONG windowHigh, LONG screen) {
    const LONG size = boxHigh - boxLow;
    if (boxLow < 0 || boxHigh > screen)
        return ::testing::AssertionFailure() << axis << ": the box " << boxLow << ".." << boxHigh
                                             << " leaves the screen 0.." << screen;
    // Twice the centred box's low edge, to stay in whole pixels.
    const LONG centredLow2 = windowLow + windowHigh - size;
    if (centredLow2 < -1) {
        if (boxLow == 0) return ::testing::AssertionSuccess();
    } else if (centredLow2 > 2 * (screen - size) + 1) {
        if (boxHigh == screen) return ::testing::AssertionSuccess();
    } else if (std::abs((boxLow + boxHigh) - (windowLow + windowHigh)) <= 2) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << axis << ": the box " << boxLow << ".." << boxHigh << " over the window " << windowLow
           << ".." << windowHigh << " on a screen of " << screen;
}

TEST(CentredMessage, HelpBoxLandsOverTheWindowAlsoWhenMinimisedOrOffScreen) {
    morvane::TestFolder folder = morvane::MakeTestFolder("centre");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    struct {
        const char* name;
        std::function<void(HWND)> place;
    } cases[] = {
        {"middle",
         [](HWND w) { SetWindowPos(w, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
        {"past the right edge",
         [&](HWND w) {
             SetWindowPos(w, nullptr, screenWidth - 150, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
         }},
        {"above the top",
         [](HWND w) { SetWindowPos(w, nullptr, 100, -120, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
        {"minimised",
         [](HWND w) {
             SetWindowPos(w, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
             ShowWindow(w, SW_MINIMIZE);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.place(app.Main());
        Sleep(100);
        PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_COMMAND_HELP, 0);
        HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(IsIconic(app.Main())) << "the window is brought back first";
        RECT m, b;
        GetWindowRect(app.Main(), &m);
        GetWindowRect(box, &b);
        EXPECT_TRUE(
            CentredOnAxis("x", b.left, b.right, m.left, m.right, GetSystemMetrics(SM_CXSCREEN)));
        EXPECT_TRUE(
            CentredOnAxis("y", b.top, b.bottom, m.top, m.bottom, GetSystemMetrics(SM_CYSCREEN)));
        EXPECT_EQ(drive::Text(box), "MORVANE");
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }));
    }
    EXPECT_EQ(app.Close(), 0u);
}

} // namespace

namespace {

TEST(FastSerialMode, AnOlderChipAfterAFastOneTurnsTheModeOff) {
    Controlled c = MakeControlled("olderchip");
    std::string path = c.folder.File("prog.bin");
    auto image = morvane::RandomBytes(1000, 61);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(image.begin(), image.end())));
    Instance app;
    ASSERT_TRUE(app.Start(c.folder,
                          "control " + c.control +
                              "\nbridge 0 version 0x30\ntarget atmega16"
                              "\nbridge 1 absent version 0x2F\ntarget atmega16",
                          "MEGA16 WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载1000字节");
    c.Say("unplug 0");
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "与KQ417设备失去连接"));
    c.Say("plug 1");
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    // The chip at index 1 has no hardware stream: the job must bit-bang.
    drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载1000字节");
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
}

} // namespace
