// What the chip's own state allows morvane-cli: its clock against the bridge's
// hardware stream, its lock bits against reading, and fuse values that would
// give it a clock the bridge cannot program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_on_sim.h"
#include "cli_run.h"
#include "hex_writer.h"
#include "host_wait.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

namespace {

// Files read back as bytes, to compare with the chip's memories.
class CliChipState : public CliOnSim {
  protected:
    CliChipState() { checkViolations_ = false; }
    std::vector<uint8_t> Get(const std::string& name) const {
        const std::string s = CliOnSim::Get(name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
};

constexpr char kStreamRefused[] = "MEGA16的时钟对KQ417的硬件串行流太慢, 此命令改为逐位传送";

// Over the target's clock, the hardware stream's speed, -s or not, each
// command on each memory: a success only with the chip's own data, and a
// success wherever bit-banging reaches the chip (from 1 MHz on, every clock
// here). The stream is refused, with one line, exactly where its clock phases
// are too short for the target's clock (each must last more than 2 of its
// cycles, 3 from 12 MHz on).
TEST_F(CliChipState, EveryClockAndStreamSpeedGivesTheChipsDataOrAFailure) {
    const uint32_t clocks[] = {1000000, 4000000, 8000000, 16000000};
    const uint32_t spiBitNs[] = {4400, 1000, 400}; // slower, the bridge's own, faster
    const std::vector<uint8_t> flash = PatternBytes(2048, 0x417);
    const std::vector<uint8_t> eeprom = PatternBytes(512, 0x5A5);
    int cases = 0;
    for (uint32_t hz : clocks)
        for (uint32_t bit : spiBitNs)
            for (bool slow : {false, true})
                for (const char* command : {"write", "verify", "read"})
                    for (bool eeprom_ : {false, true}) {
                        const std::string name = std::string(command) +
                                                 (eeprom_ ? " eeprom" : " flash") + " at " +
                                                 std::to_string(hz) + " Hz, spi-bit-ns " +
                                                 std::to_string(bit) + (slow ? ", -s" : "");
                        SCOPED_TRACE(name);
                        ++cases;
                        const std::vector<uint8_t>& image = eeprom_ ? eeprom : flash;
                        Put("image.bin", image);
                        const bool writing = std::string(command) == "write";
                        // The chip holds the image except for a write, which puts it there.
                        Attach("clock spi-bit-ns " + std::to_string(bit) +
                               "\nbridge 0 version 0x30\ntarget atmega16\nclock-hz " +
                               std::to_string(hz) + "\n" +
                               (writing ? ""
                                        : std::string(eeprom_ ? "eeprom" : "flash") + "-file " +
                                              Path("image.bin")));
                        std::vector<std::string> words;
                        if (slow) words.push_back("-s");
                        words.insert(words.end(),
                                     {command, eeprom_ ? "eeprom" : "flash",
                                      std::string(command) == "read" ? "@out.bin" : "@image.bin"});
                        const CliRun run = Cli(words);
                        EXPECT_EQ(run.status, kExitOk) << Text(run);
                        const kq417sim::TargetMemories chip = Chip();
                        const std::vector<uint8_t>& memory = eeprom_ ? chip.eeprom : chip.flash;
                        std::vector<uint8_t> expected = image;
                        expected.resize(memory.size(), 0xFF);
                        EXPECT_EQ(memory, expected) << "the chip holds the image";
                        if (std::string(command) == "read") {
                            EXPECT_EQ(Get("out.bin"), memory);
                        }
                        const uint64_t phase = bit / 2;
                        const uint64_t cycles = hz >= 12000000 ? 3 : 2;
                        const bool streamFits = phase * hz > cycles * 1000000000ull;
                        EXPECT_EQ(HasLine(run.err, kStreamRefused), !slow && !streamFits)
                            << Text(run);
                        const kq417sim::Counters counters = kq417sim::GetCounters();
                        if (slow) {
                            EXPECT_EQ(counters.of(kq417sim::Function::StreamSPI4), 0u);
                        }
                    }
    EXPECT_EQ(cases, 144);
}

// A mismatch found through a proven path is a verify failure, never a success;
// one found on a chip too slow for the stream too.
TEST_F(CliChipState, AVerifyOfADifferentChipFailsAtEveryClock) {
    const std::vector<uint8_t> image = PatternBytes(2000, 3);
    std::vector<uint8_t> other = image;
    other[1999] ^= 0x01;
    Put("image.bin", image);
    Put("other.bin", other);
    for (uint32_t hz : {1000000u, 16000000u}) {
        SCOPED_TRACE(hz);
        Attach("bridge 0 version 0x30\ntarget atmega16\nclock-hz " + std::to_string(hz) +
               "\nflash-file " + Path("other.bin"));
        const CliRun run = Cli({"verify", "flash", "@image.bin"});
        EXPECT_EQ(run.status, kExitVerify) << Text(run);
    }
}

// A flaky cable during the proof or amid a batch is a failed transfer, not a
// success and not a fall-back.
TEST_F(CliChipState, AFailedCallInTheProofOrABatchIsATransferFailure) {
    const struct {
        const char* fault;
        const char* clock;
        std::vector<std::string> words;
    } cases[] = {
        {"fail-from KQ417StreamSPI4 1", "", {"read", "flash", "@out.bin"}},
        {"fail-from KQ417StreamSPI4 2", "", {"verify", "eeprom", "@image.bin"}},
        {"fail-from KQ417WriteRead 40", "clock-hz 1000000", {"read", "flash", "@out.bin"}},
        {"read-count 40 -1", "clock-hz 1000000", {"read", "eeprom", "@out.bin"}},
        {"fail-from KQ417WriteRead 30", "", {"-s", "write", "flash", "@image.bin"}},
    };
    Put("image.bin", PatternBytes(512, 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Attach(std::string(c.fault) + "\nbridge 0 version 0x30\ntarget atmega16\n" + c.clock);
        const CliRun run = Cli(c.words);
        EXPECT_EQ(run.status, kExitTransfer) << Text(run);
        EXPECT_TRUE(HasLine(run.err, "数据传输失败")) << Text(run);
        EXPECT_EQ(access(Path("out.bin").c_str(), F_OK), -1) << "no file written";
    }
}

// Reading and verifying are refused where the lock bits disable them, with
// the lock mode and the way out; an unlocked or only write-locked chip reads.
TEST_F(CliChipState, LockedChipsAreNotReadAsErased) {
    const std::string erase = "; 只有擦除芯片(morvane-cli erase)能清除加密位";
    const struct {
        const char* target;
        const char* mcu; // -m, or nullptr
        const char* mode;
    } locked[] = {
        {"atmega16\nfuses lock 0xFC", nullptr, "MEGA16已加密(Lock2,Lock1已编程: 保护模式3)"},
        {"atmega16\nfuses lock 0xC0", nullptr, "MEGA16已加密(Lock2,Lock1已编程: 保护模式3)"},
        {"atmega16\nfuses lock 0xFD", nullptr, "MEGA16已加密(Lock2已编程)"},
        {"atmega128\nfuses lock 0xFC", nullptr, "MEGA128已加密(Lock2,Lock1已编程: 保护模式3)"},
        {"at89s52\nfuses lock 0x0C", "AT89S52", "AT89S52已加密(加密模式2: Lock LB1,LB2)"},
        {"at89s52\nfuses lock 0x1C", "AT89S52", "AT89S52已加密(加密模式3: Lock LB1,LB2,LB3)"},
        // Bits that no mode programs alone are named as they are.
        {"at89s52\nfuses lock 0x08", "AT89S52", "AT89S52已加密(LB2已编程)"},
        {"at89s52\nfuses lock 0x10", "AT89S52", "AT89S52已加密(LB3已编程)"},
        {"at89s51\nfuses lock 0x14", "AT89S51", "AT89S51已加密(LB1,LB3已编程)"},
    };
    Put("image.bin", std::vector<uint8_t>(256, 0xFF));
    for (const auto& c : locked) {
        for (const char* command : {"read", "verify"}) {
            for (const char* memory : {"flash", "eeprom"}) {
                if (c.mcu && std::string(memory) == "eeprom") continue;
                SCOPED_TRACE(std::string(c.target) + ", " + command + " " + memory);
                Attach(std::string("bridge 0\ntarget ") + c.target);
                std::vector<std::string> words;
                if (c.mcu) words.insert(words.end(), {"-m", c.mcu});
                words.insert(
                    words.end(),
                    {command, memory, std::string(command) == "read" ? "@out.bin" : "@image.bin"});
                const CliRun run = Cli(words);
                EXPECT_EQ(run.status, kExitLocked) << Text(run);
                const std::string what = std::string(command) == "read" ? "读取" : "校验";
                const std::string memories = c.mcu ? "FLASH" : "FLASH与EEPROM";
                EXPECT_TRUE(HasLine(run.err, "拒绝" + what + ": " + c.mode + ", 禁止读出和校验" +
                                                 memories + erase))
                    << Text(run);
                EXPECT_EQ(access(Path("out.bin").c_str(), F_OK), -1) << "no file written";
            }
        }
    }
    // EEPROM programming, and its verification, of a chip whose lock bits disable them.
    CliRun run;
    for (const auto& c : {std::pair<const char*, const char*>{
                              "0xFE", "MEGA16已加密(Lock1已编程: 保护模式2), 禁止编程"},
                          {"0xFC", "MEGA16已加密(Lock2,Lock1已编程: 保护模式3), 禁止编程和校验"},
                          {"0xFD", "MEGA16已加密(Lock2已编程), 禁止校验"}}) {
        SCOPED_TRACE(c.first);
        Attach(std::string("bridge 0\ntarget atmega16\nfuses lock ") + c.first);
        run = Cli({"write", "eeprom", "@image.bin"});
        EXPECT_EQ(run.status, kExitLocked) << Text(run);
        EXPECT_TRUE(
            HasLine(run.err, std::string("拒绝写入: ") + c.second + "FLASH与EEPROM" + erase))
            << Text(run);
        EXPECT_EQ(Chip().eeprom, std::vector<uint8_t>(512, 0xFF)) << "nothing written";
    }
    // Mode 2 (Lock1) and AT89S5x lock mode 1 (LB1) disable programming only: reading works.
    const std::vector<uint8_t> image = PatternBytes(8192, 9);
    Put("chip.bin", image);
    for (const auto& c : {std::pair<const char*, const char*>{"atmega16\nfuses lock 0xFE", nullptr},
                          {"atmega16\nfuses lock 0xF3", nullptr},
                          {"at89s52\nfuses lock 0x04", "AT89S52"},
                          {"at89s52", "AT89S52"}}) {
        SCOPED_TRACE(c.first);
        Attach(std::string("bridge 0\ntarget ") + c.first + "\nflash-file " + Path("chip.bin"));
        std::vector<std::string> words;
        if (c.second) words.insert(words.end(), {"-m", c.second});
        words.insert(words.end(), {"read", "flash", "@out.bin"});
        run = Cli(words);
        EXPECT_EQ(run.status, kExitOk) << Text(run);
        const std::vector<uint8_t> out = Get("out.bin");
        ASSERT_GE(out.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
    }
    // A write of the flash erases first, and so clears the lock bits.
    Attach("bridge 0\ntarget atmega16\nfuses lock 0xFC");
    EXPECT_EQ(Cli({"write", "flash", "@chip.bin"}).status, kExitOk);
    EXPECT_EQ(Chip().lock, 0xFF);
}

// Fuse values whose clock the bridge cannot program, per model: refused
// without --force, the setting named, the chip unchanged; written with it.
TEST_F(CliChipState, FuseValuesWithAClockTheBridgeCannotReachAreRefused) {
    const struct {
        const char* target;
        const char* mcu; // -m, or nullptr: detected
        const char* value;
        const char* setting;
    } cases[] = {
        {"atmega48", nullptr, "low=0x63", "CKDIV8+CKSEL=0011"},  // 128 kHz / 8: 16 kHz
        {"atmega48", nullptr, "low=0xE3", "CKSEL=0011"},         // 128 kHz
        {"atmega48", nullptr, "low=0x64", "CKDIV8+CKSEL=0100"},  // 32 kHz crystal
        {"atmega48", nullptr, "low=0xE8", "CKSEL=1000"},         // resonator from 0.4 MHz
        {"atmega168", nullptr, "low=0x6B", "CKDIV8+CKSEL=1011"}, // crystal to 3 MHz / 8
        {"atmega16", nullptr, "low=0xE9", "CKSEL=1001"},         // 32 kHz crystal
        {"atmega8", nullptr, "low=0xE5", "CKSEL=0101"},          // external RC
        {"atmega128", nullptr, "low=0xE0", "CKSEL=0000"},        // external clock
        // The further rows, each by its own clock table.
        {"atmega328p", "m328p", "low=0xE3", "CKSEL=0011"},         // 128 kHz
        {"atmega328p", "m328p", "low=0xE4", "CKSEL=0100"},         // 32 kHz crystal
        {"atmega328p", "m328p", "low=0xE1", "CKSEL=0001"},         // reserved
        {"atmega328p", "m328p", "low=0xE6", "CKSEL=0110"},         // full swing from 0.4 MHz
        {"atmega328pb", "m328pb", "low=0xE7", "CKSEL=0111"},       // reserved on the PB
        {"atmega168p", "m168p", "low=0xE3", "CKSEL=0011"},         // as MEGA168
        {"atmega48p", "m48pa", "low=0x68", "CKDIV8+CKSEL=1000"},   // 0.4 MHz / 8
        {"atmega1284p", "m1284p", "low=0xE4", "CKSEL=0100"},       // 32 kHz crystal
        {"atmega2560", "m2560", "low=0xE3", "CKSEL=0011"},         // 128 kHz
        {"atmega32u4", "m32u4", "low=0xE3", "CKSEL=0011"},         // reserved
        {"attiny85", "t85", "low=0x64", "CKDIV8+CKSEL=0100"},      // 128 kHz / 8: 16 kHz
        {"attiny85", "t85", "low=0xE4", "CKSEL=0100"},             // 128 kHz
        {"attiny85", "t85", "low=0xE6", "CKSEL=0110"},             // 32 kHz crystal
        {"attiny85", "t85", "low=0xE5", "CKSEL=0101"},             // reserved
        {"attiny13a", "t13a", "low=0x7B", "CKSEL=11"},             // 128 kHz
        {"attiny13a", "t13a", "low=0x6B", "CKDIV8+CKSEL=11"},      // 16 kHz
        {"attiny84a", "t84a", "low=0xE4", "CKSEL=0100"},           // 128 kHz
        {"attiny2313a", "t2313a", "low=0xE6", "CKSEL=0110"},       // 128 kHz
        {"attiny2313a", "t2313a", "low=0x62", "CKDIV8+CKSEL=0010"}, // 4 MHz / 8: 500 kHz
    };
    auto words = [](const char* mcu, std::vector<std::string> rest) {
        if (mcu) rest.insert(rest.begin(), {"-m", mcu});
        return rest;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.value);
        Attach(std::string("bridge 0\ntarget ") + c.target);
        const kq417sim::TargetMemories before = Chip();
        CliRun run = Cli(words(c.mcu, {"fuses", c.value}));
        EXPECT_EQ(run.status, kExitRefused) << Text(run);
        EXPECT_TRUE(HasLine(run.err, std::string("拒绝写配置: ") + c.setting)) << Text(run);
        EXPECT_NE(run.err.find("--force"), std::string::npos);
        EXPECT_NE(run.err.find("（Atmel-"), std::string::npos) << "the datasheet named";
        const kq417sim::TargetMemories after = Chip();
        EXPECT_EQ(after.lowFuse, before.lowFuse);
        EXPECT_EQ(after.highFuse, before.highFuse);
        EXPECT_EQ(after.extFuse, before.extFuse);
        EXPECT_EQ(after.lock, before.lock);
        run = Cli(words(c.mcu, {"--force", "fuses", c.value}));
        EXPECT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Chip().lowFuse, std::strtoul(c.value + 4, nullptr, 16));
    }
    // Clocks the bridge reaches go through without a question.
    for (const auto& c : {std::make_pair("atmega48", "low=0x62"), std::make_pair("atmega48", "low=0xE2"),
                          std::make_pair("atmega48", "low=0xFF"), std::make_pair("atmega48", "low=0xEA"),
                          std::make_pair("atmega328p", "low=0xFF"), std::make_pair("attiny85", "low=0x62"),
                          std::make_pair("attiny85", "low=0xF1"), std::make_pair("attiny13a", "low=0x69"),
                          std::make_pair("attiny2313a", "low=0xE2")}) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        Attach(std::string("bridge 0\ntarget ") + c.first);
        EXPECT_EQ(Cli({"fuses", c.second}).status, kExitOk);
    }
}

} // namespace
