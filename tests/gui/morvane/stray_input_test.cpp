// MORVANE under stray input: a double click on 下载, and commands that
// scripts and other tools post to its windows while it is busy (a
// configuration dialog open, a download running, the MCU list emptied).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "resource.h"
#include "hex_files.h"
#include "mcu_catalogue.h"
#include "morvane_drive.h"
#include "mcu_rows.h"
#include "window_handles.h"

namespace {

using morvane::Instance;

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// An ATmega16 that holds an old program, and MORVANE with a program file
// chosen on its command line: the file is written only after the job that the
// command line starts has ended with "打开文件失败", so the window is idle
// with 下载 usable and the chip untouched.
struct ChosenFile {
    morvane::TestFolder folder;
    std::vector<uint8_t> oldProgram = morvane::RandomBytes(16384, 5);
    std::vector<uint8_t> image;
    Instance app;
};

void StartWithChosenFile(ChosenFile& c, const std::string& name, std::vector<uint8_t> image,
                         const std::string& scenarioExtra = "",
                         const std::string& target = "atmega16",
                         const std::string& mcuWord = "MEGA16") {
    c.folder = morvane::MakeTestFolder(name);
    c.image = std::move(image);
    std::string old = c.folder.File("old.bin");
    ASSERT_TRUE(morvane::WriteFile(old, Bytes(c.oldProgram)));
    std::string path = c.folder.File("new.hex");
    ASSERT_TRUE(c.app.Start(c.folder,
                            "bridge 0\ntarget " + target + "\nflash-file " + old + scenarioExtra,
                            mcuWord + " WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "打开文件失败");
    ASSERT_TRUE(morvane::WriteFile(path, morvane::HexText(c.image)));
}

std::vector<HWND> OwnedDialogs(const Instance& app) {
    std::vector<HWND> owned;
    for (HWND w : drive::TopWindows(app.Pid()))
        if (GetWindow(w, GW_OWNER) == app.Main() && IsWindowVisible(w)) owned.push_back(w);
    return owned;
}

// The one message box over `owner`: its text; closes it.
std::string TakeMessageBox(const Instance& app, HWND owner) {
    HWND box = drive::WaitOwnedDialog(app.Pid(), owner);
    if (box == nullptr) return "(no message box)";
    std::string text = drive::MessageBoxText(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    drive::WaitUntil([&] { return !IsWindow(box); });
    return text;
}

HWND OpenConfigureDialog(const Instance& app) {
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    HWND dialog = drive::WaitOwnedDialog(app.Pid(), app.Main());
    if (dialog != nullptr)
        drive::WaitUntil([&] { return drive::Text(dialog) == "MEGA16 加密设置及配置"; });
    return dialog;
}

// ---- a double click on 下载 ----

TEST(DoubleClick, ADoubleClickOnDownloadStartsOneDownloadAndNeverStopsIt) {
    ChosenFile c;
    StartWithChosenFile(c, "dblclick", morvane::RandomBytes(8000, 6));
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::ClickControl(button, 2));
    ASSERT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载8000字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, c.image));
}

TEST(DoubleClick, ASingleClickAfterTheDoubleClickTimeStops) {
    ChosenFile c;
    // A whole MEGA128 flash: the download outlasts the double-click time.
    StartWithChosenFile(c, "lateclick", morvane::RandomBytes(131072, 7), "", "atmega128",
                        "MEGA128");
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::ClickControl(button));
    const DWORD started = GetTickCount();
    ASSERT_TRUE(
        drive::WaitItemText(c.app.Main(), IDC_MAIN_STATUS, "正在对MEGA128的FLASH进行编程..."));
    const DWORD wait = GetDoubleClickTime() + 200;
    while (GetTickCount() - started < wait)
        Sleep(20);
    ASSERT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "the job has ended";
    ASSERT_TRUE(drive::ClickControl(button));
    EXPECT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "下载", 2000));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "用户终止");
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
    EXPECT_FALSE(morvane::FlashHolds(dump, c.image)) << "the whole image was written";
}

