// The engine's UPDI and STK500v1 code on the serial link, against the
// simulated chips behind a pty: identification, the page walks of flash and
// EEPROM with read-back, fuses, erase, a locked chip, a stop, a stuck bit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "links/serial_link.h"
#include "protocols/stk500v1.h"
#include "protocols/updi.h"
#include "pty_line.h"
#include "stk500_target.h"
#include "updi_target.h"

namespace {

std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = uint8_t(seed >> 16);
    }
    return data;
}

// A simulated UPDI chip on a pty and the engine's session on it.
struct UpdiBench {
    explicit UpdiBench(const char* part, uint32_t baud = 115200)
        : target(*serialsim::FindUpdiPart(part)), line(target) {
        std::string error;
        opened = line.ok() && OpenSerialPort(line.path().c_str(), baud, kFrame8E2, &link, &error);
    }
    ~UpdiBench() { CloseSerialPort(&link); }
    serialsim::UpdiTarget target;
    serialsim::PtyLine line;
    SerialLink link;
    UpdiSession session;
    bool opened = false;
};

struct UpdiCase {
    const char* part;
    const char* chip;
    uint32_t imageBytes;
};
void PrintTo(const UpdiCase& c, std::ostream* os) { *os << c.part; }

class UpdiFamilies : public ::testing::TestWithParam<UpdiCase> {};

TEST_P(UpdiFamilies, IdentifiesWritesReadsAndSetsAFuse) {
    const UpdiCase& c = GetParam();
    UpdiBench bench(c.part);
    ASSERT_TRUE(bench.opened);
    ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
    ASSERT_NE(bench.session.chip, nullptr);
    EXPECT_STREQ(bench.session.chip->name, c.chip);

    // Flash: an image that ends inside a page, after an old program.
    bench.line.withTarget([&] { std::fill(bench.target.flash.begin(), bench.target.flash.end(), 0x5A); });
    const auto image = Pattern(c.imageBytes, 3);
    ASSERT_EQ(UpdiProgramFlash(bench.session, image.data(), uint32_t(image.size())), SerialResult::Ok);
    // EEPROM: bytes that start and end inside pages, beside bytes kept.
    bench.line.withTarget([&] { std::fill(bench.target.eeprom.begin(), bench.target.eeprom.end(), 0x11); });
    const auto bytes = Pattern(5, 9);
    ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::Eeprom, 3, bytes.data(), 5), SerialResult::Ok);
    // A fuse (WDTCFG) and its read-back.
    const uint8_t wdt = 0x0B;
    ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::Fuses, 0, &wdt, 1), SerialResult::Ok);
    std::vector<uint8_t> back(image.size());
    ASSERT_EQ(UpdiRead(bench.session, UpdiMemory::Flash, 0, back.data(), uint32_t(back.size())),
              SerialResult::Ok);
    EXPECT_EQ(back, image);
    UpdiClose(bench.session);

    bench.line.withTarget([&] {
        const auto& flash = bench.target.flash;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_TRUE(std::all_of(flash.begin() + long(image.size()), flash.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        const auto& eeprom = bench.target.eeprom;
        EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 3, eeprom.begin() + 8), bytes);
        EXPECT_EQ(eeprom[2], 0x11);
        EXPECT_EQ(eeprom[8], 0x11);
        EXPECT_EQ(bench.target.fuses[0], wdt);
        EXPECT_EQ(bench.target.busyViolations(), 0u);
        EXPECT_FALSE(bench.target.inProgrammingMode()); // the reset at the end runs the chip
    });

    // The UPDI was turned off at the end: the next session's double break wakes it.
    const uint64_t breaks = bench.line.stats().breaks;
    UpdiSession again;
    ASSERT_EQ(UpdiOpen(again, bench.link), SerialResult::Ok);
    EXPECT_EQ(bench.line.stats().breaks, breaks + 2);
    uint8_t first[4];
    ASSERT_EQ(UpdiRead(again, UpdiMemory::Flash, 0, first, 4), SerialResult::Ok);
    EXPECT_TRUE(std::equal(first, first + 4, image.begin()));
    UpdiClose(again);
}

