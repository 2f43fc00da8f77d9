// PortSentinel's Form1: its controls in twips, its version resource, the
// version in the label, closing it, and a start without the port library.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

#include "sentinel_run.h"

namespace {

const char kExe[] = "PortSentinel.exe";

int DisplayDpi(int axis) {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, axis);
    ReleaseDC(nullptr, screen);
    return dpi;
}

struct ControlRow {
    const char* className;
    DWORD kind;                   // BS_PUSHBUTTON or BS_GROUPBOX for a button
    const char* caption;          // nullptr for the list box and the label
    const char* frame;            // caption of the frame that holds it, or nullptr
    int left, top, width, height; // twips
    bool visible;
};

const ControlRow kControls[] = {
    {"ListBox", 0, nullptr, nullptr, 90, 435, 3000, 3840, true}, // showinfo
    {"Static", 0, nullptr, nullptr, 180, 180, 1620, 180, true},  // KQ417PTver
    {"Button", BS_GROUPBOX, "查找KQ417串口", nullptr, 3240, 435, 2130, 1290, true},
    {"Button", BS_PUSHBUTTON, "串口句柄查找", "查找KQ417串口", 180, 315, 1800, 360, true},
    {"Button", BS_PUSHBUTTON, "串口名称查找", "查找KQ417串口", 180, 765, 1800, 360, true},
    {"Button", BS_GROUPBOX, "插拔监视", nullptr, 3240, 2175, 2130, 1290, true},
    {"Button", BS_PUSHBUTTON, "开始监视 KQ417串口", "插拔监视", 180, 300, 1800, 360, true},
    {"Button", BS_PUSHBUTTON, "停止监视 KQ417串口", "插拔监视", 165, 750, 1800, 360, true},
    {"Button", BS_PUSHBUTTON, "清除显示", nullptr, 3225, 3960, 2175, 345, true},
    {"Button", BS_PUSHBUTTON, "devnotify", nullptr, 3585, 3615, 1410, 240, false},
};

TEST(PortSentinelForm, ControlsPlacedInTwipsInTheirFrames) {
    sentinel::Run run;
    ASSERT_TRUE(run.Start("ports="));
    HWND form = run.Form();
    EXPECT_EQ(drive::Text(form), "PortSentinel");
    int dpiX = DisplayDpi(LOGPIXELSX), dpiY = DisplayDpi(LOGPIXELSY);
    auto px = [](int twips, int dpi) { return MulDiv(twips, dpi, 1440); };
    RECT client;
    GetClientRect(form, &client);
    EXPECT_NEAR(client.right, px(5475, dpiX), 1);
    EXPECT_NEAR(client.bottom, px(4485, dpiY), 1);

    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(testing::Message() << row.className << " " << (row.caption ? row.caption : "")
                                        << " at " << row.left << "," << row.top);
        HWND control = sentinel::FindInside(form, row.className, row.caption);
        ASSERT_NE(control, nullptr);
        HWND parent = row.frame ? sentinel::FindInside(form, "Button", row.frame) : form;
        EXPECT_EQ(GetParent(control), parent);
        RECT r;
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_NEAR(r.left, px(row.left, dpiX), 1);
        EXPECT_NEAR(r.top, px(row.top, dpiY), 1);
        EXPECT_NEAR(r.right - r.left, px(row.width, dpiX), 1);
        EXPECT_NEAR(r.bottom - r.top, px(row.height, dpiY), 1);
        EXPECT_EQ(IsWindowVisible(control) != FALSE, row.visible);
        DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
        if (std::string(row.className) == "Button") {
            EXPECT_EQ(style & BS_TYPEMASK, row.kind);
        }
        if (std::string(row.className) == "ListBox") {
            EXPECT_EQ(style & LBS_SORT, 0u) << "sorted";
        }
    }
    EXPECT_EQ(run.Items(), sentinel::Lines{sentinel::kFirstItem});
}

// Form1's controls in the runtime's font, 宋体 at 9 points: each lies inside
// its parent and shows its whole caption, at every dpi and for every version.
// The label's 1620 twips hold "KQ417PT.DLL Ver:" and two digits at 96 dpi
// (at 120 dpi the font is 15 pixels with half-width letters of 8, a third
// wider while the twips grow by a quarter: not even one); a longer caption
// widens the label.
TEST(PortSentinelForm, NothingIsCut) {
    for (const char* scenario : {"ports=3;kq417=3", "ports=3;kq417=3;version=0x0102",
                                 "ports=3;kq417=3;version=-5"}) {
        SCOPED_TRACE(scenario);
        sentinel::Run run;
        ASSERT_TRUE(run.Start(scenario));
        EXPECT_EQ(drive::ExpectNothingCut(run.Form(), {"宋体", 9, GB2312_CHARSET}, {}),
                  std::vector<std::string>{});
    }
}