// A slow double click: its second press comes inside the double-click time
// but is held, and released 650 ms after the first press. The click it ends
// in belongs to the double click that started the job: no stop.
TEST(DoubleClick, ASlowDoubleClickWithItsSecondPressHeldDoesNotStopTheJob) {
    ChosenFile c;
    StartWithChosenFile(c, "slowdouble", morvane::RandomBytes(131072, 13), "", "atmega128",
                        "MEGA128");
    ASSERT_LT(GetDoubleClickTime(), 650u);
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::PressControl(button, {{true, 0}, {false, 40}, {true, 150}, {false, 650}}));
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(c.app.Main(), IDC_MAIN_PROGRESS)));
    ASSERT_EQ(c.app.Status(), "正在对MEGA128的FLASH进行编程...") << "the job went past programming";
    EXPECT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "stopped";
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载131072字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, c.image));
}

// ---- stops asked before the erase ----

// The simulator holds the programming enable of the identification for 1.5 s:
// the status reads "正在识别MCU型号..." while the stop comes, by a real click on
// 停止 (after the double-click time of the command line's start) or by 退出
// answered 是. The job ends "用户终止" with the chip as it was.
TEST(RealInput, AStopDuringIdentificationLeavesTheChipAsItWas) {
    const struct {
        const char* name;
        const char* action;
        bool close;
    } cases[] = {
        {"click on 停止, flash", "WF", false},
        {"click on 停止, EEPROM", "WE", false},
        {"退出 then 是, flash", "WF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("stop-identify");
        const std::vector<uint8_t> oldFlash = morvane::RandomBytes(16384, 31);
        const std::vector<uint8_t> oldEeprom = morvane::RandomBytes(512, 32);
        ASSERT_TRUE(morvane::WriteFile(folder.File("old.bin"), Bytes(oldFlash)));
        ASSERT_TRUE(morvane::WriteFile(folder.File("old.eep"), Bytes(oldEeprom)));
        const std::string path = folder.File("new.bin");
        ASSERT_TRUE(morvane::WriteFile(path, Bytes(morvane::RandomBytes(400, 33))));
        Instance app;
        ASSERT_TRUE(app.Start(folder,
                              "bridge 0\ntarget atmega16\nflash-file " + folder.File("old.bin") +
                                  "\neeprom-file " + folder.File("old.eep") +
                                  "\npause 1500 enable",
                              std::string("MEGA16 ") + c.action + " \"" + path + "\""));
        ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "正在识别MCU型号..."));
        // The command line's start counts as the press that started the job.
        const DWORD started = GetTickCount();
        while (GetTickCount() - started < GetDoubleClickTime() + 100)
            Sleep(10);
        if (c.close) {
            ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_EXIT)));
            HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
            ASSERT_NE(box, nullptr);
            ASSERT_EQ(drive::MessageBoxText(box), "正在下载,确定退出吗?");
            ASSERT_EQ(app.Status(), "正在识别MCU型号...") << "too late to try";
            ASSERT_TRUE(drive::ClickControl(GetDlgItem(box, IDYES)));
            EXPECT_EQ(app.Process().WaitExit(20000), 0u);
        } else {
            ASSERT_EQ(app.Status(), "正在识别MCU型号...") << "too late to try";
            ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
            std::string finalText;
            ASSERT_TRUE(app.WaitJobEnd(&finalText));
            EXPECT_EQ(finalText, "用户终止");
            EXPECT_EQ(app.Close(), 0u);
        }
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
        EXPECT_TRUE(morvane::FlashHolds(dump, oldFlash));
        const kq417sim::DumpTarget* target = dump.Target(0);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(std::equal(oldEeprom.begin(), oldEeprom.end(),
                               target->memories.eeprom.begin()))
            << "the EEPROM was written";
    }
}

// ---- stops that are no second press of a double click ----

// Space goes down on 下载, Tab takes the focus away and Space comes up
// elsewhere: that press never ends in a click. Enter on 下载 then starts a job,
// and Enter on 停止 two seconds later stops it.
TEST(RealInput, EnterOnStopAfterAPressThatWentElsewhereStops) {
    ChosenFile c;
    StartWithChosenFile(c, "stale-press", morvane::RandomBytes(131072, 15), "", "atmega128",
                        "MEGA128");
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::FocusControl(button));
    ASSERT_TRUE(drive::SendKey(VK_SPACE, true));
    Sleep(50);
    ASSERT_TRUE(drive::TapKey(VK_TAB));
    ASSERT_TRUE(drive::WaitUntil([&] { return drive::FocusOf(c.app.Main()) != button; }));
    ASSERT_TRUE(drive::SendKey(VK_SPACE, false));
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(c.app.Main(), IDC_MAIN_PROGRESS)));
    ASSERT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "下载") << "a job began";
    ASSERT_TRUE(drive::FocusControl(button));
    ASSERT_TRUE(drive::TapKey(VK_RETURN));
    ASSERT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    const DWORD started = GetTickCount();
    while (GetTickCount() - started < 2000)
        Sleep(20);
    ASSERT_EQ(c.app.Status(), "正在对MEGA128的FLASH进行编程...") << "the job went past programming";
    ASSERT_EQ(drive::FocusOf(c.app.Main()), button);
    ASSERT_TRUE(drive::TapKey(VK_RETURN));
    EXPECT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "下载", 2000));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "用户终止");
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
    EXPECT_FALSE(morvane::FlashHolds(dump, c.image)) << "the whole image was written";
}

