// PortScout's dialog template 129, its icon, the version display, the two
// ways to close it, and a start without the port library.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "scout_run.h"

namespace {

const char kExe[] = "PortScout.exe";

// Reads a resource of PortScout.exe in the language Chinese (PRC).
std::vector<uint8_t> ChineseResource(const char* type, int id) {
    std::string path = drive::BinDir() + "\\" + kExe;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return {};
    std::vector<uint8_t> bytes;
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id),
                                  MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    if (found != nullptr) {
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        bytes.assign(data, data + SizeofResource(module, found));
    }
    FreeLibrary(module);
    return bytes;
}

// A NUL-terminated UTF-16 text of a template, in code page 936.
std::string WideText(const uint8_t*& p) {
    std::wstring text;
    for (; *reinterpret_cast<const WCHAR*>(p) != 0; p += 2)
        text += *reinterpret_cast<const WCHAR*>(p);
    p += 2;
    char narrow[256] = "";
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}

void SkipNameOrOrdinal(const uint8_t*& p) {
    if (*reinterpret_cast<const WORD*>(p) == 0xFFFF)
        p += 4;
    else
        WideText(p);
}

// For buttons and statics the low four bits of the style are the kind.
const drive::TemplateControl kControls[] = {
    {1000, "Button", 138, 34, 86, 13, "串口句柄查找", BS_PUSHBUTTON | WS_TABSTOP},
    {1001, "ListBox", 16, 22, 110, 109, nullptr,
     WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
    {1002, "Button", 137, 51, 86, 13, "串口名称查找", BS_PUSHBUTTON | WS_TABSTOP},
    {1003, "Button", 139, 92, 86, 13, "开始监视 KQ417串口", BS_PUSHBUTTON | WS_TABSTOP},
    {1004, "Button", 139, 111, 86, 13, "停止监视 KQ417串口", BS_PUSHBUTTON | WS_TABSTOP},
    {1005, "Button", 17, 133, 108, 13, "clear", BS_PUSHBUTTON | WS_TABSTOP},
    {1008, "Static", 82, 11, 10, 8, nullptr, SS_LEFT},
    {1007, "Static", 17, 11, 60, 8, "KQ417PT.DLL Ver:", SS_LEFT},
    {-1, "Button", 132, 81, 97, 51, "插拔监视", BS_GROUPBOX},
    {-1, "Button", 132, 22, 97, 48, "查找KQ417串口", BS_GROUPBOX},
};

TEST(PortScoutTemplate, HeaderAndControlsAsGiven) {
    std::vector<uint8_t> dialog = ChineseResource(MAKEINTRESOURCEA(5) /* RT_DIALOG */, 129);
    ASSERT_GT(dialog.size(), 26u) << "no dialog 129 in Chinese (PRC)";
    const uint8_t* p = dialog.data();
    ASSERT_EQ(*reinterpret_cast<const WORD*>(p + 2), 0xFFFF) << "an extended template";
    DWORD style = *reinterpret_cast<const DWORD*>(p + 12);
    EXPECT_EQ(style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                        DS_SETFONT | DS_CENTER))
        << std::hex << style;
    WORD count = *reinterpret_cast<const WORD*>(p + 16);
    EXPECT_EQ(*reinterpret_cast<const short*>(p + 22), 241);
    EXPECT_EQ(*reinterpret_cast<const short*>(p + 24), 160);
    p += 26;
    SkipNameOrOrdinal(p); // menu
    SkipNameOrOrdinal(p); // class
    EXPECT_EQ(WideText(p), "PortSentinel");
    EXPECT_EQ(*reinterpret_cast<const WORD*>(p), 10) << "points";
    p += 6;
    EXPECT_EQ(WideText(p), "System");

    ASSERT_EQ(count, std::size(kControls));
    for (const drive::TemplateControl& row : kControls) {
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        p = dialog.data() + ((p - dialog.data() + 3) & ~3); // items start on DWORD boundaries
        DWORD itemStyle = *reinterpret_cast<const DWORD*>(p + 8);
        const short* box = reinterpret_cast<const short*>(p + 12);
        EXPECT_EQ(box[0], row.x);
        EXPECT_EQ(box[1], row.y);
        EXPECT_EQ(box[2], row.w);
        EXPECT_EQ(box[3], row.h);
        EXPECT_EQ(*reinterpret_cast<const int*>(p + 20), row.id);
        p += 24;
        SkipNameOrOrdinal(p); // class: checked on the live window
        std::string text = WideText(p);
        if (row.text != nullptr) {
            EXPECT_EQ(text, row.text);
        }
        p += 2 + *reinterpret_cast<const WORD*>(p); // creation data
        EXPECT_EQ(itemStyle & (WS_CHILD | WS_VISIBLE | WS_DISABLED), WS_CHILD | WS_VISIBLE);
        DWORD wanted = row.style;
        if (std::strcmp(row.className, "ListBox") == 0) {
            EXPECT_EQ(itemStyle & LBS_SORT, 0u) << "sorted";
        } else {
            EXPECT_EQ(itemStyle & 0x0F, row.style & 0x0F) << "kind";
            wanted &= ~0x0Fu;
        }
        EXPECT_EQ(itemStyle & wanted, wanted) << std::hex << itemStyle;
    }
}

