// Bad input through the real MORVANE: program files at the edges of what the
// job reads, settings of the wrong type, size or range, and command lines
// from a seeded generator. Each gives its text or its default; none crashes.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resource.h"
#include "app_state.h"
#include "cmdline.h"
#include "engine_state.h"
#include "hex_files.h"
#include "mcu_catalogue.h"
#include "morvane_drive.h"

namespace {

using morvane::Instance;

const char kScenario[] = "bridge 0\ntarget atmega16";

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

void ExpectIdle(HWND main) {
    EXPECT_EQ(drive::ItemText(main, IDC_MAIN_DOWNLOAD), "下载");
    for (int id : {IDC_MAIN_BROWSE, IDC_MAIN_CONFIGURE, IDC_MAIN_RESET, IDC_MAIN_EEPROM})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, id))) << id;
    EXPECT_EQ(SendDlgItemMessageA(main, IDC_MAIN_PROGRESS, PBM_GETPOS, 0, 0), 0) << "bar not empty";
}

// Closes the window, then checks the dump: no protocol violation, and the
// flash holds `image` followed by erased bytes (an empty image: untouched).
void CloseAndExpectFlash(Instance& app, const std::vector<uint8_t>& image) {
    ASSERT_EQ(app.Close(), 0u);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(app.ReadDump(&dump, &error)) << error;
    EXPECT_TRUE(dump.violations.empty()) << dump.violations.front();
    const kq417sim::DumpTarget* target = dump.Target(0);
    ASSERT_NE(target, nullptr);
    const std::vector<uint8_t>& flash = target->memories.flash;
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "image not in flash";
    for (size_t i = image.size(); i < flash.size(); ++i)
        if (flash[i] != 0xFF) {
            ADD_FAILURE() << "flash byte " << i << " written";
            break;
        }
}

// Starts MORVANE on the program file and waits for the job that the command
// line starts; returns its final status text.
std::string RunJob(Instance& app, const morvane::TestFolder& folder, const std::string& path) {
    if (!app.Start(folder, kScenario, "MEGA16 WF \"" + path + "\"")) return "(no window)";
    std::string finalText;
    if (!app.WaitJobEnd(&finalText)) return "(no end; last text " + app.Status() + ")";
    return finalText;
}

TEST(ProgramFile, ARawFileOfExactly1MiBPassesTheSizeTestAndTheChipRefusesIt) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-1mib-raw");
    std::string path = folder.File("big.bin");
    ASSERT_TRUE(morvane::WriteFile(path, std::string(1u << 20, '\x11')));
    Instance app;
    EXPECT_EQ(RunJob(app, folder, path), "下载文件有效长度超出芯片容量");
    ExpectIdle(app.Main());
    CloseAndExpectFlash(app, {});
}

TEST(ProgramFile, AHexTextOfExactly1MiBIsReadWholeAndProgrammed) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-1mib-hex");
    std::string path = folder.File("big.hex");
    std::vector<uint8_t> image = morvane::RandomBytes(3000, 41);
    // Nothing after the end record is read: the text is padded to 1 MiB.
    std::string text = morvane::HexText(image);
    text.resize(1u << 20, ' ');
    ASSERT_TRUE(morvane::WriteFile(path, text));
    Instance app;
    EXPECT_EQ(RunJob(app, folder, path), "下载成功,共下载3000字节");
    ExpectIdle(app.Main());
    CloseAndExpectFlash(app, image);
}

TEST(ProgramFile, AFolderCannotBeOpened) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-folder");
    std::string path = folder.File("prog.bin");
    CreateDirectoryA(path.c_str(), nullptr);
    ASSERT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    Instance app;
    EXPECT_EQ(RunJob(app, folder, path), "打开文件失败");
    ExpectIdle(app.Main());
    CloseAndExpectFlash(app, {});
}

// Another process holds the file without sharing; once it lets go, the same
// window downloads it.
TEST(ProgramFile, AFileHeldWithoutSharingCannotBeOpenedUntilItIsReleased) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-held");
    std::string path = folder.File("prog.bin");
    std::vector<uint8_t> image = morvane::RandomBytes(700, 43);
    ASSERT_TRUE(morvane::WriteFile(path, Bytes(image)));
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Instance app;
    EXPECT_EQ(RunJob(app, folder, path), "打开文件失败");
    ExpectIdle(app.Main());
    CloseHandle(held);
    drive::PostCommand(app.Main(), IDC_MAIN_DOWNLOAD);
    EXPECT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "下载成功,共下载700字节", 60000))
        << app.Status();
    ASSERT_TRUE(app.WaitJobEnd(nullptr));
    ExpectIdle(app.Main());
    CloseAndExpectFlash(app, image);
}

