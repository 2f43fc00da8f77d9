// The configure command: the ATmega configuration dialog and the AT89S5x
// lock-bit dialog on simulated chips, through the real MORVANE.
#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <set>

#include "../../../app/resource.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

constexpr int kFirstBox = 1016;
constexpr int kLastBox = 1040;

// Opens the configure dialog for the MCU list entry; returns it once its
// opening read is over (it is shown only then).
HWND OpenConfigure(Instance& app, int listIndex) {
    HWND list = GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(listIndex), 0);
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    return drive::WaitOwnedDialog(app.Pid(), app.Main());
}

// The one message box a dialog shows, its text and icon; closes it.
struct Box {
    std::string text;
    drive::Icon icon = drive::Icon::Unknown;
};
Box TakeMessageBox(Instance& app, HWND owner) {
    Box box;
    HWND w = drive::WaitOwnedDialog(app.Pid(), owner);
    if (w == nullptr) return box;
    box.text = drive::MessageBoxText(w);
    box.icon = drive::MessageBoxIcon(w);
    PostMessageA(w, WM_COMMAND, IDOK, 0);
    drive::WaitUntil([&] { return !IsWindow(w); });
    return box;
}

std::set<int> CheckedBoxes(HWND dialog) {
    std::set<int> checked;
    for (int id = kFirstBox; id <= kLastBox; ++id)
        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.insert(id);
    return checked;
}

struct MegaCase {
    const char* name;
    int listIndex;
    const char* target;                  // scenario model, with its fuses
    std::map<int, const char*> captions; // boxes whose caption the model sets
    std::set<int> disabled;
    std::set<int> checkedAfterRead;
};

// Template captions that MEGA8 keeps; the others are checked per case.
const MegaCase kMegaCases[] = {
    {"Mega8",
     1,
     "atmega8\nfuses low 0xE1 high 0xD9 lock 0xFF",
     {{1022, "RSTDISBL"},
      {1023, "WDTON  "},
      {1031, "BODLEVEL "},
      {1030, "2"},
      {1039, "1"},
      {1040, "0"},
      {1016, "BootLock12 "}},
     {1030, 1039, 1040},
     {1024, 1027, 1028, 1034, 1035, 1036, 1037}},
    {"Mega168",
     10,
     "atmega168\nfuses low 0x62 high 0xDF ext 0xF9 lock 0xF3",
     {{1023, "DWEN"},
      {1025, "WDTON"},
      {1027, "BLEVEL2"},
      {1028, "BLEVEL1"},
      {1029, "BLEVEL0"},
      {1031, "CKDIV8"},
      {1032, "CKOUT"},
      {1030, "BTSZ1"},
      {1039, "BTSZ0"},
      {1040, "BTRST"}},
     {},
     {1018, 1019, 1024, 1030, 1031, 1034, 1035, 1036, 1038, 1039}},
    {"Mega128",
     5,
     "atmega128\nfuses low 0xE1 high 0x99 ext 0xFD lock 0xFF",
     {{1022, "OCDEN"}, {1023, "JTAGEN"}, {1040, "WDTON"}, {1039, "M103C"}, {1030, "2"}},
     {1030},
     {1023, 1024, 1027, 1028, 1034, 1035, 1036, 1037, 1039}},
    {"Mega64",
     4,
     "atmega64\nfuses low 0xE1 high 0x99 ext 0xFF lock 0xFF",
     {{1022, "OCDEN"}, {1023, "JTAGEN"}, {1040, "WDTON"}, {1039, "M103C"}, {1030, "2"}},
     {1030},
     {1023, 1024, 1027, 1028, 1034, 1035, 1036, 1037}},
    {"Mega48",
     8,
     "atmega48\nfuses low 0x62 high 0xDF ext 0xFF lock 0xFF",
     {{1023, "DWEN"}, {1025, "WDTON"}, {1031, "CKDIV8"}, {1040, "SPMEN"}, {1039, "1"}, {1030, "2"}},
     {1030, 1039},
     {1024, 1031, 1034, 1035, 1036, 1038}},
};

// Test lists show the case by its name.
void PrintTo(const MegaCase& c, std::ostream* out) {
    *out << c.name;
}

class MegaConfigDialog : public testing::TestWithParam<MegaCase> {};

