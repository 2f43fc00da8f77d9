// The main window's start, its connection to the bridge, its settings and its close.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "resource.h"
#include "hex_files.h"
#include "mcu_catalogue.h"
#include "morvane_drive.h"
#include "mcu_rows.h"

namespace {

using morvane::Instance;

// The MCU list as shown, in its order (its positions are what "IniMcuIndex" holds).
const char* const kMcuNames[] = {"MEGA AUTO", "MEGA8",    "MEGA16",   "MEGA32", "MEGA64",
                                 "MEGA128",   "MEGA8515", "MEGA8535", "MEGA48", "MEGA88",
                                 "MEGA168",   "AT89S51",  "AT89S52"};

HWND McuList(const Instance& app) {
    return GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST);
}

TEST(StartUp, TitleListAndSelection) {
    morvane::TestFolder folder = morvane::MakeTestFolder("start");
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
        EXPECT_EQ(app.Title(), "MORVANE V1.3 - www.velquist.example");
        std::vector<std::string> items = drive::ComboItems(McuList(app));
        ASSERT_EQ(items.size(), std::size(kMcuNames));
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i], kMcuNames[i]);
        EXPECT_EQ(drive::ComboSelection(McuList(app)), 0) << "first run selects MEGA AUTO";
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_DOWNLOAD))) << "no file yet";
        EXPECT_EQ(app.Close(), 0u);
    }
    DWORD saved = 99;
    ASSERT_TRUE(morvane::GetSetting("IniMcuIndex", &saved));
    EXPECT_EQ(saved, 0u);

    morvane::SetSetting("IniMcuIndex", kMcuAt89S51);
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget at89s51", ""));
        EXPECT_EQ(drive::ComboSelection(McuList(app)), kMcuAt89S51);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(app.Main(), IDC_MAIN_EEPROM)));
        EXPECT_EQ(app.Close(), 0u);
    }
    // The command line's MCU wins over the saved one; its file names the title.
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega8", "mega8 wf \"c:\\work\\a.hex\""));
        EXPECT_EQ(app.Title(), "MORVANE V1.3 - [A.HEX]");
        EXPECT_EQ(drive::ComboSelection(McuList(app)), McuIndexOfListName("MEGA8"));
        std::string finalText;
        EXPECT_TRUE(app.WaitJobEnd(&finalText));
        EXPECT_EQ(finalText, "打开文件失败");
        EXPECT_EQ(app.Close(), 0u);
    }
}

