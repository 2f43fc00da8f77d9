// The configure command: the ATmega configuration dialog and the AT89S5x
// lock-bit dialog on simulated chips, through the real MORVANE.
#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <set>
#include <vector>

#include "resource.h"
#include "mcu_catalogue.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

constexpr int kFirstBox = 1016;
constexpr int kLastBox = 1040;

// Opens the configure dialog for the MCU list entry of that name; returns it once its
// opening read is over (it is shown only then).
HWND OpenConfigure(Instance& app, const char* listName) {
    HWND list = GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(McuIndexOfListName(listName)), 0);
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    return drive::WaitOwnedDialog(app.Pid(), app.Main());
}

// The one message box a dialog shows: its text, icon and default button.
struct Box {
    std::string text;
    drive::Icon icon = drive::Icon::Unknown;
    int defaultButton = 0;
};
// Reads the box and answers it. With MORVANE_SHOTS set (a Linux folder) the
// box is saved there as <shot>.png first.
Box TakeMessageBox(Instance& app, HWND owner, int answer = IDOK, const char* shot = nullptr) {
    Box box;
    HWND w = drive::WaitOwnedDialog(app.Pid(), owner);
    if (w == nullptr) return box;
    box.text = drive::MessageBoxText(w);
    box.icon = drive::MessageBoxIcon(w);
    // The default button is drawn as such (Wine's boxes keep IDOK as the
    // dialog's default identifier whatever the flags say).
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
        HWND button = GetDlgItem(w, id);
        if (button != nullptr && (GetWindowLongA(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
            box.defaultButton = id;
    }
    char folder[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("MORVANE_SHOTS", folder, sizeof(folder));
    if (shot != nullptr && n > 0 && n < sizeof(folder))
        drive::SaveScreenshot(std::string(folder) + "/" + shot + ".png", w);
    PostMessageA(w, WM_COMMAND, static_cast<WPARAM>(answer), 0);
    drive::WaitUntil([&] { return !IsWindow(w); });
    return box;
}

// Cancels the dialog, closes MORVANE and reads the simulator's dump, which
// must show a chip on bridge 0.
bool CloseAndDump(Instance& app, HWND dialog, kq417sim::Dump* dump) {
    drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
    EXPECT_TRUE(drive::WaitUntil([&] { return !IsWindow(dialog); })) << "the dialog stays open";
    EXPECT_EQ(app.Close(), 0u);
    return app.ReadDump(dump) && dump->Target(0) != nullptr;
}

void SetBoxes(HWND dialog, const std::set<int>& ids, UINT state) {
    for (int id : ids)
        SendDlgItemMessageA(dialog, id, BM_SETCHECK, state, 0);
}

std::set<int> CheckedBoxes(HWND dialog) {
    std::set<int> checked;
    for (int id = kFirstBox; id <= kLastBox; ++id)
        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.insert(id);
    return checked;
}

// The question before a write that may cut the chip off, line by line.
constexpr const char* kAskHead = "写配置将编程以下熔丝位:\n";
constexpr const char* kAskReset = "RSTDISBL: 复位引脚失效,此后只能用高压编程器编程\n";
constexpr const char* kAskWire = "DWEN: 复位引脚用于debugWIRE,此后只能用高压编程器编程\n";
constexpr const char* kAskClock = "CKSEL3..0: 外部时钟,此后须从XTAL1输入时钟才能工作和编程\n";
constexpr const char* kAskSlow =
    "CKSEL3..0: 时钟不高于500kHz(CKDIV8计入),对KQ417的编程时钟太慢,此后不能再编程\n";
constexpr const char* kAskPart =
    "CKSEL3..0: 外部RC振荡器、32.768kHz晶振或保留值,板上缺此元件时芯片不起振,不能再编程\n";
constexpr const char* kAskSlowCrystal =
    "CKSEL3..0: 晶振或谐振器频率范围的下限不高于500kHz(CKDIV8计入),对KQ417的编程时钟可能太慢,"
    "此后可能不能再编程\n";
constexpr const char* kAskTail = "\n确定写配置吗?";

struct MegaCase {
    const char* name;
    const char* mcu;                     // list name
    const char* target;                  // scenario model, with its fuses
    std::map<int, const char*> captions; // boxes whose caption the model sets
    std::set<int> disabled;
    std::set<int> checkedAfterRead;
    // After clear all, the write's failure (the chip's lock bits stay
    // programmed); nullptr: it succeeds.
    const char* clearedWrite = nullptr;
};

// Template captions that MEGA8 keeps; the others are checked per case.
const MegaCase kMegaCases[] = {
    {"Mega8",
     "MEGA8",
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
     "MEGA168",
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
     {1018, 1019, 1024, 1030, 1031, 1034, 1035, 1036, 1038, 1039},
     "MEGA168写配置校验错误!\n芯片未接受: BootLock02 BootLock01\n加密位只能由擦除芯片恢复"},
    {"Mega128",
     "MEGA128",
     "atmega128\nfuses low 0xE1 high 0x99 ext 0xFD lock 0xFF",
     {{1022, "OCDEN"}, {1023, "JTAGEN"}, {1040, "WDTON"}, {1039, "M103C"}, {1030, "2"}},
     {1030},
     {1023, 1024, 1027, 1028, 1034, 1035, 1036, 1037, 1039}},
    {"Mega64",
     "MEGA64",
     "atmega64\nfuses low 0xE1 high 0x99 ext 0xFF lock 0xFF",
     {{1022, "OCDEN"}, {1023, "JTAGEN"}, {1040, "WDTON"}, {1039, "M103C"}, {1030, "2"}},
     {1030},
     {1023, 1024, 1027, 1028, 1034, 1035, 1036, 1037}},
    {"Mega48",
     "MEGA48",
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
    morvane::TestFolder folder = morvane::MakeTestFolder(std::string("cfg-") + c.name);
    Instance app;
    ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target, ""));
    HWND dialog = OpenConfigure(app, c.mcu);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(app.Status(), "完成对MCU型号的识别");
    const std::string model = c.mcu;
    EXPECT_EQ(drive::Text(dialog), model + " 加密设置及配置");
    for (const auto& [id, caption] : c.captions)
        EXPECT_EQ(drive::ItemText(dialog, id), caption) << id;
    for (int id = kFirstBox; id <= kLastBox; ++id)
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, id)) == FALSE, c.disabled.count(id) == 1)
            << id;
    EXPECT_EQ(CheckedBoxes(dialog), c.checkedAfterRead);

    // Esc leaves the dialog open.
    drive::PostCommand(dialog, IDCANCEL);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_TRUE(IsWindowVisible(dialog));

    // Clear all, then write: every byte unprogrammed, SPIEN kept by the chip;
    // the boxes then show what the chip holds.
    drive::PostCommand(dialog, IDC_CONFIG_CLEAR_ALL);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    Box done = TakeMessageBox(app, dialog);
    std::set<int> held = {1024};
    if (c.clearedWrite != nullptr) {
        EXPECT_EQ(done.text, c.clearedWrite);
        EXPECT_EQ(done.icon, drive::Icon::Warning);
        for (int id : c.checkedAfterRead)
            if (id >= 1016 && id <= 1021) held.insert(id);
    } else {
        EXPECT_EQ(done.text, model + "写配置成功!");
        EXPECT_EQ(done.icon, drive::Icon::Information);
    }
    EXPECT_EQ(CheckedBoxes(dialog), held);
    // Check all covers SPIEN and the named extended fuse boxes, never a disabled one.
    drive::PostCommand(dialog, IDC_CONFIG_CHECK_ALL);
    drive::WaitUntil([&] { return IsDlgButtonChecked(dialog, 1016) == BST_CHECKED; });
    std::set<int> all = CheckedBoxes(dialog);
    for (int id = kFirstBox; id <= kLastBox; ++id)
        EXPECT_EQ(all.count(id) == 1, c.disabled.count(id) == 0) << id;
    kq417sim::Dump dump;
    ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
    const kq417sim::DumpTarget* chip = dump.Target(0);
    EXPECT_EQ(chip->memories.lowFuse, 0xFF);
    EXPECT_EQ(chip->memories.highFuse, 0xDF) << "all high bits unprogrammed but SPIEN";
    // Lock bits go back to unprogrammed only by a chip erase.
}