// A folder and a file named in Chinese. 運 ends in the byte 0x5C (a
// backslash) and 檔 in 0x6E ('n'): the path must reach the file system and the
// title with both characters whole.
TEST(ProgramFile, AChinesePathIsDownloadedAndItsNameShownWhole) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-gbk");
    std::string subfolder = folder.File("固件");
    CreateDirectoryA(subfolder.c_str(), nullptr);
    std::string path = subfolder + "\\運行檔.hex";
    ASSERT_EQ(std::string("運檔").substr(1, 1), "\x5C");
    std::vector<uint8_t> image = morvane::RandomBytes(1200, 47);
    ASSERT_TRUE(morvane::WriteFile(path, morvane::HexText(image)));
    Instance app;
    EXPECT_EQ(RunJob(app, folder, path), "下载成功,共下载1200字节");
    EXPECT_EQ(app.Title(), "MORVANE V1.3 - [運行檔.HEX]");
    CloseAndExpectFlash(app, image);
}

// The file system opens prog.hex for each of these paths: the job must see
// its HEX text and program the image, not the text.
TEST(ProgramFile, APathEndingInDotsOrBlanksIsTheHexFileItOpens) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-trailing");
    std::vector<uint8_t> image = morvane::RandomBytes(2000, 53);
    ASSERT_TRUE(morvane::WriteFile(folder.File("prog.hex"), morvane::HexText(image)));
    for (const char* ending : {".", " ", ". . ", "\\."}) {
        SCOPED_TRACE(std::string("prog.hex") + ending + "|");
        morvane::ClearSettings();
        Instance app;
        EXPECT_EQ(RunJob(app, folder, folder.File(std::string("prog.hex") + ending)),
                  "下载成功,共下载2000字节");
        CloseAndExpectFlash(app, image);
    }
}

// ---- settings ----

const char kSettingsKey[] = "Software\\Velquist\\morvane";

// A value as MORVANE stores it: REG_DWORD of four bytes.
bool ReadStoredDword(const char* name, DWORD* value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    BYTE data[16] = {};
    DWORD type = 0, size = sizeof(data);
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4) return false;
    std::memcpy(value, data, 4);
    return true;
}

// The type and size a value has in the registry.
bool StoredShape(const char* name, DWORD* type, DWORD* size) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    *size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

struct BadSetting {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
};

