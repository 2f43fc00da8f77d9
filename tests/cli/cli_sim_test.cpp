// morvane-cli's commands on the simulated bridge: each command and each exit
// status, round trips through the chip, a read that objcopy agrees with,
// fuse writes, and Ctrl+C on the real program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_on_sim.h"
#include "cli_run.h"
#include "dump.h"
#include "hex_writer.h"
#include "mcu_signatures.h"
#include "host_wait.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

extern char** environ;

namespace {

const char kMega16[] = "bridge 0 version 0x30\ntarget atmega16\n";

TEST_F(CliOnSim, EachCommandAndEachExitStatus) {
    const std::vector<uint8_t> image = PatternBytes(300, 7);
    std::vector<uint8_t> other = image;
    other[299] ^= 0x01;
    const std::string hex = ImageToHex(image.data(), 300);

    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> words;
        int status;
        const char* outcome; // nullptr: a usage message
    } cases[] = {
        {"identify", kMega16, {"identify"}, kExitOk, "完成对MCU型号的识别"},
        {"write flash",
         kMega16,
         {"write", "flash", "@good.hex"},
         kExitOk,
         "下载成功,共下载300字节"},
        {"write eeprom",
         kMega16,
         {"-s", "write", "eeprom", "@image.bin"},
         kExitOk,
         "下载成功,共下载300字节"},
        {"verify",
         std::string(kMega16) + "flash-file " + Path("image.bin"),
         {"verify", "flash", "@good.hex"},
         kExitOk,
         "校验成功,共校验300字节"},
        {"read", kMega16, {"read", "flash", "@out.bin"}, kExitOk, "读取成功,共读取16384字节"},
        {"erase", std::string(kMega16) + "flash-fill 0", {"erase"}, kExitOk, "擦除芯片成功"},
        {"reset", kMega16, {"reset"}, kExitOk, "复位MCU成功"},
        {"fuses", kMega16, {"fuses"}, kExitOk, "MEGA16读配置成功!"},
        {"fuses set", kMega16, {"fuses", "high=0x89"}, kExitOk, "MEGA16写配置成功!"},
        {"no bridge", "", {"identify"}, kExitNoBridge, "未找到KQ417设备"},
        {"no bridge at the index",
         kMega16,
         {"-d", "2", "identify"},
         kExitNoBridge,
         "未找到KQ417设备"},
        {"no answer",
         "bridge 0\ntarget none",
         {"read", "flash", "@out.bin"},
         kExitIdentify,
         "无法识别此MCU"},
        {"wrong model",
         kMega16,
         {"-m", "MEGA32", "write", "flash", "@good.hex"},
         kExitIdentify,
         "错误的MCU型号"},
        {"not in the list",
         "bridge 0\ntarget atmega " MCU_SIGNATURE_IN_NO_CATALOGUE,
         {"identify"},
         kExitIdentify,
         "不支持此MCU"},
        {"missing file", kMega16, {"write", "flash", "@missing.hex"}, kExitFile, "打开文件失败"},
        {"empty file", kMega16, {"verify", "flash", "@empty.bin"}, kExitFile, "文件大小错误"},
        {"output not created",
         kMega16,
         {"read", "eeprom", "@nodir/out.hex"},
         kExitFile,
         "创建文件失败"},
        {"bad HEX", kMega16, {"write", "flash", "@bad.hex"}, kExitBadHex, "错误的HEX文件"},
        {"too large",
         kMega16,
         {"write", "flash", "@big.bin"},
         kExitTooLarge,
         "下载文件有效长度超出芯片容量"},
        {"too large to verify",
         kMega16,
         {"verify", "eeprom", "@eeprom.bin"},
         kExitTooLarge,
         "下载文件有效长度超出芯片容量"},
        {"transfer during programming",
         std::string("fail-from KQ417WriteRead 30\n") + kMega16,
         {"-s", "write", "flash", "@good.hex"},
         kExitTransfer,
         "数据传输失败"},
        {"transfer during identification",
         std::string("fail-from KQ417WriteRead 2\n") + kMega16,
         {"fuses"},
         kExitTransfer,
         "数据传输失败"},
        {"verify mismatch",
         std::string(kMega16) + "flash-file " + Path("other.bin"),
         {"verify", "flash", "@image.bin"},
         kExitVerify,
         "数据校验错误,请重新下载"},
        {"refused", kMega16, {"fuses", "low=0xE0"}, kExitRefused, "拒绝写配置: CKSEL=0000"},
        {"no such byte",
         kMega16,
         {"fuses", "ext=0xFF"},
         kExitRefused,
         "拒绝写配置: MEGA16没有此字节"},
        {"usage", kMega16, {"write", "flash"}, kExitUsage, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("good.hex", hex);
        Put("bad.hex", hex.substr(0, hex.size() - 3) + "0\r\n"); // the end record's checksum
        Put("image.bin", image);
        Put("other.bin", other);
        Put("empty.bin", std::string());
        Put("big.bin", PatternBytes(16385, 1));
        Put("eeprom.bin", PatternBytes(600, 1));
        Attach(c.scenario);
        const CliRun run = Cli(c.words);
        EXPECT_EQ(run.status, c.status) << Text(run);
        if (c.outcome != nullptr) {
            EXPECT_TRUE(HasLine(c.status == kExitOk ? run.out : run.err, c.outcome)) << Text(run);
        } else {
            EXPECT_NE(run.err.find("morvane-cli --help"), std::string::npos) << Text(run);
        }
        // One outcome line: a success leaves nothing on the error stream but steps and progress.
        if (c.status == kExitOk) {
            EXPECT_EQ(run.err.find(c.outcome), std::string::npos);
        }
    }
}

// Writes an image from a HEX file, reads the memory back as HEX and raw, and
// compares: the HEX text byte for byte, the raw file with the image padded.
TEST_F(CliOnSim, RoundTripsThroughTheChip) {
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> options;
        const char* memory;
        uint32_t imageBytes, capacity;
        bool fast; // the hardware stream carries the transfers
    } cases[] = {
        {"MEGA16 flash bit-banged",
         "bridge 0 version 0x30\ntarget atmega16",
         {"-s"},
         "flash",
         12000,
         16384,
         false},
        {"MEGA16 EEPROM bit-banged",
         "bridge 0 version 0x30\ntarget atmega16",
         {"-s"},
         "eeprom",
         512,
         512,
         false},
        {"MEGA8 flash, old bridge",
         "bridge 0 version 0x2F\ntarget atmega8",
         {},
         "flash",
         5000,
         8192,
         false},
        {"MEGA128 flash fast",
         "bridge 0 version 0x30\ntarget atmega128",
         {},
         "flash",
         100000,
         131072,
         true},
        {"MEGA128 EEPROM fast",
         "bridge 0 version 0x30\ntarget atmega128",
         {"-m", "MEGA128"},
         "eeprom",
         4000,
         4096,
         true},
        {"AT89S52 flash",
         "bridge 0\ntarget at89s52",
         {"-m", "AT89S52"},
         "flash",
         8000,
         8192,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = PatternBytes(c.imageBytes, c.imageBytes);
        // An erased stretch inside, and an erased last byte before the used end.
        for (uint32_t a = c.imageBytes / 3; a < c.imageBytes / 3 + 300 && a < c.imageBytes; ++a)
            image[a] = 0xFF;
        image[c.imageBytes - 2] = 0xFF;
        const std::string hex = ImageToHex(image.data(), c.imageBytes);
        Put("image.hex", hex);
        Attach(c.scenario);

        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"write", c.memory, "@image.hex"});
        CliRun run = Cli(words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        const uint64_t spiAfterWrite = kq417sim::GetCounters().of(kq417sim::Function::StreamSPI4);
        EXPECT_EQ(spiAfterWrite > 0, c.fast);

        words = c.options;
        words.insert(words.end(), {"read", c.memory, "@back.hex"});
        run = Cli(words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(HasLine(run.out, "读取成功,共读取" + std::to_string(c.capacity) + "字节"));
        // A flash's HEX leaves the erased end out; an EEPROM's holds every byte.
        std::vector<uint8_t> padded = image;
        padded.resize(c.capacity, 0xFF);
        const bool eeprom = std::string(c.memory) == "eeprom";
        EXPECT_TRUE(Get("back.hex") == (eeprom ? WholeImageToHex(padded.data(), c.capacity) : hex))
            << "the HEX read back differs from the HEX written";
        EXPECT_EQ(kq417sim::GetCounters().of(kq417sim::Function::StreamSPI4) > spiAfterWrite,
                  c.fast);

        words = c.options;
        words.insert(words.end(), {"read", c.memory, "@back.bin"});
        ASSERT_EQ(Cli(words).status, kExitOk);
        EXPECT_TRUE(Get("back.bin") == std::string(padded.begin(), padded.end()));

        words = c.options;
        words.insert(words.end(), {"verify", c.memory, "@back.bin"});
        EXPECT_EQ(Cli(words).status, kExitOk);
    }
}

TEST_F(CliOnSim, ObjcopyReadsTheSameImage) {
    const char* objcopy =
        std::system("command -v avr-objcopy >/dev/null 2>&1") == 0 ? "avr-objcopy" : "objcopy";
    std::vector<uint8_t> image = PatternBytes(70000, 3); // above 64 KiB: extended address records
    for (uint32_t a = 30000; a < 31000; ++a)
        image[a] = 0xFF;
    image.resize(131072, 0xFF);
    Put("chip.bin", image);
    Attach("bridge 0 version 0x30\ntarget atmega128\nflash-file " + Path("chip.bin"));
    const CliRun run = Cli({"-q", "read", "flash", "@backup.HEX"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    const std::string command = std::string(objcopy) + " -I ihex -O binary '" + Path("backup.HEX") +
                                "' '" + Path("objcopy.bin") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(Get("objcopy.bin") == std::string(image.begin(), image.begin() + 70000));
    EXPECT_EQ(run.err, "") << "quiet: no steps, no progress";
}

TEST_F(CliOnSim, VerifyNamesTheFirstDifference) {
    std::vector<uint8_t> image = PatternBytes(2048, 5);
    Put("chip.bin", image);
    image[0x123] ^= 0x40;
    Put("file.bin", image);
    Attach(std::string(kMega16) + "flash-file " + Path("chip.bin"));
    const CliRun run = Cli({"verify", "flash", "@file.bin"});
    EXPECT_EQ(run.status, kExitVerify);
    char detail[128];
    std::snprintf(detail, sizeof(detail),
                  "FLASH 0x00123：芯片为 0x%02X，文件为 0x%02X（共 1 字节不同）", image[0x123] ^ 0x40,
                  image[0x123]);
    EXPECT_TRUE(HasLine(run.err, std::string("数据校验错误,请重新下载\n") + detail)) << Text(run);
    const std::vector<uint8_t> chip = Chip().flash;
    EXPECT_EQ(chip[0x123], image[0x123] ^ 0x40) << "verify writes nothing";
}

TEST_F(CliOnSim, FuseValuesRefusedForcedAndReadBack) {
    Attach("bridge 0\ntarget atmega88");
    CliRun run = Cli({"fuses", "high=0x9F"}); // DWEN programmed
    EXPECT_EQ(run.status, kExitRefused) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "拒绝写配置: DWEN")) << Text(run);
    EXPECT_NE(run.err.find("--force"), std::string::npos);
    EXPECT_EQ(Chip().highFuse, 0xDF);
    EXPECT_EQ(Cli({"fuses", "low=0x62", "high=0x5F"}).status, kExitRefused); // RSTDISBL
    EXPECT_EQ(Cli({"fuses", "low=0x60"}).status, kExitRefused);              // external clock
    EXPECT_EQ(Chip().lowFuse, 0x62);

    run = Cli({"--force", "fuses", "high=0x9F", "ext=0xF8"});
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "MEGA88写配置成功!"));
    EXPECT_NE(run.out.find("high  0x9F  RSTDISBL=1  DWEN=0  SPIEN=0  WDTON=1"), std::string::npos)
        << run.out;
    EXPECT_EQ(Chip().highFuse, 0x9F);
    EXPECT_EQ(Chip().extFuse & 0x07, 0x00);
    EXPECT_EQ(Chip().lowFuse, 0x62) << "the bytes not named are written back as read";

    run = Cli({"fuses"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.out.find("DWEN=0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ext   0xF8  BTSZ1=0  BTSZ0=0  BTRST=0"), std::string::npos) << run.out;
}