// ---- a relative file name from the command line ----

// MORVANE started in the test's folder with a relative name: 浏览 opens the
// open-file dialog, the user looks into another folder (C:\windows typed into
// the name box, Enter), 取消 closes it, and 下载 still opens the named file.
TEST(RealInput, ARelativeFileNameOutlivesTheOpenFileDialog) {
    morvane::TestFolder folder = morvane::MakeTestFolder("relative");
    const std::vector<uint8_t> oldProgram = morvane::RandomBytes(16384, 41);
    const std::vector<uint8_t> image = morvane::RandomBytes(3000, 42);
    ASSERT_TRUE(morvane::WriteFile(folder.File("old.bin"), Bytes(oldProgram)));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16\nflash-file " + folder.File("old.bin"),
                          "MEGA16 WF \"main.hex\"", folder.windows));
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "打开文件失败") << "the file is written after the first job";
    ASSERT_TRUE(morvane::WriteFile(folder.File("main.hex"), morvane::HexText(image)));
    ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_BROWSE)));
    HWND dialog = drive::WaitOwnedDialog(app.Pid(), app.Main());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(drive::WaitUntil([&] { return drive::FocusOf(dialog) != nullptr; }));
    HWND name = drive::FocusOf(dialog);
    ASSERT_TRUE(drive::FocusControl(name));
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\windows"));
    ASSERT_TRUE(drive::TapKey(VK_RETURN));
    // The dialog shows the folder and empties the name box.
    ASSERT_TRUE(drive::WaitUntil([&] { return drive::Text(name).empty(); }));
    ASSERT_TRUE(IsWindow(dialog)) << "a folder name closed the dialog";
    ASSERT_TRUE(drive::ClickControl(GetDlgItem(dialog, IDCANCEL)));
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
    ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD)));
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载3000字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, image));
}

// A click that comes once the button reads 停止 but inside the double-click
// time of the click that started the job is still that double click; one
// after the double-click time stops the job.
TEST(CommandsFromOutside, AClickOnStopCountsOnlyAfterTheDoubleClickTime) {
    ChosenFile c;
    StartWithChosenFile(c, "stopinside", morvane::RandomBytes(131072, 14), "", "atmega128",
                        "MEGA128");
    const DWORD doubleClick = GetDoubleClickTime();
    drive::PostCommand(c.app.Main(), IDC_MAIN_DOWNLOAD);
    const DWORD started = GetTickCount();
    ASSERT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    Sleep(doubleClick / 4);
    drive::PostCommand(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_LT(GetTickCount() - started, doubleClick * 3 / 4) << "too late to try";
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(c.app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "stopped inside";
    while (GetTickCount() - started < doubleClick + 100)
        Sleep(10);
    ASSERT_EQ(c.app.Status(), "正在对MEGA128的FLASH进行编程...") << "the job went past programming";
    drive::PostCommand(c.app.Main(), IDC_MAIN_DOWNLOAD);
    EXPECT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "下载", 2000));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "用户终止");
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
}

// ---- commands posted while a configuration dialog is open ----

struct PostedCommand {
    const char* name;
    std::function<void(HWND main)> post;
};