std::string VersionString(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT size = 0;
    std::string path = std::string("\\StringFileInfo\\080404B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &size))
        return "<none>";
    return value;
}

TEST(PortSentinelForm, VersionResource) {
    std::string exe = drive::BinDir() + "\\" + kExe;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(VersionString(info, "FileVersion"), "1.00");
    EXPECT_EQ(VersionString(info, "ProductVersion"), "1.00");
    EXPECT_EQ(VersionString(info, "InternalName"), "PortSentinel");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), "PortSentinel.exe");
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 0x04B0);
}

TEST(PortSentinelForm, VersionInUpperCaseHexadecimal) {
    struct Case {
        const char* scenario;
        const char* caption;
    } cases[] = {{"version=256", "KQ417PT.DLL Ver:100"},
                 {"version=0xABCDEF", "KQ417PT.DLL Ver:ABCDEF"},
                 {"version=-5", "KQ417PT.DLL Ver:FFFFFFFB"},
                 {"version=0", "KQ417PT.DLL Ver:0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        sentinel::Run run;
        ASSERT_TRUE(run.Start(c.scenario));
        EXPECT_EQ(drive::Text(sentinel::FindInside(run.Form(), "Static", nullptr)), c.caption);
    }
}

TEST(PortSentinelForm, CloseBoxEndsTheProgram) {
    sentinel::Run run;
    ASSERT_TRUE(run.Start("ports="));
    PostMessageA(run.Form(), WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = run.Program().WaitExit();
    EXPECT_EQ(code, 0u);
}

// Waits until the form's window is gone. The close waits in the program's
// queue behind every notice posted before it, and a loaded machine may take
// long to work through them: the wait goes on while the form's thread keeps
// taking messages (a sent message is handled at its next GetMessage, ahead of
// the posted ones), and fails when that thread has stopped for `stallMs` or
// the whole wait passes `limitMs`.
testing::AssertionResult WaitFormGone(HWND form, DWORD stallMs, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(form)) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_BLOCK, stallMs, &result) == 0 &&
            IsWindow(form))
            return testing::AssertionFailure()
                   << "the form's thread took no message for " << stallMs << " ms";
        if (GetTickCount() - start > limitMs)
            return testing::AssertionFailure() << "the form still open after " << limitMs << " ms";
        Sleep(20);
    }
    return testing::AssertionSuccess();
}

// Closing leaves the library's notification in place: notices keep coming
// while the form closes, while the runtime's exit tears the program's static
// objects down, and until the process has ended. Each close ends with exit
// code 0, not with a fault on the library's thread: under a steady stream of
// plug events, and with the library still working through a long batch of
// notices (code 0, which makes no line) when the exit begins.
TEST(PortSentinelForm, CloseUnderAStreamOfEventsEndsWithExitCodeZero) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        sentinel::Run run;
        ASSERT_TRUE(run.Start("ports=3,5;kq417=3"));
        run.Click(sentinel::kStart);
        ASSERT_TRUE(run.WaitLines({sentinel::kFirstItem, sentinel::kStarted}));
        std::atomic<bool> ended{false};
        std::thread ports([&] {
            while (!ended) {
                run.Ports().AppendCodes({3, 5, -5, -3});
                Sleep(5);
            }
        });
        // The stream is live: its lines arrive before the close.
        EXPECT_TRUE(drive::WaitUntil([&] { return run.Items().size() > 6; }, 5000));
        if (round % 2 == 1) {
            run.Ports().AppendCodes(std::vector<int32_t>(200000, 0));
            Sleep(100); // the library's next look starts on the batch
        }
        HWND form = run.Form();
        drive::PostClose(form);
        EXPECT_TRUE(WaitFormGone(form, 20000, 180000));
        // From here on only the runtime's exit is left, with the library's
        // thread still calling in.
        DWORD code = run.Program().WaitExit(30000);
        ended = true;
        ports.join();
        EXPECT_EQ(code, 0u) << std::hex << code;
    }
}

HWND Focus(HWND form) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info);
    return info.hwndFocus;
}