TEST(StartUp, BadSavedSelectionFallsBackToAuto) {
    morvane::TestFolder folder = morvane::MakeTestFolder("badsel");
    const char text[] = "5";
    struct {
        const char* name;
        std::function<void()> set;
    } cases[] = {
        {"out of range", [] { morvane::SetSetting("IniMcuIndex", kMcuCount); }},
        {"negative", [] { morvane::SetSetting("IniMcuIndex", 0xFFFFFFFF); }},
        {"text", [&] { morvane::SetSettingRaw("IniMcuIndex", REG_SZ, text, sizeof(text)); }},
        {"short binary",
         [] {
             BYTE one = 5;
             morvane::SetSettingRaw("IniMcuIndex", REG_BINARY, &one, 1);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        c.set();
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        EXPECT_EQ(drive::ComboSelection(McuList(app)), 0);
        EXPECT_EQ(app.Close(), 0u);
    }
}

RECT WindowRect(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return r;
}

TEST(StartUp, WindowPositionRestoredOnlyInsideTheScreen) {
    morvane::TestFolder folder = morvane::MakeTestFolder("pos");
    RECT centred;
    {
        morvane::ClearSettings();
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        centred = WindowRect(app.Main());
        app.Close();
    }
    const int screenWidth = GetSystemMetrics(SM_CXFULLSCREEN);
    struct {
        const char* name;
        int x, y;
        bool hasY;
        bool moved;
    } cases[] = {
        {"inside", 100, 50, true, true},
        {"x negative", -5, 50, true, false},
        {"x at the full-screen width", screenWidth, 50, true, true},
        {"x beyond it", screenWidth + 1, 50, true, false},
        {"y absent", 100, 0, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::SetSetting("x_pos", static_cast<DWORD>(c.x));
        if (c.hasY) morvane::SetSetting("y_pos", static_cast<DWORD>(c.y));
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        RECT r = WindowRect(app.Main());
        if (c.moved) {
            EXPECT_EQ(r.left, c.x);
            EXPECT_EQ(r.top, c.y);
            EXPECT_EQ(r.right - r.left, 474);
            EXPECT_EQ(r.bottom - r.top, 244);
        } else {
            EXPECT_EQ(r.left, centred.left);
            EXPECT_EQ(r.top, centred.top);
        }
        EXPECT_EQ(app.Close(), 0u);
    }
}

TEST(Close, IdleSavesPositionAndSelectionMinimisedKeepsThePosition) {
    morvane::TestFolder folder = morvane::MakeTestFolder("close");
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        SetWindowPos(app.Main(), nullptr, 120, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        SendMessageA(McuList(app), CB_SETCURSEL, static_cast<WPARAM>(kMega32), 0);
        EXPECT_EQ(app.Close(), 0u);
    }
    DWORD x = 0, y = 0, index = 0;
    ASSERT_TRUE(morvane::GetSetting("x_pos", &x));
    ASSERT_TRUE(morvane::GetSetting("y_pos", &y));
    ASSERT_TRUE(morvane::GetSetting("IniMcuIndex", &index));
    EXPECT_EQ(static_cast<int>(x), 120);
    EXPECT_EQ(static_cast<int>(y), 80);
    EXPECT_EQ(index, static_cast<DWORD>(kMega32));
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        EXPECT_EQ(WindowRect(app.Main()).left, 120);
        // Wine now and then drops a minimise that comes while the new window's
        // X11 mapping is still settling: ask again until it holds.
        ASSERT_TRUE(drive::WaitUntil([&] {
            if (IsIconic(app.Main()) != FALSE) return true;
            ShowWindow(app.Main(), SW_MINIMIZE);
            Sleep(50);
            return IsIconic(app.Main()) != FALSE;
        }));
        EXPECT_EQ(app.Close(), 0u);
    }
    ASSERT_TRUE(morvane::GetSetting("x_pos", &x));
    EXPECT_EQ(static_cast<int>(x), 120) << "a minimised window's place was saved";
}

TEST(Close, DuringAJobAsksAndNoKeepsTheJobRunningYesStopsIt) {
    morvane::TestFolder folder = morvane::MakeTestFolder("closejob");
    std::string path = folder.File("data.bin");
    // EEPROM bytes take 20 ms each: the job outlasts the questions.
    auto data = morvane::RandomBytes(500, 31);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(data.begin(), data.end())));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    drive::PostClose(app.Main());
    HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(drive::MessageBoxText(box), "正在下载,确定退出吗?");
    EXPECT_EQ(drive::Text(box), "MORVANE");
    EXPECT_EQ(drive::MessageBoxIcon(box), drive::Icon::Question);
    PostMessageA(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_TRUE(app.Process().Running());
    EXPECT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "the job should go on";

    drive::PostClose(app.Main());
    box = drive::WaitOwnedDialog(app.Pid(), app.Main());
    ASSERT_NE(box, nullptr);
    PostMessageA(box, WM_COMMAND, IDYES, 0);
    EXPECT_EQ(app.Process().WaitExit(30000), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    EXPECT_TRUE(dump.violations.empty());
}

} // namespace

namespace {

// "誠" is 0xD5 0x5C in code page 936: its trail byte is a backslash.
TEST(StartUp, ChineseFileNameWithABackslashTrailByteStaysWhole) {
    morvane::TestFolder folder = morvane::MakeTestFolder("gbk");
    std::string path = folder.File("誠.bin");
    ASSERT_TRUE(morvane::WriteFile(path, std::string(300, '\x3C')));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WF \"" + path + "\""));
    EXPECT_EQ(app.Title(), "MORVANE V1.3 - [誠.BIN]");
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载300字节")
        << "the upper-cased path must still name the file";
    EXPECT_EQ(app.Close(), 0u);
}

} // namespace