TEST_P(MegaConfigDialog, ShowsTheModelAndWritesTheComposedBytes) {
    const MegaCase& c = GetParam();
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder(std::string("cfg-") + c.name);
    Instance app;
    ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target, ""));
    HWND dialog = OpenConfigure(app, c.listIndex);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(app.Status(), "完成对MCU型号的识别");
    const std::string model =
        drive::ComboItems(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST))[c.listIndex];
    EXPECT_EQ(drive::Text(dialog), model + " 加密设置及配置");
    for (const auto& [id, caption] : c.captions)
        EXPECT_EQ(drive::ItemText(dialog, id), caption) << id;
    for (int id = kFirstBox; id <= kLastBox; ++id)
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, id)) == FALSE, c.disabled.count(id) == 1)
            << id;
    EXPECT_EQ(CheckedBoxes(dialog), c.checkedAfterRead);

    // Esc leaves the dialog open.
    drive::PostCommand(dialog, IDCANCEL);
    Sleep(200);
    EXPECT_TRUE(IsWindowVisible(dialog));

    // Clear all, then write: every byte unprogrammed, SPIEN kept by the chip.
    drive::PostCommand(dialog, IDC_CONFIG_CLEAR_ALL);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    Box done = TakeMessageBox(app, dialog);
    EXPECT_EQ(done.text, model + "写配置成功!");
    EXPECT_EQ(done.icon, drive::Icon::Information);
    // Check all covers SPIEN and the named extended fuse boxes, never a disabled one.
    drive::PostCommand(dialog, IDC_CONFIG_CHECK_ALL);
    drive::WaitUntil([&] { return IsDlgButtonChecked(dialog, 1016) == BST_CHECKED; });
    std::set<int> all = CheckedBoxes(dialog);
    for (int id = kFirstBox; id <= kLastBox; ++id)
        EXPECT_EQ(all.count(id) == 1, c.disabled.count(id) == 0) << id;
    drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
    EXPECT_EQ(app.Close(), 0u);

    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    const kq417sim::DumpTarget* chip = dump.Target(0);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->memories.lowFuse, 0xFF);
    EXPECT_EQ(chip->memories.highFuse, 0xDF) << "all high bits unprogrammed but SPIEN";
    // Lock bits go back to unprogrammed only by a chip erase.
}

INSTANTIATE_TEST_SUITE_P(Models, MegaConfigDialog, testing::ValuesIn(kMegaCases),
                         [](const testing::TestParamInfo<MegaCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MegaConfigDialog, EveryBoxCheckedOnMega8ProgramsEveryBitButSpien) {
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("cfg-all");
    Instance app;
    // In automatic mode the dialog of the detected ATmega opens.
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega8\nfuses low 0xE1 high 0xD9", ""));
    HWND dialog = OpenConfigure(app, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(drive::Text(dialog), "MEGA8 加密设置及配置");
    EXPECT_EQ(drive::ComboSelection(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST)), 0);
    drive::PostCommand(dialog, IDC_CONFIG_CHECK_ALL);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    EXPECT_EQ(TakeMessageBox(app, dialog).text, "MEGA8写配置成功!");
    drive::PostCommand(dialog, IDC_CONFIG_READ);
    Box read = TakeMessageBox(app, dialog);
    EXPECT_EQ(read.text, "MEGA8读配置成功!");
    EXPECT_EQ(read.icon, drive::Icon::Information);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); }));
    EXPECT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    ASSERT_TRUE(app.ReadDump(&dump));
    const kq417sim::DumpTarget* chip = dump.Target(0);
    ASSERT_NE(chip, nullptr);
    // Written: lock 0xC0, high 0x20 (SPIEN is never written programmed), low 0x00;
    // the chip's SPIEN stays programmed, so it reads high 0x00.
    EXPECT_EQ(chip->memories.lock, 0xC0);
    EXPECT_EQ(chip->memories.highFuse, 0x00);
    EXPECT_EQ(chip->memories.lowFuse, 0x00);
}

TEST(MegaConfigDialog, FailedOpeningReadKeepsTheCaptionAndTheBoxes) {
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("cfg-readfail");
    Instance app;
    // Identification takes four write-reads; the dialog's first read is the fifth.
    ASSERT_TRUE(app.Start(folder, "fail-from KQ417WriteRead 5\nbridge 0\ntarget atmega8", ""));
    SendMessageA(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST), CB_SETCURSEL, 1, 0);
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    // The message comes before the dialog is shown.
    HWND box = nullptr;
    ASSERT_TRUE(drive::WaitUntil([&] {
        for (HWND w : drive::TopWindows(app.Pid()))
            if (IsWindowVisible(w) && drive::MessageBoxText(w) == "数据传输失败") box = w;
        return box != nullptr;
    }));
    HWND dialog = GetWindow(box, GW_OWNER);
    EXPECT_EQ(drive::MessageBoxIcon(box), drive::Icon::Warning);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(drive::WaitUntil([&] { return IsWindowVisible(dialog) != FALSE; }));
    EXPECT_EQ(drive::Text(dialog), "加密设置与配置");
    EXPECT_TRUE(CheckedBoxes(dialog).empty());
    Sleep(200);
    EXPECT_EQ(drive::OwnedDialog(app.Pid(), dialog), nullptr) << "a second message";
    drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
    EXPECT_EQ(app.Close(), 0u);
}