TEST_F(CliOnSim, FuseReadBackMismatch) {
    Attach("bridge 0\ntarget atmega16\nstuck high 0x10 0x10"); // CKOPT stays unprogrammed
    const CliRun run = Cli({"fuses", "high=0x89"});
    EXPECT_EQ(run.status, kExitVerify) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "MEGA16写配置校验错误!\nhigh：写入 0x89，读回 0x99"))
        << Text(run);
}

TEST_F(CliOnSim, At89LockMode) {
    Attach("bridge 0\ntarget at89s52");
    CliRun run = Cli({"-m", "AT89S52", "fuses", "lock=2"});
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "加密模式 2  Lock LB1,LB2 "));
    EXPECT_TRUE(HasLine(run.out, "写AT89S52配置成功!"));
    run = Cli({"-m", "AT89S52", "fuses", "lock=1"});
    EXPECT_EQ(run.status, kExitVerify) << "lock bits are cleared only by an erase";
    EXPECT_TRUE(HasLine(run.err, "写AT89S52配置校验错误!")) << Text(run);
    EXPECT_EQ(Cli({"-m", "AT89S52", "erase"}).status, kExitOk);
    run = Cli({"-m", "AT89S52", "fuses"});
    EXPECT_TRUE(HasLine(run.out, "加密模式 0  No Lock Bit")) << Text(run);
    // Bits that no mode programs alone: the line names those in force.
    for (const auto& c : {std::make_pair("0x08", "加密模式 2  Lock LB2"),
                          std::make_pair("0x10", "加密模式 3  Lock LB3"),
                          std::make_pair("0x18", "加密模式 3  Lock LB2,LB3")}) {
        Attach(std::string("bridge 0\ntarget at89s52\nfuses lock ") + c.first);
        run = Cli({"-m", "AT89S52", "fuses"});
        EXPECT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(HasLine(run.out, c.second)) << Text(run);
    }
}