INSTANTIATE_TEST_SUITE_P(Models, MegaConfigDialog, testing::ValuesIn(kMegaCases),
                         [](const testing::TestParamInfo<MegaCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MegaConfigDialog, EveryBoxCheckedOnMega8ProgramsEveryBitButSpien) {
    morvane::TestFolder folder = morvane::MakeTestFolder("cfg-all");
    Instance app;
    // In automatic mode the dialog of the detected ATmega opens.
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega8\nfuses low 0xE1 high 0xD9", ""));
    HWND dialog = OpenConfigure(app, "MEGA AUTO");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(drive::Text(dialog), "MEGA8 加密设置及配置");
    EXPECT_EQ(drive::ComboSelection(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST)), 0);
    drive::PostCommand(dialog, IDC_CONFIG_CHECK_ALL);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    Box question = TakeMessageBox(app, dialog, IDYES, "question-mega8-all");
    EXPECT_EQ(question.text, std::string(kAskHead) + kAskReset + kAskClock + kAskTail);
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

// Write-reads of a MEGA8 or MEGA16 session: identification 4, the opening read 3.
constexpr uint64_t kOpenedWriteReads = 4 + 3;

// Boxes changed, then written: the chip takes all of it, or the read-back
// names what it did not take and the boxes show what it holds. Either way
// the write is followed by exactly one read of the bytes.
TEST(MegaConfigDialog, EveryWriteIsReadBack) {
    struct {
        const char* name;
        const char* mcu; // list name
        const char* chip;
        std::set<int> check, uncheck; // boxes changed before the write
        const char* failure;          // nullptr: it succeeds
        std::set<int> changedAfter;   // boxes that differ from the read after the write
        uint8_t lock, high, low;      // the chip afterwards
    } cases[] = {
        {"plain", "MEGA8", "atmega8", {1026}, {1034}, nullptr, {1026, 1034}, 0xFF, 0xD1, 0xF1},
        {"fuses asked of a chip in lock mode 3",
         "MEGA8",
         "atmega8\nfuses lock 0xFC",
         {1029},
         {1034},
         "MEGA8写配置校验错误!\n芯片未接受: BOOTRST SUT0\n芯片已加密(Lock1),熔丝位不能改写",
         {},
         0xFC,
         0xD9,
         0xE1},
        // Lock1 alone stops the fuses; Lock2 alone does not.
        {"fuses asked of a chip with Lock1 alone",
         "MEGA8",
         "atmega8\nfuses lock 0xFE",
         {1029},
         {1034},
         "MEGA8写配置校验错误!\n芯片未接受: BOOTRST SUT0\n芯片已加密(Lock1),熔丝位不能改写",
         {},
         0xFE,
         0xD9,
         0xE1},
        {"fuses of a chip with Lock2 alone",
         "MEGA8",
         "atmega8\nfuses lock 0xFD",
         {1029},
         {1034},
         nullptr,
         {1029, 1034},
         0xFD,
         0xD8,
         0xF1},
        {"lock bits asked back to unprogrammed",
         "MEGA16",
         "atmega16\nfuses lock 0xFC",
         {},
         {1020, 1021},
         "MEGA16写配置校验错误!\n芯片未接受: Lock2 Lock1\n加密位只能由擦除芯片恢复",
         {},
         0xFC,
         0x99,
         0xE1},
        {"a stuck fuse bit",
         "MEGA8",
         "atmega8\nstuck high 0x08 0x08",
         {1026},
         {1028},
         "MEGA8写配置校验错误!\n芯片未接受: EESAVE",
         {1028},
         0xFF,
         0xDB,
         0xE1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("cfg-verify");
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.chip, ""));
        HWND dialog = OpenConfigure(app, c.mcu);
        ASSERT_NE(dialog, nullptr);
        const std::set<int> read = CheckedBoxes(dialog);
        SetBoxes(dialog, c.check, BST_CHECKED);
        SetBoxes(dialog, c.uncheck, BST_UNCHECKED);
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        const std::string shot = std::string("verify-") + std::to_string(&c - cases);
        Box box = TakeMessageBox(app, dialog, IDOK, shot.c_str());
        if (c.failure != nullptr) {
            EXPECT_EQ(box.text, c.failure);
            EXPECT_EQ(box.icon, drive::Icon::Warning);
        } else {
            EXPECT_EQ(box.text, std::string(c.mcu) + "写配置成功!");
            EXPECT_EQ(box.icon, drive::Icon::Information);
        }
        std::set<int> changed;
        for (int id = kFirstBox; id <= kLastBox; ++id)
            if ((IsDlgButtonChecked(dialog, id) == BST_CHECKED) != (read.count(id) == 1))
                changed.insert(id);
        EXPECT_EQ(changed, c.changedAfter) << "the boxes show the chip";
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
        EXPECT_EQ(drive::OwnedDialog(app.Pid(), dialog), nullptr) << "a second message";
        kq417sim::Dump dump;
        ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
        EXPECT_EQ(dump.Counter("KQ417WriteRead"), kOpenedWriteReads + 3 + 3)
            << "three bytes written, one read of them";
        EXPECT_EQ(dump.Target(0)->memories.lock, c.lock);
        EXPECT_EQ(dump.Target(0)->memories.highFuse, c.high);
        EXPECT_EQ(dump.Target(0)->memories.lowFuse, c.low);
    }
}