TEST(MegaConfigDialog, FailedWriteNamesItsStepByTheIcon) {
    // Write-reads: 4 identification, 3 reads (lock, high, low), then the writes:
    // high fuse (8th), low fuse (9th) and the lock byte last (10th).
    struct {
        const char* name;
        int writeRead;
        drive::Icon icon;
    } cases[] = {{"high fuse", 8, drive::Icon::Information},
                 {"lock byte", 10, drive::Icon::Warning}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("cfg-writefail");
        Instance app;
        ASSERT_TRUE(app.Start(
            folder, "read-count " + std::to_string(c.writeRead) + " -1\nbridge 0\ntarget atmega8",
            ""));
        HWND dialog = OpenConfigure(app, 1);
        ASSERT_NE(dialog, nullptr);
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        Box failed = TakeMessageBox(app, dialog);
        EXPECT_EQ(failed.text, "数据传输失败");
        EXPECT_EQ(failed.icon, c.icon);
        drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
        EXPECT_EQ(app.Close(), 0u);
    }
}

TEST(At89LockDialog, ReadsAndWritesTheLockMode) {
    struct {
        const char* name;
        int listIndex;
        const char* target;
        int checkedAfterRead;
        int write; // radio button to write
        uint8_t lockAfter;
        uint64_t lockInstructions;
    } cases[] = {
        {"AT89S51 unlocked, mode 0", 11, "at89s51", 1038, 1038, 0x00, 1},
        {"AT89S52 LB1 LB2, mode 2", 12, "at89s52\nfuses lock 0x0C", 1040, 1040, 0x0C, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("at89");
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target, ""));
        HWND dialog = OpenConfigure(app, c.listIndex);
        ASSERT_NE(dialog, nullptr);
        std::string model = c.listIndex == 11 ? "AT89S51" : "AT89S52";
        EXPECT_EQ(drive::Text(dialog), model + " 加密设置及配置");
        for (int id = 1038; id <= 1041; ++id)
            EXPECT_EQ(IsDlgButtonChecked(dialog, id) == BST_CHECKED, id == c.checkedAfterRead)
                << id;
        drive::PostCommand(dialog, IDCANCEL);
        Sleep(200);
        EXPECT_TRUE(IsWindowVisible(dialog)) << "Esc closed the dialog";
        SendDlgItemMessageA(dialog, c.write, BM_CLICK, 0, 0);
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        Box done = TakeMessageBox(app, dialog);
        EXPECT_EQ(done.text, "写" + model + "配置成功!");
        EXPECT_EQ(done.icon, drive::Icon::Information);
        drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
        EXPECT_EQ(app.Close(), 0u);
        kq417sim::Dump dump;
        ASSERT_TRUE(app.ReadDump(&dump));
        ASSERT_NE(dump.Target(0), nullptr);
        EXPECT_EQ(dump.Target(0)->memories.lock, c.lockAfter);
        // Two writes (lines low, held in reset) before identification, then one
        // per lock instruction.
        EXPECT_EQ(dump.Counter("KQ417WriteData"), 2 + c.lockInstructions);
    }
}

TEST(At89LockDialog, FailedReadLeavesTheButtons) {
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("at89-readfail");
    Instance app;
    // Identification takes four write-reads, the opening read the fifth.
    ASSERT_TRUE(
        app.Start(folder, "read-count 6 -1\nbridge 0\ntarget at89s52\nfuses lock 0x04", ""));
    HWND dialog = OpenConfigure(app, 12);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1039), BST_CHECKED);
    SendDlgItemMessageA(dialog, 1041, BM_CLICK, 0, 0);
    drive::PostCommand(dialog, IDC_CONFIG_READ);
    Box failed = TakeMessageBox(app, dialog);
    EXPECT_EQ(failed.text, "数据传输失败");
    EXPECT_EQ(failed.icon, drive::Icon::Information);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1041), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1039), BST_UNCHECKED);
    drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
    EXPECT_EQ(app.Close(), 0u);
}

} // namespace
