// MORVANE at the display's dpi (the prefix's LogPixels: 96, or 120 and 144
// in the runs of tools/test.d/31-dpi). The main window's template grows with
// its font; the size that a restored window gets is scaled by hand, so it
// must grow as much, or the window cuts its own controls. Message boxes show
// their texts whole in the system's message font.
#include <gtest/gtest.h>

#include "resource.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

struct Sizes {
    int dpi;
    SIZE firstStart; // template 101 in 宋体 12 pt
    SIZE restored;   // 474 x 244 at 96 dpi, scaled
    // Whether the status line's label, 35 dialog units for 程序提示:, is cut.
    bool labelCut;
};
// Measured in the test prefix (docs/fonts.md).
const Sizes kSizes[] = {
    {96, {474, 237}, {474, 244}, true},
    {120, {591, 295}, {593, 305}, true},
    {144, {708, 352}, {711, 366}, true},
};

const Sizes* SizesAt(int dpi) {
    for (const Sizes& sizes : kSizes)
        if (sizes.dpi == dpi) return &sizes;
    return nullptr;
}

SIZE SizeOf(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

const drive::FontSpec kMainFont = {"宋体", 12};

TEST(Dpi, MainWindowGrowsWithTheDpiAlsoWhenItsPlaceIsRestored) {
    const int dpi = ScreenDpi();
    const Sizes* sizes = SizesAt(dpi);
    ASSERT_NE(sizes, nullptr) << "no measured sizes for " << dpi << " dpi";
    const std::vector<drive::KnownCut> cuts = {{"Static", "程序提示:"}};
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("dpi-main");
    {
        SCOPED_TRACE("first start");
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        SIZE size = SizeOf(app.Main());
        EXPECT_EQ(size.cx, sizes->firstStart.cx);
        EXPECT_EQ(size.cy, sizes->firstStart.cy);
        EXPECT_EQ(drive::ExpectNothingCut(app.Main(), kMainFont, cuts).size(), sizes->labelCut);
        EXPECT_EQ(app.Close(), 0u);
    }
    SCOPED_TRACE("restored at 100,50");
    morvane::SetSetting("x_pos", 100);
    morvane::SetSetting("y_pos", 50);
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
    RECT r;
    GetWindowRect(app.Main(), &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, sizes->restored.cx);
    EXPECT_EQ(r.bottom - r.top, sizes->restored.cy);
    EXPECT_GE(r.right - r.left, sizes->firstStart.cx) << "narrower than its template";
    EXPECT_GE(r.bottom - r.top, sizes->firstStart.cy) << "lower than its template";
    EXPECT_EQ(drive::ExpectNothingCut(app.Main(), kMainFont, cuts).size(), sizes->labelCut);
    EXPECT_EQ(app.Close(), 0u);
}

// A message box's texts in the message font of the system's metrics (as the
// box takes it): the text, over several lines, fits its static control, and
// the button's caption its button; every control lies inside the box.
void ExpectBoxWhole(HWND box) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT area;
    GetClientRect(box, &area);
    int controls = 0;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        ++controls;
        char className[32];
        GetClassNameA(child, className, sizeof(className));
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= area.right && r.bottom <= area.bottom)
            << className << " at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom
            << " outside the box's " << area.right << " x " << area.bottom;
        wchar_t text[2048];
        int n =
            static_cast<int>(SendMessageW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text)));
        if (n <= 0) continue;
        const int width = r.right - r.left, height = r.bottom - r.top;
        RECT need = {0, 0, width, 0};
        if (strcmp(className, "Static") == 0) {
            DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
            EXPECT_LE(need.bottom, height) << "the box's text needs " << need.right << " x "
                                           << need.bottom << " px of " << width << " x " << height;
            EXPECT_LE(need.right, width) << "a line of the box's text is wider than its control";
        } else if (strcmp(className, "Button") == 0) {
            DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_SINGLELINE);
            EXPECT_LE(need.right, width - 8) << "the button's caption needs " << need.right;
            EXPECT_LE(need.bottom, height - 4) << "the button's caption needs " << need.bottom;
        }
    }
    EXPECT_GE(controls, 2) << "a text and a button";
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
}

TEST(Dpi, MessageBoxesShowTheirTextsWhole) {
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("dpi-boxes");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
    {
        SCOPED_TRACE("the command-line help, many lines");
        PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_COMMAND_HELP, 0);
        HWND box = drive::WaitOwnedDialog(app.Pid(), app.Main());
        ASSERT_NE(box, nullptr);
        ExpectBoxWhole(box);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }));
    }
    {
        SCOPED_TRACE("a read of the configuration, one line over the dialog");
        drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
        HWND dialog = drive::WaitOwnedDialog(app.Pid(), app.Main());
        ASSERT_NE(dialog, nullptr);
        drive::PostCommand(dialog, IDC_CONFIG_READ);
        HWND box = drive::WaitOwnedDialog(app.Pid(), dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(drive::MessageBoxText(box), "MEGA16读配置成功!");
        ExpectBoxWhole(box);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(box); }));
        drive::PostClose(dialog);
        ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
    }
    EXPECT_EQ(app.Close(), 0u);
}

} // namespace