namespace {

TEST(MainWindow, EepromBoxFollowsTheListAndNamesTheMemory) {
    morvane::TestFolder folder = morvane::MakeTestFolder("eeprombox");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
    HWND box = GetDlgItem(app.Main(), IDC_MAIN_EEPROM);
    SendMessageA(box, BM_CLICK, 0, 0);
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "下载数据到EEPROM里"));
    SendMessageA(box, BM_CLICK, 0, 0);
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "下载数据到FLASH里"));
    SendMessageA(box, BM_CLICK, 0, 0);
    ASSERT_EQ(IsDlgButtonChecked(app.Main(), IDC_MAIN_EEPROM), BST_CHECKED);

    auto choose = [&](int index) {
        SendMessageA(McuList(app), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        PostMessageA(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_MAIN_MCU_LIST, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(McuList(app)));
    };
    choose(kMcuAt89S51); // no EEPROM programming
    EXPECT_TRUE(drive::WaitUntil([&] { return !IsWindowEnabled(box); }));
    EXPECT_EQ(IsDlgButtonChecked(app.Main(), IDC_MAIN_EEPROM), BST_UNCHECKED);
    choose(McuIndexOfListName("MEGA8")); // usable again, still unticked
    EXPECT_TRUE(drive::WaitUntil([&] { return IsWindowEnabled(box) != FALSE; }));
    EXPECT_EQ(IsDlgButtonChecked(app.Main(), IDC_MAIN_EEPROM), BST_UNCHECKED);
    // Enter (command 1) is not handled: the window stays.
    drive::PostCommand(app.Main(), IDOK);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_TRUE(IsWindowVisible(app.Main()));
    EXPECT_TRUE(app.Process().Running());
    EXPECT_EQ(app.Close(), 0u);
}

// The system menu as the window shows it, from item 1042 to Close: each
// item's text (code page 936; "-" a separator), identifier and marks.
struct MenuItem {
    std::string text;
    UINT id;
    bool checked, grayed;
    bool operator==(const MenuItem& o) const {
        return text == o.text && id == o.id && checked == o.checked && grayed == o.grayed;
    }
};

void PrintTo(const MenuItem& m, std::ostream* os) {
    *os << "{" << m.text << " " << m.id << (m.checked ? " checked" : "")
        << (m.grayed ? " grayed" : "") << "}";
}

// A window's menus belong to its process: the probe DLL's hook reads the
// system menu on the window's own thread and writes it to a file.
std::vector<MenuItem> SystemMenuTail(HWND window) {
    static HMODULE probe = LoadLibraryA((drive::BinDir() + "\\menu_probe.dll").c_str());
    static unsigned number = GetCurrentProcessId() * 100;
    std::vector<MenuItem> items;
    auto hook =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(probe, "MenuProbeHook")));
    EXPECT_NE(hook, nullptr);
    if (hook == nullptr) return items;
    HHOOK installed =
        SetWindowsHookExA(WH_GETMESSAGE, hook, probe, GetWindowThreadProcessId(window, nullptr));
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path =
        std::string(folder) + "menu-probe-" + std::to_string(++number) + ".txt";
    DeleteFileA(path.c_str());
    PostMessageA(window, RegisterWindowMessageA("KitMenuProbe"), number, 0);
    const bool written = drive::WaitUntil(
        [&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, 5000);
    UnhookWindowsHookEx(installed);
    EXPECT_TRUE(written) << "the probe did not answer";
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool tail = false;
    while (std::getline(in, line)) {
        unsigned id = 0, state = 0, type = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%u\t%u\t%u\t%n", &id, &state, &type, &used) != 3) continue;
        if (id == IDM_FAST_SERIAL) tail = true;
        if (!tail) continue;
        const bool separator = (type & MFT_SEPARATOR) != 0;
        // A separator is greyed by some systems: only its place counts.
        items.push_back({separator ? "-" : line.substr(static_cast<size_t>(used)),
                         separator ? 0u : id, !separator && (state & MFS_CHECKED) != 0,
                         !separator && (state & MFS_GRAYED) != 0});
        // What a system adds after Close is its own.
        if (id == SC_CLOSE) break;
    }
    in.close();
    DeleteFileA(path.c_str());
    return items;
}