TEST(PortScoutTemplate, IconGroup108Has32And16PixelsIn16Colours) {
    std::vector<uint8_t> group = ChineseResource(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, 108);
    ASSERT_GE(group.size(), 6u) << "no icon group 108 in Chinese (PRC)";
    WORD count = *reinterpret_cast<const WORD*>(&group[4]);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<std::pair<int, int>> sizes;
    for (WORD i = 0; i < count; ++i) {
        const uint8_t* entry = &group[6 + 14 * i];
        sizes.emplace_back(entry[0], entry[1]);
        EXPECT_EQ(entry[2], 16) << "colours of entry " << i;
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 4) << "bits of entry " << i;
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {16, 16}}));
}

TEST(PortScoutDialog, ControlsInTemplateOrderCentredWithoutIcon) {
    scout::Run run;
    ASSERT_TRUE(run.Start("ports="));
    HWND dialog = run.Dialog();
    EXPECT_EQ(drive::Text(dialog), "PortSentinel");
    DWORD style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), 0);

    RECT frame;
    GetWindowRect(dialog, &frame);
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 2.0);
    EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 2.0);

    drive::ExpectTemplateControls(dialog, 241, 160, kControls, std::size(kControls), false);
    EXPECT_TRUE(run.Items().empty());
}

struct VersionCase {
    const char* scenario;
    const char* shown;
};

TEST(PortScoutDialog, VersionAsSignedDecimal) {
    for (const VersionCase& c : {VersionCase{"version=256", "256"}, VersionCase{"version=-5", "-5"},
                                 VersionCase{"version=0x80000000", "-2147483648"}}) {
        SCOPED_TRACE(c.scenario);
        scout::Run run;
        ASSERT_TRUE(run.Start(c.scenario));
        EXPECT_EQ(drive::ItemText(run.Dialog(), scout::kVersion), c.shown);
        EXPECT_EQ(drive::ItemText(run.Dialog(), scout::kVersionLabel), "KQ417PT.DLL Ver:");
    }
}

TEST(PortScoutDialog, EscapeAndCloseBoxEndTheProgram) {
    struct Way {
        const char* name;
        UINT message;
        WPARAM wParam;
    } ways[] = {{"Esc", WM_KEYDOWN, VK_ESCAPE}, {"close box", WM_SYSCOMMAND, SC_CLOSE}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        scout::Run run;
        ASSERT_TRUE(run.Start("ports="));
        PostMessageA(run.Dialog(), way.message, way.wParam, 0);
        DWORD code = run.Program().WaitExit();
        EXPECT_EQ(code, scout::kExitClosed) << std::hex << code;
    }
}

TEST(PortScoutDialog, WithoutThePortLibraryTheSystemRefusesToStartIt) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder =
        std::string(temp) + "portscout-alone-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string exe = folder + "\\" + kExe;
    ASSERT_TRUE(CopyFileA((drive::BinDir() + "\\" + kExe).c_str(), exe.c_str(), FALSE));
    {
        drive::Process alone;
        ASSERT_TRUE(alone.Start(exe, "", {}, folder));
        EXPECT_EQ(alone.WaitExit(), 0xC0000135u) << "STATUS_DLL_NOT_FOUND";
        EXPECT_TRUE(drive::TopWindows(alone.Pid(), nullptr).empty());
    }
    DeleteFileA(exe.c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