// RSTDISBL, DWEN, the external clock or a clock the bridge cannot program
// (too slow, or from a part the board may lack): the write asks first, No the
// default. No sends nothing and keeps the boxes; Yes writes. A write that
// programs none of them asks nothing.
TEST(MegaConfigDialog, AWriteThatCutsTheChipOffAsksFirst) {
    struct {
        const char* name;
        const char* mcu; // list name
        const char* chip;
        std::set<int> check;  // besides the boxes the chip's read checks
        std::string question; // empty: none
        int answer;
        uint8_t high, low; // the chip afterwards
    } cases[] = {
        {"MEGA8 RSTDISBL, No",
         "MEGA8",
         "atmega8",
         {1022},
         std::string(kAskHead) + kAskReset + kAskTail,
         IDNO,
         0xD9,
         0xE1},
        {"MEGA8 RSTDISBL, Yes",
         "MEGA8",
         "atmega8",
         {1022},
         std::string(kAskHead) + kAskReset + kAskTail,
         IDYES,
         0x59,
         0xE1},
        {"MEGA8 external clock, No",
         "MEGA8",
         "atmega8",
         {1038},
         std::string(kAskHead) + kAskClock + kAskTail,
         IDNO,
         0xD9,
         0xE1},
        {"MEGA8 external clock, Yes",
         "MEGA8",
         "atmega8",
         {1038},
         std::string(kAskHead) + kAskClock + kAskTail,
         IDYES,
         0xD9,
         0xE0},
        {"MEGA168 DWEN, No",
         "MEGA168",
         "atmega168",
         {1023},
         std::string(kAskHead) + kAskWire + kAskTail,
         IDNO,
         0xDF,
         0x62},
        {"MEGA168 DWEN, Yes",
         "MEGA168",
         "atmega168",
         {1023},
         std::string(kAskHead) + kAskWire + kAskTail,
         IDYES,
         0x9F,
         0x62},
        {"MEGA168 all three, No",
         "MEGA168",
         "atmega168",
         {1022, 1023, 1035, 1036, 1037, 1038},
         std::string(kAskHead) + kAskReset + kAskWire + kAskClock + kAskTail,
         IDNO,
         0xDF,
         0x62},
        {"MEGA48 128 kHz oscillator with CKDIV8, No",
         "MEGA48",
         "atmega48\nfuses low 0x67",
         {1036},
         std::string(kAskHead) + kAskSlow + kAskTail,
         IDNO,
         0xDF,
         0x67},
        {"MEGA48 32 kHz crystal, Yes",
         "MEGA48",
         "atmega48\nfuses low 0x67",
         {1037},
         std::string(kAskHead) + kAskSlow + kAskPart + kAskTail,
         IDYES,
         0xDF,
         0x65},
        // A crystal range counts by its lower end: 0xE8 from 0.4 MHz asks,
        // 0xEA from 0.9 MHz does not, and with CKDIV8 (0x6A, 112 kHz) asks.
        {"MEGA48 resonator from 0.4 MHz, No",
         "MEGA48",
         "atmega48\nfuses low 0xFF",
         {1034, 1036, 1037, 1038},
         std::string(kAskHead) + kAskSlowCrystal + kAskTail,
         IDNO,
         0xDF,
         0xFF},
        {"MEGA88 resonator from 0.4 MHz, Yes",
         "MEGA88",
         "atmega88\nfuses low 0xFF",
         {1034, 1036, 1037, 1038},
         std::string(kAskHead) + kAskSlowCrystal + kAskTail,
         IDYES,
         0xDF,
         0xE8},
        {"MEGA48 crystal from 0.9 MHz with CKDIV8, No",
         "MEGA48",
         "atmega48\nfuses low 0xFF",
         {1031, 1034, 1036, 1038},
         std::string(kAskHead) + kAskSlowCrystal + kAskTail,
         IDNO,
         0xDF,
         0xFF},
        {"MEGA48 crystal from 0.9 MHz harmless", "MEGA48", "atmega48\nfuses low 0xFF",
         {1034, 1036, 1038}, "", IDOK, 0xDF, 0xEA},
        {"MEGA168 harmless", "MEGA168", "atmega168", {1026}, "", IDOK, 0xD7, 0x62},
        {"MEGA16 OCDEN and JTAGEN are harmless",
         "MEGA16",
         "atmega16",
         {1022, 1023},
         "",
         IDOK,
         0x19,
         0xE1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("cfg-ask");
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.chip, ""));
        HWND dialog = OpenConfigure(app, c.mcu);
        ASSERT_NE(dialog, nullptr);
        SetBoxes(dialog, c.check, BST_CHECKED);
        const std::set<int> before = CheckedBoxes(dialog);
        const std::string model = c.mcu;
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        const std::string shot = std::string("ask-") + std::to_string(&c - cases);
        Box first = TakeMessageBox(app, dialog, c.answer, shot.c_str());
        bool written = c.answer != IDNO;
        if (!c.question.empty()) {
            EXPECT_EQ(first.text, c.question);
            EXPECT_EQ(first.icon, drive::Icon::Question);
            EXPECT_EQ(first.defaultButton, IDNO);
            if (written) first = TakeMessageBox(app, dialog);
        }
        if (written) {
            EXPECT_EQ(first.text, model + "写配置成功!");
        }
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
        EXPECT_EQ(drive::OwnedDialog(app.Pid(), dialog), nullptr) << "a further message";
        EXPECT_EQ(CheckedBoxes(dialog), before);
        kq417sim::Dump dump;
        ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
        const uint64_t bytes =
            model == "MEGA168" || model == "MEGA48" || model == "MEGA88" ? 4 : 3; // extended fuse
        EXPECT_EQ(dump.Counter("KQ417WriteRead"), 4 + bytes + (written ? 2 * bytes : 0))
            << "nothing sent after No";
        EXPECT_EQ(dump.Target(0)->memories.highFuse, c.high);
        EXPECT_EQ(dump.Target(0)->memories.lowFuse, c.low);
    }
}

