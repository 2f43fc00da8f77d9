// morvane-cli on the further models, on the simulated bridge: a round trip
// through every one, their fuse bytes, and a whole ATmega2560 with its
// extended address byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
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
#include "mcu_catalogue_more.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

namespace {

// The simulator's word for a further row: "ATmega48P/PA" is "atmega48p".
std::string TargetWord(const McuInfo& row) {
    std::string word = row.name;
    word = word.substr(0, word.find('/'));
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

using CliModels = CliOnSim;

std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Write, verify and read back flash and EEPROM, whole, on every further
// model: detected by signature, named by identify, found again by -m. A
// wrong page size, a missing wait or a skipped segment leaves the chip
// holding something else than the image.
TEST_F(CliModels, RoundTripOnEveryFurtherModel) {
    for (int32_t k = 0; k < kMcuMoreCount; ++k) {
        const McuInfo& row = kMcuMore[k];
        SCOPED_TRACE(row.name);
        Attach("bridge 0 version 0x30\ntarget " + TargetWord(row));
        char signature[16];
        std::snprintf(signature, sizeof(signature), "%02X %02X %02X", row.signature[0],
                      row.signature[1], row.signature[2]);
        CliRun run = Cli({"identify"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(run.out.rfind(std::string(row.name) + "  签名 " + signature, 0), 0u)
            << run.out;

        std::vector<uint8_t> flash = PatternBytes(row.flashBytes, row.flashBytes + k);
        for (uint32_t a = row.flashPageBytes; a < 2 * row.flashPageBytes; ++a)
            flash[a] = 0xFF; // a blank page is skipped, and read back erased
        Put("flash.bin", flash);
        run = Cli({"write", "flash", "@flash.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Chip().flash == flash) << "the chip holds something else";

        const std::vector<uint8_t> eeprom = PatternBytes(row.eepromBytes, k);
        Put("eeprom.bin", eeprom);
        run = Cli({"-s", "write", "eeprom", "@eeprom.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Chip().eeprom == eeprom);

        // By its usual short name ("m328p", "t85"), fast and bit-banged.
        std::string shortName = TargetWord(row);
        shortName = (shortName[2] == 'm' ? "m" : "t") + shortName.substr(6);
        ASSERT_EQ(Cli({"-m", shortName, "verify", "flash", "@flash.bin"}).status, kExitOk);
        run = Cli({"-m", shortName, "-s", "read", "flash", "@back.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Get("back.bin") == Bytes(flash));
        run = Cli({"-m", row.name, "read", "eeprom", "@back.hex"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Get("back.hex"), ImageToHex(eeprom.data(), row.eepromBytes));
        ASSERT_EQ(Cli({"verify", "eeprom", "@eeprom.bin"}).status, kExitOk);
    }
}

// A model asked for by name against the chip that answers; the A versions
// are MORVANE's rows by another name.
TEST_F(CliModels, AskedModelAgainstTheChip) {
    const struct {
        const char* target;
        const char* name;
        int status;
        const char* line;
    } kCases[] = {
        {"attiny84a", "t85", kExitIdentify, "错误的MCU型号"},
        {"atmega328", "m328p", kExitIdentify, "错误的MCU型号"},
        {"atmega328p", "MEGA32", kExitIdentify, "错误的MCU型号"},
        {"atmega16", "ATmega16A", kExitOk,
         "MEGA16  签名 1E 94 03  桥接芯片 0  芯片版本 0x30（支持硬件串行流）"},
        {"atmega8", "m8a", kExitOk,
         "MEGA8  签名 1E 93 07  桥接芯片 0  芯片版本 0x30（支持硬件串行流）"},
        {"atmega48p", "ATmega48PA", kExitOk,
         "ATmega48P/PA  签名 1E 92 0A  桥接芯片 0  芯片版本 0x30（支持硬件串行流）"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.target) + " as " + c.name);
        Attach(std::string("bridge 0 version 0x30\ntarget ") + c.target);
        const CliRun run = Cli({"-m", c.name, "identify"});
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(HasLine(c.status == kExitOk ? run.out : run.err, c.line)) << Text(run);
    }
}

// The configuration bytes by each layout's names, the hazard guard on the
// bit that each layout puts elsewhere, and the read-back of what was written.
TEST_F(CliModels, FuseBytesByTheirLayoutsNamesAndTheHazardGuard) {
    struct Case {
        const char* target;
        const char* line;               // a line the print shows
        const char* missing;            // an assignment of a byte the model lacks, or null
        std::vector<std::string> risky; // assignments refused without --force
        const char* riskyName;          // the refusal's name of the first
        std::vector<std::string> safe;  // written and read back
        uint8_t low, high;              // what the chip then holds
    } const kCases[] = {
        {"attiny13a",
         "low   0x6A  SPIEN=0  EESAVE=1  WDTON=1  CKDIV8=0  SUT1=1  SUT0=0  CKSEL1=1  CKSEL0=0",
         "ext=0xFF",
         {"low=0x68", "high=0xFE", "high=0xF7"},
         "CKSEL=00",
         {"low=0x7A", "high=0xF9"},
         0x7A,
         0xF9},
        {"attiny2313a",
         "high  0xDF  DWEN=1  EESAVE=1  SPIEN=0  WDTON=1  BODLEVEL2=1  BODLEVEL1=1  BODLEVEL0=1  "
         "RSTDISBL=1",
         nullptr,
         {"high=0xDE", "high=0x5F", "low=0xE0"},
         "RSTDISBL",
         {"high=0x9F", "low=0xE4"},
         0xE4,
         0x9F},
        {"atmega2560",
         "ext   0xFF  bit7=1  bit6=1  bit5=1  bit4=1  bit3=1  BODLEVEL2=1  BODLEVEL1=1  "
         "BODLEVEL0=1",
         nullptr,
         {"low=0xF0"},
         "CKSEL=0000",
         {"high=0x19", "ext=0xFD", "low=0xFF"},
         0xFF,
         0x19},
        {"atmega328pb",
         "ext   0xF7  bit7=1  bit6=1  bit5=1  bit4=1  CFD=0  BODLEVEL2=1  BODLEVEL1=1  BODLEVEL0=1",
         nullptr,
         {"high=0x59", "high=0x99"},
         "RSTDISBL",
         {"high=0xD1", "ext=0xF5"},
         0x62,
         0xD1},
        {"atmega32u4",
         "ext   0xF3  bit7=1  bit6=1  bit5=1  bit4=1  HWBE=0  BODLEVEL2=0  BODLEVEL1=1  "
         "BODLEVEL0=1",
         nullptr,
         {"low=0xD0"},
         "CKSEL=0000",
         {"low=0xDE"},
         0xDE,
         0x99},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        Attach(std::string("bridge 0 version 0x30\ntarget ") + c.target);
        CliRun run = Cli({"fuses"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(HasLine(run.out, c.line)) << run.out;
        if (c.missing) {
            run = Cli({"fuses", c.missing});
            EXPECT_EQ(run.status, kExitRefused) << Text(run);
            EXPECT_EQ(run.out.find(" ext "), std::string::npos);
        }
        for (size_t k = 0; k < c.risky.size(); ++k) {
            run = Cli({"fuses", c.risky[k]});
            EXPECT_EQ(run.status, kExitRefused) << c.risky[k] << "\n" << Text(run);
            if (k == 0) {
                EXPECT_TRUE(HasLine(run.err, std::string("拒绝写配置: ") + c.riskyName)) << run.err;
            }
        }
        std::vector<std::string> words = {"fuses"};
        words.insert(words.end(), c.safe.begin(), c.safe.end());
        run = Cli(words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Chip().lowFuse, c.low);
        EXPECT_EQ(Chip().highFuse, c.high);
    }
    // With --force a risky value is written, and read back like any other.
    Attach("bridge 0 version 0x30\ntarget attiny85");
    EXPECT_EQ(Cli({"--force", "fuses", "high=0x5F"}).status, kExitOk);
    EXPECT_EQ(Chip().highFuse, 0x5F);
}

// The lock modes as each datasheet gives them: LB1 stops writing, LB1 and LB2
// also reading back; a chip erase (every flash write begins with one) clears them.
TEST_F(CliModels, LockModesOfTheFurtherModels) {
    Put("image.bin", PatternBytes(1000, 5));
    Put("eeprom.bin", PatternBytes(100, 6));
    for (const char* target : {"attiny45", "atmega644p"}) {
        SCOPED_TRACE(target);
        Attach(std::string("bridge 0 version 0x30\ntarget ") + target);
        ASSERT_EQ(Cli({"write", "flash", "@image.bin"}).status, kExitOk);
        CliRun run = Cli({"fuses", "lock=0xFE"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Cli({"verify", "flash", "@image.bin"}).status, kExitOk) << "still readable";
        EXPECT_EQ(Cli({"write", "eeprom", "@eeprom.bin"}).status, kExitLocked)
            << "EEPROM programming disabled";
        EXPECT_EQ(Cli({"fuses", "low=0xE2"}).status, kExitVerify) << "fuses locked";
        ASSERT_EQ(Cli({"fuses", "lock=0xFC"}).status, kExitOk);
        EXPECT_EQ(Cli({"verify", "flash", "@image.bin"}).status, kExitLocked)
            << "verification disabled";
        ASSERT_EQ(Cli({"write", "flash", "@image.bin"}).status, kExitOk);
        EXPECT_EQ(Chip().lock | 0xC0, 0xFF);
    }
}

// The whole 256 KiB of an ATmega2560: four segments of 64 Ki words, each
// selected by the extended address byte before its first page, for the
// writes, the verification and the read.
TEST_F(CliModels, AWholeAtmega2560ThroughItsFourSegments) {
    const std::vector<uint8_t> image = PatternBytes(262144, 2560);
    const std::string hex = ImageToHex(image.data(), 262144);
    Put("image.hex", hex);
    Attach("bridge 0 version 0x30\ntarget atmega2560");
    const auto start = std::chrono::steady_clock::now();
    const uint64_t modelledStart = kq417sim::NowNs();
    CliRun run = Cli({"write", "flash", "@image.hex"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载262144字节")) << Text(run);
    EXPECT_TRUE(Chip().flash == image) << "a segment holds something else";
    run = Cli({"-m", "ATmega2560", "read", "flash", "@back.hex"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(Get("back.hex") == hex) << "the HEX read back differs";
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double modelled = (kq417sim::NowNs() - modelledStart) / 1e9;
    RecordProperty("wall_seconds", std::to_string(wall));
    RecordProperty("bridge_seconds", std::to_string(modelled));
    std::printf("ATmega2560 write and read of 256 KiB: %.2f s here, %.1f s of modelled bridge "
                "time\n",
                wall, modelled);

    // Only a page in segment 0 and the last page in segment 3: the pages
    // between are skipped, yet the last lands where it belongs.
    std::vector<uint8_t> sparse(262144, 0xFF);
    for (uint32_t a = 0; a < 256; ++a) {
        sparse[a] = static_cast<uint8_t>(a);
        sparse[262144 - 256 + a] = static_cast<uint8_t>(~a);
    }
    Put("sparse.bin", sparse);
    run = Cli({"-s", "write", "flash", "@sparse.bin"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(Chip().flash == sparse);
}

} // namespace

namespace {

// A flash page on a row whose datasheet allows nothing but Poll RDY/BSY until
// the page is written (Atmel-7810 for the ATmega328P, Atmel-2586 for the
// ATtiny85): after each page write the chip hears only 0xF0 until it answers
// ready; a read of the page meanwhile is a violation and loses the page, as
// the simulator models it, on the hardware stream and bit-banged.
TEST_F(CliModels, AFlashPageIsWaitedForWithTheReadyPoll) {
    const std::vector<uint8_t> image = PatternBytes(300, 41);
    Put("image.bin", Bytes(image));
    for (const char* model : {"atmega328p", "attiny85"}) {
        for (const char* path : {"", "-s"}) {
            SCOPED_TRACE(std::string(model) + " " + path);
            Attach("trace " + Path("trace.txt") + "\nbridge 0 version 0x30\ntarget " + model);
            std::vector<std::string> words = {"write", "flash", "@image.bin"};
            if (*path) words.insert(words.begin(), path);
            const CliRun run = Cli(words);
            ASSERT_EQ(run.status, kExitOk) << Text(run);
            kq417sim::WriteExitOutputs();
            std::istringstream trace(Get("trace.txt"));
            std::string line;
            int pages = 0, polls = 0;
            bool waiting = false;
            while (std::getline(trace, line)) {
                if (line.find(": page write ") != std::string::npos) {
                    ++pages;
                    waiting = true;
                } else if (waiting && line.rfind("    out ", 0) == 0) {
                    // Every instruction of the stream or transfer until ready.
                    for (size_t at = 8; at + 11 <= line.size(); at += 12)
                        EXPECT_EQ(line.substr(at, 2), "F0") << line;
                    ++polls;
                } else if (waiting && line.rfind("    in  ", 0) == 0 &&
                           line.substr(line.size() - 2) == "FE") {
                    waiting = false;
                }
            }
            EXPECT_EQ(pages, std::string(model) == "attiny85" ? 5 : 3);
            // The trace shows the stream's instructions; bit-banged, the
            // fixture's check of violations sees a read of the busy page.
            if (!*path) {
                EXPECT_GE(polls, pages);
            }
        }
    }
}

} // namespace
