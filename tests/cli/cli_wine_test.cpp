// The Windows build of morvane-cli under Wine, as a script would run it:
// identify, write and read on the simulator's default scenario, a read of a
// chip that holds an image, and the exit statuses of failures.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dump.h"
#include "hex_image.h"
#include "hex_writer.h"
#include "outcome.h"
#include "program_image.h"
#include "winedrive.h"

namespace {

struct CliRun {
    DWORD status = STILL_ACTIVE;
    std::string out, err; // code page 936
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasLine(const std::string& text, const std::string& line) {
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    return ("\n" + lf).find("\n" + line + "\n") != std::string::npos;
}

class CliUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "morvane-cli-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    // Runs morvane-cli.exe with the arguments; scenario empty: the default one.
    // closedPipe: both output streams go into a pipe whose reader has gone.
    CliRun Cli(const std::string& args, const std::string& scenario = "", bool closedPipe = false) {
        if (scenario.empty()) {
            SetEnvironmentVariableA("KQ417SIM", nullptr);
        } else {
            Put("scenario.kqs", scenario);
            SetEnvironmentVariableA("KQ417SIM", Path("scenario.kqs").c_str());
        }
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        const std::string outPath = Path("out.txt"), errPath = Path("err.txt");
        HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (closedPipe) {
            HANDLE reader = nullptr, writer = nullptr;
            EXPECT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
            CloseHandle(reader);
            CloseHandle(out);
            CloseHandle(err);
            out = writer;
            DuplicateHandle(GetCurrentProcess(), writer, GetCurrentProcess(), &err, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
        }
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process = {};
        std::string line = "\"" + drive::BinDir() + "\\morvane-cli.exe\" " + args;
        CliRun run;
        const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            dir_.c_str(), &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << line;
        if (!started) return run;
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 999);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
        return run;
    }

    std::string dir_;
};

std::string Text(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

TEST_F(CliUnderWine, IdentifyWriteAndReadOnTheDefaultScenario) {
    CliRun run = Cli("identify");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_NE(run.out.find("MEGA16  签名 1E 94 03  桥接芯片 0  芯片版本 0x30"),
              std::string::npos)
        << Text(run);
    EXPECT_TRUE(HasLine(run.out, "完成对MCU型号的识别")) << Text(run);

    const std::vector<uint8_t> image = PatternBytes(5000, 99);
    Put("image.hex", ImageToHex(image.data(), 5000));
    run = Cli("write flash image.hex");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载5000字节")) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "开始检验下载数据...")) << Text(run);

    // Each run starts the simulator afresh: its default chip is erased.
    run = Cli("-q read flash backup.hex");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "读取成功,共读取16384字节")) << Text(run);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadAll(Path("backup.hex")), ":00000001FF\r\n");
}

TEST_F(CliUnderWine, ReadsAChipBackIntoAFile) {
    std::vector<uint8_t> image = PatternBytes(70000, 99);
    image.resize(131072, 0xFF);
    Put("chip.bin", std::string(image.begin(), image.end()));
    const std::string scenario = "dump " + Path("dump.txt") +
                                 "\nbridge 0 version 0x30\ntarget atmega128\nflash-file " +
                                 Path("chip.bin") + "\n";
    CliRun run = Cli("read flash backup.hex", scenario);
    ASSERT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    const std::string text = ReadAll(Path("backup.hex"));
    std::vector<uint8_t> back(kImageBytes);
    uint32_t length = 0;
    ASSERT_EQ(HexToImage(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), back.data(), &length),
              1);
    EXPECT_EQ(length, 70000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));

    run = Cli("verify flash backup.hex", scenario);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "校验成功,共校验70000字节")) << Text(run);
}

// A chip on its factory clock (1 MHz), too slow for the bridge's hardware
// stream: the read is bit-banged, says so, and gives the chip's bytes.
TEST_F(CliUnderWine, AChipTooSlowForTheStreamIsReadBitBanged) {
    const std::vector<uint8_t> image = PatternBytes(16384, 41);
    Put("chip.bin", std::string(image.begin(), image.end()));
    const CliRun run = Cli("read flash backup.bin",
                           "dump " + Path("dump.txt") +
                               "\nbridge 0 version 0x30\ntarget atmega16\nclock-hz 1000000\n"
                               "flash-file " +
                               Path("chip.bin") + "\n");
    ASSERT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "MEGA16的时钟对KQ417的硬件串行流太慢, 此命令改为逐位传送"))
        << Text(run);
    EXPECT_EQ(ReadAll(Path("backup.bin")), std::string(image.begin(), image.end()));
}