// One part of each family and page size: tinyAVR 1 (64-byte pages), tinyAVR
// 1 and 2 (128), megaAVR 0 (flash at 0x4000), AVR DA (512, 24-bit addresses).
INSTANTIATE_TEST_SUITE_P(
    Parts, UpdiFamilies,
    ::testing::Values(UpdiCase{"attiny1614", "ATtiny1614", 3000},
                      UpdiCase{"attiny3217", "ATtiny3217", 1000},
                      UpdiCase{"attiny424", "ATtiny424", 4096},
                      UpdiCase{"atmega4809", "ATmega4809", 2100},
                      UpdiCase{"avr128da48", "AVR128DA48", 1500}),
    [](const ::testing::TestParamInfo<UpdiCase>& info) { return std::string(info.param.part); });

TEST(Updi, EveryRowOfTheSimulatorIsIdentifiedAsItself) {
    for (size_t i = 0; i < serialsim::kUpdiPartCount; i++) {
        UpdiBench bench(serialsim::kUpdiParts[i].name);
        ASSERT_TRUE(bench.opened);
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok) << serialsim::kUpdiParts[i].name;
        const UpdiChip& chip = *bench.session.chip;
        const serialsim::UpdiPartFacts& facts = serialsim::kUpdiParts[i];
        EXPECT_EQ(chip.flashBytes, facts.flashBytes) << chip.name;
        EXPECT_EQ(chip.flashPage, facts.flashPage) << chip.name;
        EXPECT_EQ(chip.eepromBytes, facts.eepromBytes) << chip.name;
        UpdiClose(bench.session);
    }
}

TEST(Updi, AStopBeforeTheEraseChangesNothing) {
    UpdiBench bench("attiny1614");
    ASSERT_TRUE(bench.opened);
    std::atomic<int32_t> stop{0};
    bench.session.stop = &stop;
    bench.line.withTarget([&] {
        std::fill(bench.target.flash.begin(), bench.target.flash.end(), 0x42);
        std::fill(bench.target.eeprom.begin(), bench.target.eeprom.end(), 0x24);
    });
    ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
    stop = 1;
    const auto image = Pattern(512, 1);
    EXPECT_EQ(UpdiProgramFlash(bench.session, image.data(), 512), SerialResult::Stopped);
    EXPECT_EQ(UpdiWrite(bench.session, UpdiMemory::Eeprom, 0, image.data(), 8), SerialResult::Stopped);
    UpdiClose(bench.session);
    bench.line.withTarget([&] {
        EXPECT_TRUE(std::all_of(bench.target.flash.begin(), bench.target.flash.end(),
                                [](uint8_t b) { return b == 0x42; }));
        EXPECT_TRUE(std::all_of(bench.target.eeprom.begin(), bench.target.eeprom.end(),
                                [](uint8_t b) { return b == 0x24; }));
    });
}

TEST(Updi, TheReadBackCatchesAStuckBit) {
    for (const char* part : {"attiny1614", "avr128da48"}) {
        UpdiBench bench(part);
        ASSERT_TRUE(bench.opened);
        bench.line.withTarget([&] { bench.target.stickFlashBit(700, 3, false); });
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
        std::vector<uint8_t> image(1024, 0xFF); // bit 3 of byte 700 must read 1
        EXPECT_EQ(UpdiProgramFlash(bench.session, image.data(), 1024), SerialResult::VerifyFailed)
            << part;
        UpdiClose(bench.session);
    }
}

TEST(Updi, ALockedChipIsNamedLockedAndTheEraseIsTheWayOn) {
    for (const char* part : {"attiny3224", "avr128da48"}) {
        UpdiBench bench(part);
        ASSERT_TRUE(bench.opened);
        bench.line.withTarget([&] {
            std::fill(bench.target.flash.begin(), bench.target.flash.end(), 0x33);
            bench.target.lock();
        });
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Locked) << part;
        uint8_t byte;
        EXPECT_EQ(UpdiRead(bench.session, UpdiMemory::Flash, 0, &byte, 1), SerialResult::Locked);
        bench.line.withTarget([&] { EXPECT_EQ(bench.target.flash[0], 0x33); });

        ASSERT_EQ(UpdiChipErase(bench.session), SerialResult::Ok) << part;
        const auto image = Pattern(600, 5);
        EXPECT_EQ(UpdiProgramFlash(bench.session, image.data(), 600), SerialResult::Ok);
        UpdiClose(bench.session);
        bench.line.withTarget([&] {
            EXPECT_FALSE(bench.target.locked());
            EXPECT_TRUE(std::equal(image.begin(), image.end(), bench.target.flash.begin()));
            EXPECT_EQ(bench.target.flash.back(), 0xFF);
        });
    }
}