// None of them may run beside the dialog: no job, no reset, no second dialog,
// no change of the model the dialog works on.
TEST(CommandsFromOutside, WhileAConfigurationDialogIsOpenTheMainWindowsCommandsDoNothing) {
    ChosenFile c;
    StartWithChosenFile(c, "posted-config", morvane::RandomBytes(8000, 8));
    HWND dialog = OpenConfigureDialog(c.app);
    ASSERT_NE(dialog, nullptr);
    const std::string status = c.app.Status();
    ASSERT_EQ(status, "完成对MCU型号的识别");
    const PostedCommand commands[] = {
        {"download", [](HWND m) { drive::PostCommand(m, IDC_MAIN_DOWNLOAD); }},
        {"configure", [](HWND m) { drive::PostCommand(m, IDC_MAIN_CONFIGURE); }},
        {"reset", [](HWND m) { drive::PostCommand(m, IDC_MAIN_RESET); }},
        {"browse", [](HWND m) { drive::PostCommand(m, IDC_MAIN_BROWSE); }},
        {"MCU list to AT89S51",
         [](HWND m) {
             SendDlgItemMessageA(m, IDC_MAIN_MCU_LIST, CB_SETCURSEL, kMcuAt89S51, 0);
             drive::PostCommand(m, IDC_MAIN_MCU_LIST);
         }},
        {"EEPROM box", [](HWND m) { drive::PostCommand(m, IDC_MAIN_EEPROM); }},
        {"help", [](HWND m) { PostMessageA(m, WM_SYSCOMMAND, IDM_COMMAND_HELP, 0); }},
        {"fast serial mode", [](HWND m) { PostMessageA(m, WM_SYSCOMMAND, IDM_FAST_SERIAL, 0); }},
    };
    for (const PostedCommand& command : commands) {
        SCOPED_TRACE(command.name);
        command.post(c.app.Main());
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(c.app.Main(), IDC_MAIN_PROGRESS)));
        EXPECT_EQ(c.app.Status(), status);
        EXPECT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "下载");
        std::vector<HWND> owned = OwnedDialogs(c.app);
        EXPECT_EQ(owned.size(), 1u) << "a second dialog or box over the main window";
        for (HWND w : owned)
            if (w != dialog) PostMessageA(w, WM_CLOSE, 0, 0);
    }
    DWORD spiBit = 9;
    EXPECT_FALSE(morvane::GetSetting("SPIBit", &spiBit)) << "the mode switched beside the dialog";
    // The dialog still works on the ATmega16 it opened for.
    drive::PostCommand(dialog, IDC_CONFIG_READ);
    EXPECT_EQ(TakeMessageBox(c.app, dialog), "MEGA16读配置成功!");
    drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
    kq417sim::Dump dump;
    ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, c.oldProgram)) << "a download ran beside the dialog";
}

// The close waits until the dialog has ended, then goes on as from idle.
TEST(CommandsFromOutside, ACloseWhileAConfigurationDialogIsOpenWaitsForTheDialog) {
    const PostedCommand closes[] = {
        {"WM_CLOSE", [](HWND m) { drive::PostClose(m); }},
        {"exit button", [](HWND m) { drive::PostCommand(m, IDC_MAIN_EXIT); }},
    };
    for (const PostedCommand& close : closes) {
        SCOPED_TRACE(close.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("close-config");
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
        SendDlgItemMessageA(app.Main(), IDC_MAIN_MCU_LIST, CB_SETCURSEL, kMega16, 0);
        HWND dialog = OpenConfigureDialog(app);
        ASSERT_NE(dialog, nullptr);
        close.post(app.Main());
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
        ASSERT_TRUE(app.Process().Running());
        EXPECT_EQ(app.Status(), "完成对MCU型号的识别");
        drive::PostCommand(dialog, IDC_CONFIG_READ);
        EXPECT_EQ(TakeMessageBox(app, dialog), "MEGA16读配置成功!") << "the device was closed";
        drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
        EXPECT_EQ(app.Process().WaitExit(10000), 0u) << "the close did not go on";
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        EXPECT_TRUE(dump.violations.empty());
        EXPECT_EQ(dump.Counter("KQ417CloseDevice"), 1u);
        DWORD saved = 99;
        EXPECT_TRUE(morvane::GetSetting("IniMcuIndex", &saved));
        EXPECT_EQ(saved, static_cast<DWORD>(kMega16));
    }
}

// ---- closes during a download ----

TEST(CommandsFromOutside, FiftyClosesDuringAJobAskOnce) {
    morvane::TestFolder folder = morvane::MakeTestFolder("fifty-closes");
    std::string path = folder.File("data.bin");
    // EEPROM bytes take 20 ms each: the job outlasts the questions.
    std::vector<uint8_t> data = morvane::RandomBytes(200, 9);
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    for (int i = 0; i < 50; ++i)
        drive::PostClose(app.Main());
    HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_EQ(OwnedDialogs(app).size(), 1u);
    EXPECT_EQ(drive::MessageBoxText(box), "正在下载,确定退出吗?");
    PostMessageA(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }));
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_TRUE(OwnedDialogs(app).empty()) << "another question after No";
    EXPECT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "the job should go on";
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载200字节");
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target->memories.eeprom.begin()));
}