TEST_F(CliUnderWine, ExitStatusesOfFailures) {
    // A scenario without any bridge.
    CliRun run = Cli("identify", "bridge 0 absent\n");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitNoBridge)) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "未找到KQ417设备")) << Text(run);

    Put("bad.hex", ":0300000002003AC1\r\n:0300100002003AC2\r\n:00000001FF\r\n");
    run = Cli("-m AT89S52 write flash bad.hex",
              "dump " + Path("dump.txt") + "\nbridge 0\ntarget at89s52\n");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitBadHex)) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "错误的HEX文件\nbad.hex 第 2 行：校验和为 0xC2，应为 0xB1"))
        << Text(run);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_EQ(dump.Target(0)->memories.flash[0], 0xFF) << "nothing written";

    run = Cli("write flash");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitUsage)) << Text(run);
}

// One language per run: under Wine the user's UI language follows the locale
// (Chinese here), and --lang en gives English in every line, outcomes, details
// and the help alike. The texts arrive in code page 936.
TEST_F(CliUnderWine, TheRunsLanguageChineseByDefaultOrEnglishByOption) {
    Put("bad.hex", ":0300000002003AC1\r\n:0300100002003AC2\r\n:00000001FF\r\n");
    struct Case {
        const char* args;
        DWORD status;
        bool toOut;
        const char* line;
    } const kCases[] = {
        {"identify", kExitOk, true, "完成对MCU型号的识别"},
        {"write flash bad.hex", kExitBadHex, false,
         "错误的HEX文件\nbad.hex 第 2 行：校验和为 0xC2，应为 0xB1"},
        {"--device x identify", kExitUsage, false,
         "morvane-cli：--device 需要桥接芯片编号 0..15（morvane-cli --help 显示用法）"},
        {"--help", kExitOk, true,
         "      --lang zh|en   输出语言：zh 中文，en 英文（默认随系统的区域设置）"},
        {"--lang en identify", kExitOk, true, "MCU identified"},
        {"--lang en write flash bad.hex", kExitBadHex, false,
         "bad HEX file\nbad.hex line 2: checksum 0xC2, expected 0xB1"},
        {"--lang en --device x identify", kExitUsage, false,
         "morvane-cli: --device needs a bridge index 0..15 (morvane-cli --help shows the usage)"},
        {"--lang en --help", kExitOk, true,
         "      --lang zh|en   the language of the texts (default: the locale's)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(HasLine(c.toOut ? run.out : run.err, c.line)) << Text(run);
        const bool english = std::string(c.args).rfind("--lang en", 0) == 0;
        bool wide = false; // a byte of a two-byte code page 936 character
        for (const char ch : run.out + run.err)
            wide = wide || static_cast<unsigned char>(ch) >= 0x80;
        EXPECT_EQ(wide, !english) << Text(run);
    }
}

// Low fuse values whose clock the bridge cannot reach, on rows beyond
// MORVANE's list: refused without --force, the chip unchanged.
TEST_F(CliUnderWine, FuseValuesOutOfTheBridgesReachAreRefused) {
    const struct {
        const char* command;
        const char* target;
        const char* refusal;
    } cases[] = {
        {"-m m328p fuses low=0xE3", "atmega328p", "拒绝写配置: CKSEL=0011"},
        {"-m t85 fuses low=0x64", "attiny85", "拒绝写配置: CKDIV8+CKSEL=0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CliRun run =
            Cli(c.command, "dump " + Path("dump.txt") + "\nbridge 0\ntarget " + c.target + "\n");
        EXPECT_EQ(run.status, static_cast<DWORD>(kExitRefused)) << Text(run);
        EXPECT_TRUE(HasLine(run.err, c.refusal)) << Text(run);
        kq417sim::Dump dump;
        std::string error;
        ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
        EXPECT_EQ(dump.Target(0)->memories.lowFuse, 0x62) << "as shipped";
    }
}

// A model beyond MORVANE's list, detected by its signature: write, verify,
// read back and compare, each run on a fresh simulator.
TEST_F(CliUnderWine, RoundTripOnAnAttiny85) {
    const std::vector<uint8_t> image = PatternBytes(8192, 85);
    Put("image.hex", ImageToHex(image.data(), 8192));
    Put("chip.bin", std::string(image.begin(), image.end()));
    CliRun run = Cli("write flash image.hex",
                     "dump " + Path("dump.txt") + "\nbridge 0 version 0x30\ntarget attiny85\n");
    ASSERT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载8192字节")) << Text(run);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_TRUE(dump.Target(0)->memories.flash == image) << "the chip holds something else";

    const std::string written =
        "bridge 0 version 0x30\ntarget attiny85\nflash-file " + Path("chip.bin") + "\n";
    run = Cli("-m t85 verify flash image.hex", written);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    run = Cli("read flash back.bin", written);
    ASSERT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(ReadAll(Path("back.bin")) == std::string(image.begin(), image.end()));
    run = Cli("identify", written);
    EXPECT_NE(run.out.find("ATtiny85  签名 1E 93 0B"), std::string::npos) << Text(run);
}

} // namespace

namespace {

// An LF-only HEX file as SDCC writes it and an S-record file program an
// AT89S52; Windows device names are refused for input and output.
TEST_F(CliUnderWine, LfHexAndSrecProgramDeviceNamesRefused) {
    const std::string scenario = "dump " + Path("dump.txt") + "\nbridge 0\ntarget at89s52\n";
    struct Case {
        const char* file;
        std::string text;
    } cases[] = {
        {"main.ihx", ":0300000002003AC1\n:03000300AABBCCC9\n:00000001FF\n"},
        {"main.s19", "S00600004844521B\nS1060000020030C7\nS1060003AABBCCC5\nS9030000FC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Put(c.file, c.text);
        const CliRun run = Cli(std::string("-m AT89S52 write flash ") + c.file, scenario);
        EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
        EXPECT_TRUE(HasLine(run.out, "下载成功,共下载6字节")) << Text(run);
        kq417sim::Dump dump;
        std::string error;
        ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
        const std::vector<uint8_t>& flash = dump.Target(0)->memories.flash;
        EXPECT_EQ(flash[0], 0x02);
        EXPECT_EQ(flash[5], 0xCC);
    }

    for (const char* args :
         {"read flash nul.hex", "read flash COM1.bin", "write flash Nul.s19", "write flash aux"}) {
        SCOPED_TRACE(args);
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, static_cast<DWORD>(kExitFile)) << Text(run);
        EXPECT_NE(run.err.find("：是 Windows 设备名，不是文件"), std::string::npos)
            << Text(run);
    }
}

} // namespace

namespace {

// A read replaces the old file through a temporary file beside it and leaves
// none behind; on standard output the image arrives byte for byte (binary
// mode: no CR before a 0x0A byte).
TEST_F(CliUnderWine, ReplacedFilesAndStandardOutput) {
    std::vector<uint8_t> image = PatternBytes(3000, 5);
    for (size_t k = 0; k < image.size(); k += 7)
        image[k] = 0x0A;
    image.resize(16384, 0xFF);
    Put("chip.bin", std::string(image.begin(), image.end()));
    const std::string scenario =
        "bridge 0 version 0x30\ntarget atmega16\nflash-file " + Path("chip.bin") + "\n";
    Put("backup.s19", "old");
    CliRun run = Cli("-q read flash backup.s19", scenario);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_EQ(ReadAll(Path("backup.s19")).rfind("S0", 0), 0u);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Path("mvc*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file was left: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);

    SetFileAttributesA(Path("backup.s19").c_str(), FILE_ATTRIBUTE_READONLY);
    run = Cli("-q read flash backup.s19", scenario);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitFile)) << Text(run);
    EXPECT_NE(run.err.find("backup.s19："), std::string::npos) << Text(run);
    SetFileAttributesA(Path("backup.s19").c_str(), FILE_ATTRIBUTE_NORMAL);

    // Held open without sharing by another program: the temporary file is
    // written, its move onto the old file fails, and it goes again.
    const std::string kept = ReadAll(Path("backup.s19"));
    HANDLE held = CreateFileA(Path("backup.s19").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run = Cli("-q read flash backup.s19", scenario);
    CloseHandle(held);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitFile)) << Text(run);
    EXPECT_EQ(ReadAll(Path("backup.s19")), kept);
    search = FindFirstFileA(Path("mvc*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file was left: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);

    run = Cli("-q read flash -", scenario);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(run.out == std::string(image.begin(), image.end()))
        << "standard output holds " << run.out.size() << " bytes";
    EXPECT_TRUE(HasLine(run.err, "读取成功,共读取16384字节")) << Text(run);
}

// A closed pipe on both streams (`| head -n1`): no signal ends a Windows
// program, and the job still runs to its end with its status.
TEST_F(CliUnderWine, ClosedPipeLetsTheJobFinish) {
    std::vector<uint8_t> image = PatternBytes(131072, 5);
    Put("big.hex", ImageToHex(image.data(), 131072));
    const std::string scenario =
        "dump " + Path("dump.txt") + "\nbridge 0 version 0x30\ntarget atmega128\n";
    const CliRun run = Cli("write flash big.hex", scenario, true);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk));
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_TRUE(dump.Target(0)->memories.flash == image);
}