std::vector<HWND> BoxesOver(const Instance& app, HWND owner) {
    std::vector<HWND> boxes;
    for (HWND w : drive::TopWindows(app.Pid()))
        if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) boxes.push_back(w);
    return boxes;
}

// While the question is up, the dialog's buttons do nothing: a second 写配置
// posted meanwhile neither asks again nor writes a second time.
TEST(MegaConfigDialog, CommandsWhileTheQuestionIsUpDoNothing) {
    morvane::TestFolder folder = morvane::MakeTestFolder("cfg-ask-twice");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget atmega8", ""));
    HWND dialog = OpenConfigure(app, "MEGA8");
    ASSERT_NE(dialog, nullptr);
    SetBoxes(dialog, {1022}, BST_CHECKED);
    const std::set<int> before = CheckedBoxes(dialog);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    HWND question = drive::WaitOwnedDialog(app.Pid(), dialog);
    ASSERT_NE(question, nullptr);
    for (int id : {IDC_CONFIG_WRITE, IDC_CONFIG_CLEAR_ALL, IDC_CONFIG_READ, IDC_CONFIG_CANCEL})
        drive::PostCommand(dialog, id);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_EQ(BoxesOver(app, dialog).size(), 1u) << "a second question";
    EXPECT_EQ(CheckedBoxes(dialog), before);
    Box asked = TakeMessageBox(app, dialog, IDYES);
    EXPECT_EQ(asked.text, std::string(kAskHead) + kAskReset + kAskTail);
    EXPECT_EQ(TakeMessageBox(app, dialog).text, "MEGA8写配置成功!");
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_TRUE(BoxesOver(app, dialog).empty()) << "a further message";
    ASSERT_TRUE(IsWindow(dialog)) << "closed under the question";
    kq417sim::Dump dump;
    ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
    EXPECT_EQ(dump.Counter("KQ417WriteRead"), kOpenedWriteReads + 3 + 3) << "written twice";
    EXPECT_EQ(dump.Target(0)->memories.highFuse, 0x59);
}