// The real program on a real-time scenario: Ctrl+C during an EEPROM write
// (9 ms a byte on the ATmega16) stops it between two bytes.
TEST_F(CliOnSim, CtrlCStopsAWrite) {
    const std::vector<uint8_t> image = PatternBytes(512, 9);
    Put("eeprom.bin", image);
    Put("stop.kqs", "dump " + Path("dump.txt") + "\nbridge 0\ntarget atmega16\n");
    const std::string scenario = "KQ417SIM=" + Path("stop.kqs");
    const std::string out = Path("out.txt"), err = Path("err.txt");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string file = Path("eeprom.bin");
    const char* argv[] = {CLI_BINARY, "write", "eeprom", file.c_str(), nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("KQ417SIM=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(scenario.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, CLI_BINARY, &files, nullptr, const_cast<char**>(argv), env.data()),
              0);
    posix_spawn_file_actions_destroy(&files);
    usleep(1500 * 1000);
    kill(pid, SIGINT);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by the signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(wstatus), kExitStopped);
    EXPECT_TRUE(HasLine(Get("err.txt"), "用户终止")) << Get("err.txt");

    kq417sim::Dump dump;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(Get("dump.txt"), dump, error)) << error;
    const std::vector<uint8_t>& eeprom = dump.Target(0)->memories.eeprom;
    uint32_t written = 0;
    while (written < 512 && eeprom[written] == image[written])
        ++written;
    EXPECT_GT(written, 10u);
    EXPECT_LT(written, 500u) << "stopped part-way";
}

} // namespace