// Ctrl+C while the model is being identified (the simulated library raises
// SIGINT in the call that enables programming): nothing is erased, and the
// EEPROM that a later write would clear is named in code page 936.
TEST_F(CliUnderWine, CtrlCBeforeTheEraseAndTheEepromWarning) {
    std::vector<uint8_t> old = PatternBytes(16384, 6);
    Put("old.bin", std::string(old.begin(), old.end()));
    Put("image.hex", ImageToHex(old.data(), 1000));
    const std::string chip = "dump " + Path("dump.txt") +
                             "\nbridge 0 version 0x30\ntarget atmega16\nflash-file " +
                             Path("old.bin") + "\neeprom-fill 0x42\n";
    CliRun run = Cli("write flash image.hex", chip + "interrupt enable\n");
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitStopped)) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "用户终止")) << Text(run);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_TRUE(dump.Target(0)->memories.flash == old) << "the old program is still there";

    run = Cli("-q erase", chip);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    EXPECT_TRUE(
        HasLine(run.err, "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM"))
        << Text(run);
}

} // namespace

namespace {

// program FILE on the road of write flash, as a script on Windows meets it: the
// EEPROM that its chip erase clears is named, and kept with --keep-eeprom; a
// chip on its factory clock gets the program bit-banged after the failed
// proof of the stream; a stop during the comparison leaves the chip as it was.
TEST_F(CliUnderWine, ProgramKeepsTheRulesOfWrite) {
    const std::vector<uint8_t> old = PatternBytes(16384, 8);
    std::vector<uint8_t> image = PatternBytes(3000, 9);
    for (uint8_t& b : image)
        if (b == 0xFF) b = 0x5A;
    Put("old.bin", std::string(old.begin(), old.end()));
    Put("app.hex", ImageToHex(image.data(), static_cast<uint32_t>(image.size())));
    const std::string chip = "dump " + Path("dump.txt") +
                             "\nbridge 0 version 0x30\ntarget atmega16\nflash-file " +
                             Path("old.bin") + "\neeprom-fill 0x42\n";
    std::vector<uint8_t> written = image;
    written.resize(16384, 0xFF);
    struct Case {
        const char* name;
        std::string args, extra;
        DWORD status;
        const char* line;
        bool programmed, eepromKept;
    } cases[] = {
        {"the EEPROM named", "program app.hex", "", kExitOk,
         "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM", true, false},
        {"the EEPROM kept, 1 MHz", "--keep-eeprom program app.hex", "clock-hz 1000000\n", kExitOk,
         "MEGA16的时钟对KQ417的硬件串行流太慢, 此命令改为逐位传送", true, true},
        {"a stop during the comparison", "program app.hex", "interrupt flash-read 0\n",
         kExitStopped, "用户终止", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Cli(c.args, chip + c.extra);
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(HasLine(run.err, c.line)) << Text(run);
        kq417sim::Dump dump;
        std::string error;
        ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
        const kq417sim::TargetMemories& m = dump.Target(0)->memories;
        EXPECT_TRUE(m.flash == (c.programmed ? written : old));
        EXPECT_TRUE(m.eeprom == std::vector<uint8_t>(512, c.eepromKept ? 0x42 : 0xFF));
    }
}

// An avr-gcc ELF file built for an ATtiny85 is no program for an ATmega88:
// refused with both names and the wrong-model status, written with --force.
TEST_F(CliUnderWine, ElfForAnotherMcuIsRefusedUnlessForced) {
    std::string linuxPath = KIT_AVR_ELF_T85;
    if (linuxPath.empty()) GTEST_SKIP() << "avr-gcc was not found when this tree was configured";
    for (char& c : linuxPath)
        if (c == '/') c = '\\';
    const std::string elf = ReadAll("Z:" + linuxPath);
    ASSERT_FALSE(elf.empty()) << linuxPath;
    Put("tiny85.elf", elf);
    const std::string chip =
        "dump " + Path("dump.txt") + "\nbridge 0 version 0x30\ntarget atmega88\n";
    CliRun run = Cli("write flash tiny85.elf", chip);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitIdentify)) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "错误的MCU型号\ntiny85.elf：此 ELF 文件用于 ATtiny85 "
                                 "(attiny85)，不是 MEGA88（--force 可强制烧写）"))
        << Text(run);
    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_EQ(dump.Target(0)->memories.flash[0], 0xFF) << "nothing written";

    run = Cli("--force write flash tiny85.elf", chip);
    EXPECT_EQ(run.status, static_cast<DWORD>(kExitOk)) << Text(run);
    ASSERT_TRUE(kq417sim::ParseDump(ReadAll(Path("dump.txt")), dump, error)) << error;
    EXPECT_NE(dump.Target(0)->memories.flash[0], 0xFF);
}

} // namespace