// The close question is about the running job. When the job ends under it,
// by itself or because its bridge was pulled out, the question goes, the
// window stays with what the job left on the status line, and a click on 退出
// then closes at once, as while idle.
TEST(RealInput, TheCloseQuestionGoesWhenTheJobEndsUnderIt) {
    const struct {
        const char* name;
        const char* controlLine; // nullptr: the job runs to its end
        const char* status;
    } cases[] = {
        {"the job done", nullptr, "下载成功,共下载150字节"},
        {"the bridge pulled out", "unplug 0\n", "与KQ417设备失去连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("question-outlived");
        const std::string path = folder.File("data.bin");
        // EEPROM bytes take 20 ms each: the job lasts about 3 s.
        const std::vector<uint8_t> data = morvane::RandomBytes(150, 52);
        ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
        const std::string control = folder.File("control.txt");
        ASSERT_TRUE(morvane::WriteFile(control, ""));
        Instance app;
        ASSERT_TRUE(app.Start(folder, "control " + control + "\nbridge 0\ntarget atmega16",
                              "MEGA16 WE \"" + path + "\""));
        ASSERT_TRUE(
            drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "正在对MEGA16的EEPROM进行编程..."));
        ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_EXIT)));
        HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(drive::MessageBoxText(box), "正在下载,确定退出吗?");
        ASSERT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "too late to try";
        if (c.controlLine != nullptr) {
            ASSERT_TRUE(morvane::WriteFile(control, c.controlLine));
            ASSERT_TRUE(drive::WaitUntil([&] {
                return kq417sim::ReadControlReceipt(control) >=
                       static_cast<long long>(std::strlen(c.controlLine));
            }));
        }
        EXPECT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }, 20000))
            << "the question is still up; status " << app.Status();
        ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "下载"));
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
        ASSERT_TRUE(app.Process().Running()) << "the close went on";
        EXPECT_EQ(app.Status(), c.status);
        EXPECT_TRUE(OwnedDialogs(app).empty());
        ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_EXIT)));
        EXPECT_EQ(app.Process().WaitExit(10000), 0u) << "退出 did not close the idle window";
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
        if (c.controlLine == nullptr) {
            const kq417sim::DumpTarget* target = dump.Target(0);
            ASSERT_NE(target, nullptr);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), target->memories.eeprom.begin()));
        }
    }
}

// A click on 是 that reaches the question as its job ends is the user's
// answer, and the window closes. MORVANE's thread is held as it takes the
// job's end from its queue, the click is sent meanwhile, and the thread then
// has both before it.
TEST(RealInput, AClickOnYesAsTheJobEndsStillCloses) {
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("yes-at-the-end");
    const std::string path = folder.File("data.bin");
    const std::vector<uint8_t> data = morvane::RandomBytes(100, 53);
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(
        drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "正在对MEGA16的EEPROM进行编程..."));
    ASSERT_TRUE(drive::ClickControl(GetDlgItem(app.Main(), IDC_MAIN_EXIT)));
    HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(drive::MessageBoxText(box), "正在下载,确定退出吗?");

    static HMODULE hold = LoadLibraryA((drive::BinDir() + "\\thread_hold.dll").c_str());
    auto hook =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hold, "ThreadHoldHook")));
    ASSERT_NE(hook, nullptr);
    const std::string eventName = "KitThreadHeld-" + std::to_string(app.Pid());
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(held, nullptr);
    HHOOK installed =
        SetWindowsHookExA(WH_GETMESSAGE, hook, hold, GetWindowThreadProcessId(app.Main(), nullptr));
    ASSERT_NE(installed, nullptr);
    PostMessageA(app.Main(), RegisterWindowMessageA("KitHoldAt"), kMsgJobEnded, 1500);

    // The pointer waits on 是 for the job's end.
    HWND yes = GetDlgItem(box, IDYES);
    SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(yes, &r);
    const POINT middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ASSERT_TRUE(drive::WaitUntil([&] { return WindowFromPoint(middle) == yes; }, 2000));
    SetCursorPos(middle.x, middle.y);
    ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0) << "the job did not end";
    INPUT click[2] = {};
    for (INPUT& input : click)
        input.type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
    EXPECT_EQ(app.Process().WaitExit(10000), 0u) << "the click on 是 was lost";
    UnhookWindowsHookEx(installed);
    CloseHandle(held);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target->memories.eeprom.begin()))
        << "the job was stopped";
}