void PostKey(HWND window, WPARAM key) {
    PostMessageA(window, WM_KEYDOWN, key, 1);
    PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

// The tab order is the order of the form's design, into the frames and out
// again; the hidden `notify` takes no focus. The first control has the focus
// when the form opens, and Enter presses the button that has it.
TEST(PortSentinelForm, KeyboardTabOrderInitialFocusAndEnter) {
    sentinel::Run run;
    ASSERT_TRUE(run.Start("ports=3;kq417=3"));
    HWND form = run.Form();
    const HWND order[] = {run.List(),
                          run.Button(sentinel::kByHandle),
                          run.Button(sentinel::kByName),
                          run.Button(sentinel::kStart),
                          run.Button(sentinel::kStop),
                          run.Button(sentinel::kClear)};
    for (HWND control : order)
        ASSERT_NE(control, nullptr);
    EXPECT_TRUE(drive::WaitUntil([&] { return Focus(form) == order[0]; }, 3000))
        << "focus on " << drive::Text(Focus(form));
    for (size_t step = 1; step <= std::size(order); ++step) {
        HWND want = order[step % std::size(order)];
        PostKey(Focus(form), VK_TAB);
        EXPECT_TRUE(drive::WaitUntil([&] { return Focus(form) == want; }, 3000))
            << "Tab " << step << ": focus on \"" << drive::Text(Focus(form)) << "\", not \""
            << drive::Text(want) << "\"";
    }

    // Enter on the list box presses nothing; on a button it presses that button.
    // The keys are posted in order: the list after the button's Enter holds its
    // lines alone only if the list box's Enter added none.
    PostKey(Focus(form), VK_RETURN);
    PostKey(Focus(form), VK_TAB);
    PostKey(order[1], VK_TAB);
    ASSERT_TRUE(drive::WaitUntil([&] { return Focus(form) == order[2]; }, 3000));
    PostKey(order[2], VK_RETURN);
    EXPECT_TRUE(run.WaitLines({sentinel::kFirstItem, sentinel::kNameHeader, "COM3"}));
    EXPECT_EQ(Focus(form), order[2]);
}

// The library is bound at the first call, the version query while Form1
// loads: its absence is a run-time error that names the file, and the
// program ends when the error has been seen.
TEST(PortSentinelForm, WithoutThePortLibraryARunTimeErrorNamesItAndEndsTheProgram) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder =
        std::string(temp) + "portsentinel-alone-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string exe = folder + "\\" + kExe;
    ASSERT_TRUE(CopyFileA((drive::BinDir() + "\\" + kExe).c_str(), exe.c_str(), FALSE));
    {
        drive::Process alone;
        ASSERT_TRUE(alone.Start(exe, "", {}, folder));
        HWND box = drive::WaitMainDialog(alone.Pid());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(drive::Text(box), "PortSentinel");
        EXPECT_NE(drive::MessageBoxText(box).find("KQ417PT.DLL"), std::string::npos)
            << drive::MessageBoxText(box);
        for (HWND form : drive::TopWindows(alone.Pid(), sentinel::kFormClass))
            EXPECT_FALSE(IsWindowVisible(form)) << "the form was shown";
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        DWORD code = alone.WaitExit();
        EXPECT_EQ(code, 1u) << "the run-time error's number, file not found";
    }
    DeleteFileA(exe.c_str());
    RemoveDirectoryA(folder.c_str());
}

// Each function of the library is bound at its first call. A library that
// lacks KQ417PtSetDevNotify still gives the form with its version and answers
// both lookups; only the button that calls the missing function meets it: a
// run-time error that names it, after which the program ends with the
// error's number (2).
TEST(PortSentinelForm, ALibraryWithoutTheNotifyFunctionFailsOnlyAtTheButtonThatCallsIt) {
    sentinel::Run run;
    ASSERT_TRUE(
        run.Start("version=256;ports=3,5;kq417=3", drive::BinDir() + "\\without-notify\\" + kExe));
    EXPECT_EQ(drive::Text(sentinel::FindInside(run.Form(), "Static", nullptr)),
              "KQ417PT.DLL Ver:100");
    run.Click(sentinel::kByName);
    ASSERT_TRUE(run.WaitLines({sentinel::kFirstItem, sentinel::kNameHeader, "COM3"}));
    run.Click(sentinel::kByHandle);
    ASSERT_TRUE(run.WaitLines(
        {sentinel::kFirstItem, sentinel::kNameHeader, "COM3", sentinel::kHandleHeader, "COM3"}));
    EXPECT_TRUE(drive::TopWindows(run.Program().Pid()).empty()) << "a box before the button";

    run.Click(sentinel::kStart);
    HWND box = drive::WaitMainDialog(run.Program().Pid());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(drive::Text(box), "PortSentinel");
    EXPECT_NE(drive::MessageBoxText(box).find("KQ417PtSetDevNotify"), std::string::npos)
        << drive::MessageBoxText(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.Program().WaitExit(), 2u);
}

} // namespace
