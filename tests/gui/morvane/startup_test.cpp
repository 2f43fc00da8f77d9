// MORVANE's start: the help box for a bad command line, and the main window's
// template for a good one.
#include <gtest/gtest.h>

#include <cstring>

#include "cmdline.h"
#include "morvane_drive.h"
#include "winedrive.h"

namespace {

constexpr int IDC_DOWNLOAD_ID = 1006;

// The help box has no owner and is the only window of the process.
void ExpectHelpBoxAndExitCode1(const std::string& args) {
    drive::Process morvane;
    ASSERT_TRUE(morvane.Start("MORVANE.exe", args));
    HWND box = drive::WaitMainDialog(morvane.Pid());
    ASSERT_NE(box, nullptr) << args;
    EXPECT_EQ(drive::Text(box), "MORVANE");
    EXPECT_EQ(drive::MessageBoxText(box), kHelpText);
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

struct ControlRow {
    int id; // -1: a static without an identifier
    const char* className;
    int x, y, w, h; // dialog units
    const char* text;
    DWORD styleBits; // these style bits must be set
};

const ControlRow kMainControls[] = {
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

// Dialog units to pixels, from the client size of the 234 x 106 template.
struct Scale {
    double x, y;
};

void ExpectControlsOfTemplate(HWND main) {
    RECT client;
    GetClientRect(main, &client);
    Scale scale{client.right / 234.0, client.bottom / 106.0};
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    HWND child = GetWindow(main, GW_CHILD);
    for (const ControlRow& row : kMainControls) {
        ASSERT_NE(child, nullptr) << "missing control " << row.id;
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        char className[64];
        GetClassNameA(child, className, sizeof(className));
        EXPECT_STREQ(className, row.className);
        if (row.id != -1) {
            EXPECT_EQ(GetDlgCtrlID(child), row.id);
        }
        if (row.text != nullptr) {
            EXPECT_EQ(drive::Text(child), row.text);
        }
        DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        if (std::strcmp(row.className, "Button") == 0 && (row.styleBits & 0x0F) != 0) {
            EXPECT_EQ(style & 0x0F, row.styleBits & 0x0F) << "button kind";
        }
        DWORD wanted = row.styleBits & ~0x0Fu;
        // A dialog of three-dimensional look turns an edit's WS_BORDER into a
        // sunken client edge.
        DWORD exStyle = static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE));
        if ((wanted & WS_BORDER) && (exStyle & WS_EX_CLIENTEDGE)) wanted &= ~WS_BORDER;
        EXPECT_EQ(style & wanted, wanted) << std::hex << style << " ex " << exStyle;
        // Without a program file the connected window disables the download button.
        if (row.id != IDC_DOWNLOAD_ID) {
            EXPECT_EQ(style & WS_DISABLED, 0u);
        }
        RECT r;
        GetWindowRect(child, &r);
        EXPECT_NEAR(r.left - origin.x, row.x * scale.x, 2.0);
        EXPECT_NEAR(r.top - origin.y, row.y * scale.y, 2.0);
        EXPECT_NEAR(r.right - r.left, row.w * scale.x, 2.0);
        if (row.h > 0) {
            EXPECT_NEAR(r.bottom - r.top, row.h * scale.y, 2.0);
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the template has";
}

TEST(MainWindow, EmptyLineOpensTheTemplateAndEscClosesWithExitCode0) {
    // A saved place would move and resize the window.
    morvane::ClearSettings();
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
