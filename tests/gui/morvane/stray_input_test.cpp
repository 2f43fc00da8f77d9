// MORVANE under stray input: a double click on 下载.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../../../app/resource.h"
#include "hex_files.h"
#include "morvane_drive.h"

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
                         const std::string& scenarioExtra = "") {
    c.folder = morvane::MakeTestFolder(name);
    c.image = std::move(image);
    std::string old = c.folder.File("old.bin");
    ASSERT_TRUE(morvane::WriteFile(old, Bytes(c.oldProgram)));
    std::string path = c.folder.File("new.hex");
    ASSERT_TRUE(c.app.Start(c.folder,
                            "bridge 0\ntarget atmega16\nflash-file " + old + scenarioExtra,
                            "MEGA16 WF \"" + path + "\""));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    ASSERT_EQ(finalText, "打开文件失败");
    ASSERT_TRUE(morvane::WriteFile(path, morvane::HexText(c.image)));
}

// Closes the window and reads the dump; no protocol violation.
kq417sim::Dump CloseAndDump(Instance& app) {
    kq417sim::Dump dump;
    EXPECT_EQ(app.Close(), 0u);
    std::string error;
    EXPECT_TRUE(app.ReadDump(&dump, &error)) << error;
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
    return dump;
}

// ---- a double click on 下载 ----

TEST(DoubleClick, ADoubleClickOnDownloadStartsOneDownloadAndNeverStopsIt) {
    morvane::ClearSettings();
    ChosenFile c;
    StartWithChosenFile(c, "dblclick", morvane::RandomBytes(8000, 6));
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::ClickControl(button, 2));
    ASSERT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载8000字节");
    kq417sim::Dump dump = CloseAndDump(c.app);
    EXPECT_TRUE(morvane::FlashHolds(dump, c.image));
}

TEST(DoubleClick, ASingleClickAfterTheDoubleClickTimeStops) {
    morvane::ClearSettings();
    ChosenFile c;
    StartWithChosenFile(c, "lateclick", morvane::RandomBytes(16384, 7));
    HWND button = GetDlgItem(c.app.Main(), IDC_MAIN_DOWNLOAD);
    ASSERT_TRUE(drive::ClickControl(button));
    const DWORD started = GetTickCount();
    ASSERT_TRUE(
        drive::WaitItemText(c.app.Main(), IDC_MAIN_STATUS, "正在对MEGA16的FLASH进行编程..."));
    const DWORD wait = GetDoubleClickTime() + 200;
    while (GetTickCount() - started < wait)
        Sleep(20);
    ASSERT_EQ(drive::ItemText(c.app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "the job has ended";
    ASSERT_TRUE(drive::ClickControl(button));
    EXPECT_TRUE(drive::WaitItemText(c.app.Main(), IDC_MAIN_DOWNLOAD, "下载", 2000));
    std::string finalText;
    ASSERT_TRUE(c.app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "用户终止");
    CloseAndDump(c.app);
}

} // namespace