// For every name: another type and another size, each holding bytes that
// read as a number would differ from the absent value's default; then values
// of the right shape out of their range.
std::vector<BadSetting> BadSettings() {
    std::vector<BadSetting> out;
    // What a careless read would take: SPIBit 0 (off), IniMcuIndex 5, x 100, y 50.
    const struct {
        const char* name;
        uint8_t value;
    } names[] = {{"SPIBit", 0}, {"IniMcuIndex", 5}, {"x_pos", 100}, {"y_pos", 50}};
    for (const auto& n : names) {
        out.push_back({n.name, REG_SZ, {n.value, 0, 0, 0}});
        out.push_back({n.name, REG_BINARY, {n.value, 0, 0, 0}});
        out.push_back({n.name, REG_DWORD, {n.value, 0}});
        out.push_back({n.name, REG_DWORD, {n.value, 0, 0, 0, 0, 0, 0, 0}});
    }
    const DWORD below = static_cast<DWORD>(-1);
    const DWORD above = static_cast<DWORD>(GetSystemMetrics(SM_CYFULLSCREEN) + 1);
    auto dword = [](DWORD v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    out.push_back({"SPIBit", REG_DWORD, dword(0x80000000u)}); // any value but 0 is on
    out.push_back({"y_pos", REG_DWORD, dword(below)});
    out.push_back({"y_pos", REG_DWORD, dword(above)});
    return out;
}

std::string Describe(const BadSetting& s) {
    const char* type = s.type == REG_SZ       ? "REG_SZ"
                       : s.type == REG_BINARY ? "REG_BINARY"
                                              : "REG_DWORD";
    return std::string(s.name) + " " + type + " of " + std::to_string(s.data.size()) + " bytes";
}

// Each bad value behaves as an absent one: SPIBit on (so the system-menu item
// is checked and its switch stores 0), IniMcuIndex MEGA AUTO, no move for the
// position. The close stores proper values again.
TEST(Settings, AValueOfTheWrongTypeSizeOrRangeActsAsAbsent) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-settings");
    RECT centred;
    {
        morvane::ClearSettings();
        Instance app;
        ASSERT_TRUE(app.Start(folder, kScenario, ""));
        GetWindowRect(app.Main(), &centred);
        EXPECT_EQ(app.Close(), 0u);
    }
    for (const BadSetting& s : BadSettings()) {
        SCOPED_TRACE(Describe(s));
        morvane::ClearSettings();
        const std::string name = s.name;
        // The other coordinate is valid, so only the bad one can stop the move.
        if (name == "x_pos") morvane::SetSetting("y_pos", 50);
        if (name == "y_pos") morvane::SetSetting("x_pos", 100);
        morvane::SetSettingRaw(s.name, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
        DWORD type = 0, size = 0;
        ASSERT_TRUE(StoredShape(s.name, &type, &size));
        ASSERT_EQ(type, s.type) << "the registry changed the value's type";
        ASSERT_EQ(size, s.data.size()) << "the registry changed the value's size";

        Instance app;
        ASSERT_TRUE(app.Start(folder, kScenario, ""));
        ASSERT_TRUE(drive::WaitItemText(app.Main(), IDC_MAIN_STATUS, "成功打开KQ417设备"));
        EXPECT_EQ(drive::ComboSelection(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST)), 0);
        RECT r;
        GetWindowRect(app.Main(), &r);
        EXPECT_EQ(r.left, centred.left);
        EXPECT_EQ(r.top, centred.top);
        if (name == "SPIBit") {
            PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_FAST_SERIAL, 0);
            DWORD stored = 9;
            EXPECT_TRUE(drive::WaitUntil(
                [&] { return ReadStoredDword("SPIBit", &stored) && stored <= 1; }));
            EXPECT_EQ(stored, 0u) << "the item was not checked: the value was read as off";
        }
        EXPECT_EQ(app.Close(), 0u);
        DWORD value = 0;
        EXPECT_TRUE(ReadStoredDword("IniMcuIndex", &value));
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(ReadStoredDword("x_pos", &value));
        EXPECT_EQ(static_cast<LONG>(value), centred.left);
        EXPECT_TRUE(ReadStoredDword("y_pos", &value));
        EXPECT_EQ(static_cast<LONG>(value), centred.top);
    }
}

// ---- command lines ----

// Seeded lines made of the command line's words, blanks, tabs, quotes, paths,
// code page 936 characters and runs of other characters; at least ten of
// each kind, valid and invalid.
std::vector<std::string> GeneratedLines(uint32_t seed, int count) {
    static const char* const kMcuWords[] = {"MEGA",    "mega8",    "MEGA16",   "Mega32", "MEGA64",
                                            "MEGA128", "MEGA8515", "mega8535", "MEGA48", "MEGA88",
                                            "MEGA168", "AT89S51",  "at89s52"};
    static const char* const kActions[] = {"WF", "we", "RM", "wf", "Rm", "WE"};
    static const char* const kPieces[] = {" ",        "   ",
                                          "\t",       "\"",
                                          "\"\"",     "\"C:\\My Files\\a.hex\"",
                                          "中文",     "運檔",
                                          "固件.hex", "\xB1\x6C",
                                          "/?",       "MEGA AUTO",
                                          "ATMEGA8",  "WFX",
                                          "W",        "\\",
                                          "%1",       "\"D:\\中文\\固件.hex\"",
                                          "RM",       "MEGA12345678901",
                                          "\xFE\x22", "\x81",
                                          "a.bin"};
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::vector<std::string> lines;
    while (static_cast<int>(lines.size()) < count) {
        std::string line;
        switch (pick(5)) {
        case 0:
        case 1: { // well formed, in any case and spacing
            line = kMcuWords[pick(13)];
            line += std::string(1 + pick(3), ' ');
            const std::string action = kActions[pick(6)];
            line += action;
            if (action != "RM" && action != "Rm") {
                line += std::string(pick(3), ' ');
                line +=
                    pick(2) ? "\"C:\\prog\\固件" + std::to_string(pick(100)) + ".hex\"" : "\"\"";
            }
            break;
        }
        case 2: // pieces, mostly after an MCU word
            line = pick(3) ? kMcuWords[pick(13)] : "";
            for (size_t n = 1 + pick(8); n > 0; --n)
                line += kPieces[pick(sizeof(kPieces) / sizeof(kPieces[0]))];
            break;
        case 3: { // long: around the 255-character limit, quote-heavy
            line = std::string(kMcuWords[pick(13)]) + " WF \"";
            const size_t target = 230 + pick(60);
            while (line.size() < target)
                line += pick(5) == 0 ? '"' : static_cast<char>('A' + pick(26));
            if (pick(2)) line += '"';
            break;
        }
        default: // printable characters
            for (size_t n = 1 + pick(40); n > 0; --n)
                line += static_cast<char>(0x20 + pick(0x5F));
            break;
        }
        lines.push_back(line);
    }
    // The length limit itself: 255 characters pass, 256 do not.
    lines.push_back("MEGA8 RM" + std::string(247, ' '));
    lines.push_back("MEGA8 RM" + std::string(248, ' '));
    // A leading Chinese character is part of the first word; a tab before
    // the words is skipped with the blanks after the program's name.
    lines.push_back("中MEGA8 RM");
    lines.push_back("\tMEGA8 RM");
    return lines;
}

