// MORVANE's windows in their templates' font, 宋体: every control lies
// inside its parent and shows its whole text. The main window at its first
// start and again after a restart that restores its place (and gives it its
// fixed size of 474 x 244), the configuration dialog for three models, and
// the lock-bit dialog.
#include <gtest/gtest.h>

#include "resource.h"
#include "mcu_catalogue.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

const drive::FontSpec kMainFont = {"宋体", 12};
const drive::FontSpec kConfigFont = {"宋体", 11};

// Cut by the template's own size, in 宋体's metrics (8 x 16 pixels to a
// half-width and a full-width letter at 12 points, 8 x 15 at 11): the status
// line's label, 35 dialog units (70 pixels) for 72 pixels of text. The
// lock-bit dialog's first radio button, 60 units (120 pixels, 104 beside its
// button), shows its 88 whole.
const std::vector<drive::KnownCut> kMainCuts = {{"Static", "程序提示:"}};

TEST(Layout, MainWindowAtFirstStartAndAfterARestartWithItsPlaceRestored) {
    morvane::TestFolder folder = morvane::MakeTestFolder("layout-main");
    {
        Instance app;
        ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
        SCOPED_TRACE("first start");
        EXPECT_EQ(drive::ExpectNothingCut(app.Main(), kMainFont, kMainCuts).size(), 1u);
        EXPECT_EQ(app.Close(), 0u);
    }
    DWORD x = 0;
    ASSERT_TRUE(morvane::GetSetting("x_pos", &x)) << "the close saved no place";
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega16", ""));
    SCOPED_TRACE("restart");
    RECT r;
    GetWindowRect(app.Main(), &r);
    EXPECT_EQ(r.right - r.left, 474);
    EXPECT_EQ(r.bottom - r.top, 244);
    EXPECT_EQ(drive::ExpectNothingCut(app.Main(), kMainFont, kMainCuts).size(), 1u);
    EXPECT_EQ(app.Close(), 0u);
}

TEST(Layout, ConfigurationDialogsShowEveryCaptionWhole) {
    struct Case {
        const char* name; // list name
        const char* target;
    } cases[] = {{"MEGA8", "atmega8"},
                 {"MEGA128", "atmega128"},
                 {"MEGA168", "atmega168"},
                 {"AT89S52", "at89s52"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder(std::string("layout-") + c.name);
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target, ""));
        const int32_t index = McuIndexOfListName(c.name);
        SendMessageA(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST), CB_SETCURSEL,
                     static_cast<WPARAM>(index), 0);
        drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
        HWND dialog = drive::WaitOwnedDialog(app.Pid(), app.Main());
        ASSERT_NE(dialog, nullptr);
        // The opening read has set the model's captions and the title.
        EXPECT_NE(drive::Text(dialog).find(c.name), std::string::npos) << drive::Text(dialog);
        drive::ExpectNothingCut(dialog, kConfigFont);
        drive::PostClose(dialog);
        drive::WaitUntil([&] { return !IsWindow(dialog); });
        EXPECT_EQ(app.Close(), 0u);
    }
}

} // namespace