// Item 1042, item 1043, a separator, then Close; 1042 enabled and unmarked
// until a KQ417 is opened, then greyed for a chip without the hardware
// stream and marked by SPIBit for one with it; served during a job.
TEST(SystemMenu, ItemsOrderMarksAndGreyByTheChipAndTheJob) {
    auto tail = [](bool fastChecked, bool fastGrayed) {
        return std::vector<MenuItem>{{"MEGA使用快速(&S)", IDM_FAST_SERIAL, fastChecked, fastGrayed},
                                     {"命令帮助(&H)", IDM_COMMAND_HELP, false, false},
                                     {"-", 0, false, false},
                                     {"", SC_CLOSE, false, false}};
    };
    const struct {
        const char* name;
        const char* scenario;
        bool saveSpiBit;
        bool checked, grayed;
    } cases[] = {
        {"no KQ417", "bridge 0 absent", false, false, false},
        {"version 48, SPIBit never saved", "bridge 0 version 0x30\ntarget atmega16", false, true,
         false},
        {"version 48, SPIBit 0", "bridge 0 version 0x30\ntarget atmega16", true, false, false},
        {"version 47", "bridge 0 version 0x2F\ntarget atmega16", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        if (c.saveSpiBit) morvane::SetSetting("SPIBit", 0);
        morvane::TestFolder folder = morvane::MakeTestFolder("sysmenu");
        Instance app;
        ASSERT_TRUE(app.Start(folder, c.scenario, ""));
        ASSERT_TRUE(drive::WaitUntil([&] { return !app.Status().empty(); }));
        std::vector<MenuItem> shown = SystemMenuTail(app.Main());
        ASSERT_EQ(shown.size(), 4u) << ::testing::PrintToString(shown);
        shown[3].text.clear(); // Close: the system's own text
        EXPECT_EQ(shown, tail(c.checked, c.grayed));
        EXPECT_EQ(app.Close(), 0u);
    }

    // During a job the item stays served: a switch takes the mark off.
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("sysmenu-job");
    const std::string path = folder.File("data.bin");
    const std::vector<uint8_t> data = morvane::RandomBytes(200, 17);
    ASSERT_TRUE(morvane::WriteFile(path, std::string(data.begin(), data.end())));
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", "MEGA16 WE \"" + path + "\""));
    ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_DOWNLOAD, "停止"));
    std::vector<MenuItem> shown = SystemMenuTail(app.Main());
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[0].checked && !shown[0].grayed);
    EXPECT_FALSE(shown[1].grayed);
    PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_FAST_SERIAL, 0);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    ASSERT_EQ(drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD), "停止") << "the job has ended";
    shown = SystemMenuTail(app.Main());
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_FALSE(shown[0].checked);
    EXPECT_FALSE(shown[0].grayed);
    std::string finalText;
    ASSERT_TRUE(app.WaitJobEnd(&finalText));
    EXPECT_EQ(finalText, "下载成功,共下载200字节");
    EXPECT_EQ(app.Close(), 0u);
}

} // namespace