TEST(Updi, TheAskedRowMustBeTheChipFound) {
    UpdiBench bench("attiny3217");
    ASSERT_TRUE(bench.opened);
    bench.session.chip = FindUpdiChip("ATtiny3224");
    EXPECT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::UnknownChip);
}

// --- the bootloader -------------------------------------------------------

struct BootBench {
    BootBench() : target(*serialsim::FindBootloaderPart("atmega328p")), line(target) {
        std::string error;
        opened = line.ok() && OpenSerialPort(line.path().c_str(), 115200, kFrame8N1, &link, &error);
    }
    ~BootBench() { CloseSerialPort(&link); }
    serialsim::Stk500Target target;
    serialsim::PtyLine line;
    SerialLink link;
    Stk500Session session;
    bool opened = false;
};

TEST(Stk500, WritesFlashAndEepromAndLeavesTheBootSection) {
    BootBench bench;
    ASSERT_TRUE(bench.opened);
    std::vector<uint8_t> boot;
    bench.line.withTarget([&] {
        boot.assign(bench.target.flash.end() - 512, bench.target.flash.end());
        std::fill(bench.target.eeprom.begin(), bench.target.eeprom.end(), 0x77);
    });
    ASSERT_EQ(Stk500Open(bench.session, bench.link), SerialResult::Ok);
    EXPECT_STREQ(bench.session.chip->name, "ATmega328P");
    const auto image = Pattern(5000, 8);
    ASSERT_EQ(Stk500Write(bench.session, Stk500Memory::Flash, 0, image.data(), 5000), SerialResult::Ok);
    const auto bytes = Pattern(150, 2);
    ASSERT_EQ(Stk500Write(bench.session, Stk500Memory::Eeprom, 300, bytes.data(), 150), SerialResult::Ok);
    // Into the bootloader's section: refused before any page goes out.
    std::vector<uint8_t> tooLong(32768 - 512 + 128, 0x00);
    EXPECT_EQ(Stk500Write(bench.session, Stk500Memory::Flash, 0, tooLong.data(), uint32_t(tooLong.size())),
              SerialResult::OutOfRange);
    Stk500Close(bench.session);
    bench.line.withTarget([&] {
        const auto& flash = bench.target.flash;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_EQ(flash[5000], 0xFF);
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), flash.end() - 512));
        const auto& eeprom = bench.target.eeprom;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), eeprom.begin() + 300));
        EXPECT_EQ(eeprom[299], 0x77);
        EXPECT_EQ(eeprom[450], 0x77);
        EXPECT_TRUE(bench.target.running());
    });
}

TEST(Stk500, AStopChangesNothingAndTheReadBackCatchesAStuckBit) {
    BootBench bench;
    ASSERT_TRUE(bench.opened);
    std::atomic<int32_t> stop{1};
    bench.session.stop = &stop;
    bench.line.withTarget([&] {
        std::fill(bench.target.flash.begin(), bench.target.flash.end() - 512, 0x42);
        bench.target.stickFlashBit(130, 0, true);
    });
    ASSERT_EQ(Stk500Open(bench.session, bench.link), SerialResult::Ok);
    const std::vector<uint8_t> zeros(256, 0x00);
    EXPECT_EQ(Stk500Write(bench.session, Stk500Memory::Flash, 0, zeros.data(), 256), SerialResult::Stopped);
    bench.line.withTarget([&] { EXPECT_EQ(bench.target.flash[0], 0x42); });
    stop = 0;
    EXPECT_EQ(Stk500Write(bench.session, Stk500Memory::Flash, 0, zeros.data(), 256),
              SerialResult::VerifyFailed);
}

} // namespace
