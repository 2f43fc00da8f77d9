// MORVANE's start: the help box for a bad command line, and the main window's
// template for a good one.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "morvane_drive.h"
#include "winedrive.h"

namespace {

constexpr int IDC_DOWNLOAD_ID = 1006;

// The help text as the window must show it: lines joined by one line feed,
// none after the last.
constexpr char kShownHelpText[] = "1.显示帮助\n"
                                  "MORVANE /? \n"
                                  "\n"
                                  "2.下载文件\n"
                                  "MORVANE %1 %2 %3\n"
                                  "参数1: 参考下面复位的参数1\n"
                                  "参数2: WF 对FLASH编程 WE 对EEPROM编程\n"
                                  "参数3: 下载文件路径\n"
                                  "例: MORVANE MEGA8  WF \"D:\\down\\down.hex\"\n"
                                  "以上实现把down.hex下载到MEGA8的FLASH\n"
                                  "\n"
                                  "3.复位\n"
                                  "MORVANE %1 %2\n"
                                  "参数1:可能取值如下:\n"
                                  "MEGA , MEGA8, MEGA16, MEGA32, MEGA64, MEGA128, MEGA8515,\n"
                                  "MEGA8535, MEGA48 MEGA88,MEGA168, AT89S51,AT89S52\n"
                                  "其 MEGA 为自动识别所支持的MEGA系列MCU\n"
                                  "参数2: RM\n"
                                  "例: MORVANE AT89S51 RM\n"
                                  "以上实现对AT89S51的复位";

// The help box has no owner and is the only window of the process.
void ExpectHelpBoxAndExitCode1(const std::string& args) {
    drive::Process morvane;
    ASSERT_TRUE(morvane.Start("MORVANE.exe", args));
    HWND box = drive::WaitMainDialog(morvane.Pid());
    ASSERT_NE(box, nullptr) << args;
    EXPECT_EQ(drive::Text(box), "MORVANE");
    EXPECT_EQ(drive::MessageBoxText(box), kShownHelpText);
    EXPECT_EQ(drive::MessageBoxIcon(box), drive::Icon::Information);
    EXPECT_EQ(drive::TopWindows(morvane.Pid()).size(), 1u) << "a main window was created";
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(morvane.WaitExit(), 1u);
}

TEST(HelpText, ShownForHelpSwitchAndBadLines) {
    for (const char* args : {"/?", "MEGA8 WF", "MEGA AUTO RM", "AT89S52 WE \"a.hex\""}) {
        SCOPED_TRACE(args);
        ExpectHelpBoxAndExitCode1(args);
    }
}

const drive::TemplateControl kMainControls[] = {
    {1007, "Button", 180, 80, 45, 14, "退出", BS_FLAT | WS_TABSTOP},
    {1006, "Button", 120, 80, 45, 14, "下载", BS_FLAT | WS_TABSTOP},
    {1031, "Button", 70, 80, 40, 14, "EEPROM", BS_AUTOCHECKBOX | WS_TABSTOP},
    {1002, "Button", 10, 80, 45, 14, "浏览...", BS_FLAT | WS_TABSTOP},
    {1004, "ComboBox", 55, 55, 55, 0, nullptr, CBS_DROPDOWNLIST},
    {1005, "Button", 120, 55, 45, 14, "配置", BS_FLAT | WS_TABSTOP},
    {1035, "Button", 180, 55, 45, 15, "复位", BS_FLAT | WS_TABSTOP},
    {-1, "Static", 10, 25, 35, 10, "程序提示:", SS_CENTERIMAGE},
    {-1, "Button", 5, 0, 225, 45, "", BS_GROUPBOX},
    {-1, "Static", 10, 55, 35, 14, "选择MCU:", SS_CENTERIMAGE},
    {-1, "Button", 5, 45, 225, 55, "", BS_GROUPBOX},
    {1003, "Edit", 50, 25, 175, 12, nullptr, WS_BORDER | ES_READONLY | ES_AUTOHSCROLL},
    {-1, "Static", 10, 75, 215, 1, "", SS_ETCHEDHORZ},
    {-1, "Static", 10, 10, 40, 10, "下载进度:", 0},
    // The progress bar takes its border into its own drawing: no style bit to see.
    {1001, "msctls_progress32", 50, 10, 175, 10, nullptr, 0},
};

void ExpectControlsOfTemplate(HWND main) {
    std::vector<HWND> children = drive::ExpectTemplateControls(main, 234, 106, kMainControls,
                                                               std::size(kMainControls), true);
    // No control is disabled in the template; without a program file the
    // connected window disables only the download button.
    for (size_t i = 0; i < children.size(); ++i) {
        if (kMainControls[i].id != IDC_DOWNLOAD_ID) {
            EXPECT_TRUE(IsWindowEnabled(children[i])) << kMainControls[i].id;
        }
    }
}

TEST(MainWindow, EmptyLineOpensTheTemplateAndEscClosesWithExitCode0) {
    // Without settings (as every test starts): no saved place moves the window.
    drive::Process morvane;
    ASSERT_TRUE(morvane.Start("MORVANE.exe", ""));
    HWND main = drive::WaitMainDialog(morvane.Pid());
    ASSERT_NE(main, nullptr);
    DWORD style = static_cast<DWORD>(GetWindowLongA(main, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    ExpectControlsOfTemplate(main);
    drive::PostCommand(main, IDCANCEL);
    EXPECT_EQ(morvane.WaitExit(), 0u);
}

TEST(MainWindow, ValidResetLineOpensTheWindowAndTheCloseBoxEndsIt) {
    drive::Process morvane;
    ASSERT_TRUE(morvane.Start("MORVANE.exe", "MEGA8 RM"));
    HWND main = drive::WaitMainDialog(morvane.Pid());
    ASSERT_NE(main, nullptr);
    PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(morvane.WaitExit(), 0u);
}

} // namespace