// The MCU list set to AT89S52 during an EEPROM job: the next download is a
// flash download of the AT89S52 (seated meanwhile), which has no EEPROM.
TEST(CommandsFromOutside, An89S52ChosenDuringAnEepromJobTakesTheNextDownloadToFlash) {
    morvane::TestFolder folder = morvane::MakeTestFolder("at89-after-eeprom");
    const std::string path = folder.File("data.bin");
    const std::vector<uint8_t> data = morvane::RandomBytes(100, 51);
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(data)));
    const std::string control = folder.File("control.txt");
    ASSERT_TRUE(morvane::WriteFile(control, ""));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "control " + control + "\nbridge 0\ntarget atmega16",
                          "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    SendDlgItemMessageA(app.Main(), IDC_MAIN_MCU_LIST, CB_SETCURSEL, kMcuAt89S52, 0);
    drive::PostCommand(app.Main(), IDC_MAIN_MCU_LIST);
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "下载成功,共下载100字节") << "the list change reached the job";
    const std::string seat = "seat 0 at89s52\n";
    ASSERT_TRUE(morvane::WriteFile(control, seat));
    ASSERT_TRUE(drive::WaitUntil([&] {
        std::ifstream in(control + ".handled");
        size_t n = 0;
        return static_cast<bool>(in >> n) && n >= seat.size();
    }));
    EXPECT_EQ(app.Download(), "下载成功,共下载100字节");
    EXPECT_EQ(IsDlgButtonChecked(app.Main(), IDC_MAIN_EEPROM), BST_UNCHECKED);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.CloseAndReadDump(&dump));
    EXPECT_TRUE(morvane::FlashHolds(dump, data));
}

// ---- an MCU list without a selection ----

// Taken as "MEGA AUTO": the entry is selected, the ATmega16 is detected, and
// "MEGA AUTO" is what the close saves.
TEST(CommandsFromOutside, AnEmptyMcuSelectionIsTakenAsMegaAuto) {
    const PostedCommand commands[] = {
        {"download", [](HWND m) { drive::PostCommand(m, IDC_MAIN_DOWNLOAD); }},
        {"configure", [](HWND m) { drive::PostCommand(m, IDC_MAIN_CONFIGURE); }},
        {"reset", [](HWND m) { drive::PostCommand(m, IDC_MAIN_RESET); }},
        {"close", [](HWND) {}},
    };
    for (const PostedCommand& command : commands) {
        SCOPED_TRACE(command.name);
        morvane::ClearSettings();
        morvane::SetSetting("IniMcuIndex", kMega16);
        ChosenFile c;
        StartWithChosenFile(c, "empty-selection", morvane::RandomBytes(3000, 10));
        HWND list = GetDlgItem(c.app.Main(), IDC_MAIN_MCU_LIST);
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        ASSERT_EQ(drive::ComboSelection(list), -1);
        command.post(c.app.Main());
        const std::string name = command.name;
        if (name == "download") {
            std::string finalText;
            ASSERT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
            ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
            EXPECT_EQ(finalText, "下载成功,共下载3000字节");
        } else if (name == "configure") {
            HWND dialog = OpenConfigureDialog(c.app);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(drive::Text(dialog), "MEGA16 加密设置及配置");
            drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
            ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
        } else if (name == "reset") {
            EXPECT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_STATUS, "复位MCU成功"));
        }
        ASSERT_TRUE(c.app.Process().Running()) << "crashed";
        if (name != "close") {
            EXPECT_EQ(drive::ComboSelection(list), 0);
        }
        kq417sim::Dump dump;
        ASSERT_TRUE(c.app.CloseAndReadDump(&dump));
        EXPECT_TRUE(morvane::FlashHolds(dump, name == "download" ? c.image : c.oldProgram));
        DWORD saved = 99;
        EXPECT_TRUE(morvane::GetSetting("IniMcuIndex", &saved));
        EXPECT_EQ(saved, 0u);
    }
}

} // namespace