TEST(MegaConfigDialog, FailedOpeningReadKeepsTheCaptionAndTheBoxes) {
    morvane::TestFolder folder = morvane::MakeTestFolder("cfg-readfail");
    Instance app;
    // Identification takes four write-reads; the dialog's first read is the fifth.
    ASSERT_TRUE(app.Start(folder, "fail-from KQ417WriteRead 5\nbridge 0\ntarget atmega8", ""));
    SendMessageA(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST), CB_SETCURSEL,
                 static_cast<WPARAM>(McuIndexOfListName("MEGA8")), 0);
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
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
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
        HWND dialog = OpenConfigure(app, "MEGA8");
        ASSERT_NE(dialog, nullptr);
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        Box failed = TakeMessageBox(app, dialog);
        EXPECT_EQ(failed.text, "数据传输失败");
        EXPECT_EQ(failed.icon, c.icon);
        drive::PostCommand(dialog, IDC_CONFIG_CANCEL);
        EXPECT_EQ(app.Close(), 0u);
    }
}

// Write-reads of an AT89S5x session: identification 4, the opening read 1.
constexpr uint64_t kAt89OpenedWriteReads = 4 + 1;

TEST(At89LockDialog, ReadsAndWritesTheLockMode) {
    struct {
        const char* name;
        const char* mcu; // list name
        const char* target;
        int checkedAfterRead;
        int write; // radio button to write
        uint8_t lockAfter;
        uint64_t lockInstructions;
    } cases[] = {
        {"AT89S51 unlocked, mode 0", "AT89S51", "at89s51", 1038, 1038, 0x00, 1},
        {"AT89S52 LB1 LB2, mode 2", "AT89S52", "at89s52\nfuses lock 0x0C", 1040, 1040, 0x0C, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        morvane::ClearSettings();
        morvane::TestFolder folder = morvane::MakeTestFolder("at89");
        Instance app;
        ASSERT_TRUE(app.Start(folder, std::string("bridge 0\ntarget ") + c.target, ""));
        HWND dialog = OpenConfigure(app, c.mcu);
        ASSERT_NE(dialog, nullptr);
        const std::string model = c.mcu;
        EXPECT_EQ(drive::Text(dialog), model + " 加密设置及配置");
        for (int id = 1038; id <= 1041; ++id)
            EXPECT_EQ(IsDlgButtonChecked(dialog, id) == BST_CHECKED, id == c.checkedAfterRead)
                << id;
        drive::PostCommand(dialog, IDCANCEL);
        ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
        EXPECT_TRUE(IsWindowVisible(dialog)) << "Esc closed the dialog";
        SendDlgItemMessageA(dialog, c.write, BM_CLICK, 0, 0);
        drive::PostCommand(dialog, IDC_CONFIG_WRITE);
        Box done = TakeMessageBox(app, dialog);
        EXPECT_EQ(done.text, "写" + model + "配置成功!");
        EXPECT_EQ(done.icon, drive::Icon::Information);
        kq417sim::Dump dump;
        ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
        EXPECT_EQ(dump.Target(0)->memories.lock, c.lockAfter);
        // Two writes (lines low, held in reset) before identification, then one
        // per lock instruction.
        EXPECT_EQ(dump.Counter("KQ417WriteData"), 2 + c.lockInstructions);
        EXPECT_EQ(dump.Counter("KQ417WriteRead"), kAt89OpenedWriteReads + 1) << "one read-back";
    }
}

// While the dialog's own message box is up (the write's result), its buttons
// do nothing: no second write, no read, no close under the box.
TEST(At89LockDialog, CommandsUnderItsMessageBoxDoNothing) {
    morvane::TestFolder folder = morvane::MakeTestFolder("at89-under-box");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget at89s51", ""));
    HWND dialog = OpenConfigure(app, "AT89S51");
    ASSERT_NE(dialog, nullptr);
    SendDlgItemMessageA(dialog, 1039, BM_CLICK, 0, 0);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    HWND box = drive::WaitOwnedDialog(app.Pid(), dialog);
    ASSERT_NE(box, nullptr);
    for (int id : {IDC_CONFIG_WRITE, 1040, IDC_CONFIG_READ, IDC_CONFIG_CANCEL})
        drive::PostCommand(dialog, id);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_EQ(BoxesOver(app, dialog).size(), 1u) << "a second box";
    EXPECT_EQ(TakeMessageBox(app, dialog).text, "写AT89S51配置成功!");
    ASSERT_TRUE(drive::PostedMessagesHandled(GetDlgItem(app.Main(), IDC_MAIN_PROGRESS)));
    EXPECT_TRUE(BoxesOver(app, dialog).empty()) << "a further message";
    ASSERT_TRUE(IsWindow(dialog)) << "closed under the box";
    kq417sim::Dump dump;
    ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
    EXPECT_EQ(dump.Counter("KQ417WriteRead"), kAt89OpenedWriteReads + 1) << "written twice";
}

// Lock bits in force stay until a chip erase: a lower mode is not taken, and
// the buttons show the mode the chip holds.
TEST(At89LockDialog, ALowerLockModeIsNotTaken) {
    morvane::TestFolder folder = morvane::MakeTestFolder("at89-lower");
    Instance app;
    ASSERT_TRUE(app.Start(folder, "bridge 0\ntarget at89s52\nfuses lock 0x1C", ""));
    HWND dialog = OpenConfigure(app, "AT89S52");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1041), BST_CHECKED);
    SendDlgItemMessageA(dialog, 1039, BM_CLICK, 0, 0);
    drive::PostCommand(dialog, IDC_CONFIG_WRITE);
    Box failed = TakeMessageBox(app, dialog, IDOK, "verify-at89");
    EXPECT_EQ(failed.text, "写AT89S52配置校验错误!\n芯片未接受: Lock LB1\n芯片现为: "
                           "Lock LB1,LB2,LB3\n加密位只能由擦除芯片恢复");
    EXPECT_EQ(failed.icon, drive::Icon::Warning);
    for (int id = 1038; id <= 1041; ++id)
        EXPECT_EQ(IsDlgButtonChecked(dialog, id) == BST_CHECKED, id == 1041) << id;
    kq417sim::Dump dump;
    ASSERT_TRUE(CloseAndDump(app, dialog, &dump));
    EXPECT_EQ(dump.Target(0)->memories.lock, 0x1C);
    EXPECT_EQ(dump.Counter("KQ417WriteData"), 2u + 2) << "mode 1: two lock instructions";
    EXPECT_EQ(dump.Counter("KQ417WriteRead"), kAt89OpenedWriteReads + 1);
}

TEST(At89LockDialog, FailedReadLeavesTheButtons) {
    morvane::TestFolder folder = morvane::MakeTestFolder("at89-readfail");
    Instance app;
    // Identification takes four write-reads, the opening read the fifth.
    ASSERT_TRUE(
        app.Start(folder, "read-count 6 -1\nbridge 0\ntarget at89s52\nfuses lock 0x04", ""));
    HWND dialog = OpenConfigure(app, "AT89S52");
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