// What the parser makes of a line, after the bytes 0x01..0x20 that the
// start-up skips after the program's name: its result and the MCU index.
int Expected(const std::string& line, int32_t* mcuIndex) {
    size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= 0x20)
        ++start;
    ResetStartupState();
    const int result = ParseCommandLine(line.c_str() + start);
    *mcuIndex = g_mcuIndex.load();
    return result;
}

// No bridge is present, so a valid line opens the window without starting
// its action; an invalid one shows the help text and ends with exit code 1.
TEST(CommandLine, GeneratedLinesShowTheHelpTextOrTheWindowAndNeverCrash) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-lines");
    std::string scenario = folder.File("scenario.txt");
    ASSERT_TRUE(morvane::WriteFile(scenario, "bridge 0 absent\n"));
    int valid = 0, invalid = 0;
    for (const std::string& line : GeneratedLines(417, 36)) {
        SCOPED_TRACE("line [" + line + "]");
        int32_t mcuIndex = 0;
        const int expected = Expected(line, &mcuIndex);
        drive::Process morvane;
        ASSERT_TRUE(morvane.Start("MORVANE.exe", line, {{"KQ417SIM", scenario.c_str()}}));
        HWND window = drive::WaitMainDialog(morvane.Pid());
        ASSERT_NE(window, nullptr) << "no window: exit code " << morvane.WaitExit(0);
        if (expected == kCommandLineInvalid) {
            ++invalid;
            EXPECT_EQ(drive::MessageBoxText(window), kHelpText);
            PostMessageA(window, WM_COMMAND, IDOK, 0);
            EXPECT_EQ(morvane.WaitExit(), 1u);
        } else {
            ++valid;
            ASSERT_NE(GetDlgItem(window, IDC_MAIN_STATUS), nullptr) << "not the main window";
            EXPECT_EQ(drive::ComboSelection(GetDlgItem(window, IDC_MAIN_MCU_LIST)), mcuIndex);
            drive::PostClose(window);
            EXPECT_EQ(morvane.WaitExit(), 0u);
        }
    }
    EXPECT_GE(valid, 10);
    EXPECT_GE(invalid, 10);
}

// Started by an unquoted path through a folder named in Chinese, as a
// command prompt starts it: the name ends at the first blank, not at the
// first Chinese character.
TEST(CommandLine, AnUnquotedProgramPathWithChineseCharactersEndsAtItsBlank) {
    morvane::TestFolder folder = morvane::MakeTestFolder("bad-gbk-exe");
    std::string copy = folder.File("固件");
    ASSERT_EQ(copy.find(' '), std::string::npos) << "needs a path without blanks";
    CreateDirectoryA(copy.c_str(), nullptr);
    for (const char* file : {"MORVANE.exe", "KQ417DLL.dll"})
        ASSERT_TRUE(
            CopyFileA((drive::BinDir() + "\\" + file).c_str(), (copy + "\\" + file).c_str(), FALSE))
            << file;
    std::string scenario = folder.File("scenario.txt");
    ASSERT_TRUE(morvane::WriteFile(scenario, "bridge 0 absent\n"));
    SetEnvironmentVariableA("KQ417SIM", scenario.c_str());
    std::string line = copy + "\\MORVANE.exe MEGA8 RM";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    BOOL started =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("KQ417SIM", nullptr);
    ASSERT_TRUE(started);
    CloseHandle(pi.hThread);
    HWND window = drive::WaitMainDialog(pi.dwProcessId);
    EXPECT_NE(window, nullptr);
    if (window != nullptr) {
        EXPECT_NE(GetDlgItem(window, IDC_MAIN_STATUS), nullptr) << "the help text instead";
        EXPECT_EQ(drive::ComboSelection(GetDlgItem(window, IDC_MAIN_MCU_LIST)),
                  McuIndexOfListName("MEGA8"));
        drive::PostClose(window);
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
}

} // namespace
