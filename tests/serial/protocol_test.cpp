// The engine's UPDI and STK500v1 code on the serial link, against the
// simulated chips behind a pty: identification, the page walks of flash and
// EEPROM with read-back, fuses, erase, a locked chip, a stop, a stuck bit.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "links/serial_link.h"
#include "protocols/stk500v1.h"
#include "protocols/stk500v2.h"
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
    auto image = Pattern(c.imageBytes, 3);
    ASSERT_EQ(UpdiProgramFlash(bench.session, image.data(), uint32_t(image.size())), SerialResult::Ok);
    // A few bytes over a written page: its erase and write, the rest of it kept.
    const auto patch = Pattern(10, 21);
    ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::Flash, 100, patch.data(), 10), SerialResult::Ok);
    std::copy(patch.begin(), patch.end(), image.begin() + 100);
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
        EXPECT_EQ(bench.target.commandCollisions(), 0u);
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
// 1 and 2 (128), megaAVR 0 (flash at 0x4000; 128 and 64), AVR DA, DB and DD
// (512, 24-bit addresses; DD with 256 bytes of EEPROM).
INSTANTIATE_TEST_SUITE_P(
    Parts, UpdiFamilies,
    ::testing::Values(UpdiCase{"attiny1614", "ATtiny1614", 3000},
                      UpdiCase{"attiny3217", "ATtiny3217", 1000},
                      UpdiCase{"attiny424", "ATtiny424", 4096},
                      UpdiCase{"atmega4809", "ATmega4809", 2100},
                      UpdiCase{"atmega808", "ATmega808", 700},
                      UpdiCase{"avr128da48", "AVR128DA48", 1500},
                      UpdiCase{"avr64db48", "AVR64DB48", 2000},
                      UpdiCase{"avr16dd32", "AVR16DD32", 1100}),
    [](const ::testing::TestParamInfo<UpdiCase>& info) { return std::string(info.param.part); });

// The engine's rows and the simulator's, each written from the data sheets on
// its own, held side by side: every field of every row, both ways round.
TEST(UpdiRows, TheEnginesRowsAreTheSimulatorsFieldByField) {
    ASSERT_EQ(size_t(kUpdiChipCount), serialsim::kUpdiPartCount);
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto series = [](UpdiFamily family) {
        switch (family) {
        case UpdiFamily::Tiny0: return serialsim::Series::Tiny0;
        case UpdiFamily::Tiny1: return serialsim::Series::Tiny1;
        case UpdiFamily::Tiny2: return serialsim::Series::Tiny2;
        case UpdiFamily::Mega0: return serialsim::Series::Mega0;
        case UpdiFamily::Da: return serialsim::Series::Da;
        case UpdiFamily::Db: return serialsim::Series::Db;
        case UpdiFamily::Dd: return serialsim::Series::Dd;
        }
        return serialsim::Series::Tiny0;
    };
    for (int i = 0; i < kUpdiChipCount; i++) {
        const UpdiChip& chip = kUpdiChips[i];
        const serialsim::UpdiPartFacts* facts = serialsim::FindUpdiPart(lower(chip.name));
        ASSERT_NE(facts, nullptr) << chip.name;
        SCOPED_TRACE(chip.name);
        EXPECT_EQ(std::vector<uint8_t>(chip.signature, chip.signature + 3),
                  std::vector<uint8_t>(facts->signature, facts->signature + 3));
        EXPECT_EQ(chip.nvmVersion, facts->nvmVersion);
        EXPECT_EQ(series(chip.family), facts->series);
        EXPECT_EQ(chip.flashBase, facts->flashBase);
        EXPECT_EQ(chip.flashBytes, facts->flashBytes);
        EXPECT_EQ(chip.flashPage, facts->flashPage);
        EXPECT_EQ(chip.eepromBytes, facts->eepromBytes);
        EXPECT_EQ(chip.eepromPage, facts->eepromPage);
        EXPECT_EQ(chip.fuseBase, facts->fuseBase);
        EXPECT_EQ(chip.fuseCount, facts->fuseCount);
        EXPECT_EQ(chip.lockAddress, facts->lockAddress);
        EXPECT_EQ(chip.lockBytes, facts->lockBytes);
        EXPECT_EQ(chip.userRowBase, facts->userRowBase);
        EXPECT_EQ(chip.userRowBytes, facts->userRowBytes);
        EXPECT_EQ(chip.pageWriteUs, facts->pageWriteUs);
        EXPECT_EQ(chip.pageEraseUs, facts->pageEraseUs);
        EXPECT_EQ(chip.chipEraseUs, facts->chipEraseUs);
        EXPECT_EQ(chip.eepromWriteUs, facts->eepromWriteUs);
        EXPECT_STREQ(chip.datasheet, facts->datasheet);
        EXPECT_EQ(FindUpdiChipBySignature(chip.signature), &chip); // no signature twice
    }
}

TEST(UpdiRows, EveryChipOfTheListIsIdentifiedOnTheLine) {
    const char* const kList[] = {
        "ATtiny202", "ATtiny402", "ATtiny412", "ATtiny414", "ATtiny416", "ATtiny814",
        "ATtiny816", "ATtiny1614", "ATtiny1616", "ATtiny3216", "ATtiny3217", "ATtiny424",
        "ATtiny824", "ATtiny1624", "ATtiny3224", "ATtiny3226", "ATtiny3227", "ATmega808",
        "ATmega809", "ATmega1608", "ATmega1609", "ATmega3208", "ATmega3209", "ATmega4808",
        "ATmega4809", "AVR32DA48", "AVR64DA48", "AVR128DA48", "AVR32DB48", "AVR64DB48",
        "AVR128DB48", "AVR16DD32", "AVR32DD32", "AVR64DD32"};
    for (const char* name : kList) {
        std::string part = name;
        for (char& c : part)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_NE(serialsim::FindUpdiPart(part), nullptr) << name;
        UpdiBench bench(part.c_str());
        ASSERT_TRUE(bench.opened);
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok) << name;
        EXPECT_STREQ(bench.session.chip->name, name);
        // The last byte of the flash and of the EEPROM, through the row's map.
        uint8_t last = 0;
        bench.line.withTarget([&] {
            bench.target.flash.back() = 0xA5;
            bench.target.eeprom.back() = 0x5A;
        });
        const UpdiChip& chip = *bench.session.chip;
        EXPECT_EQ(UpdiRead(bench.session, UpdiMemory::Flash, chip.flashBytes - 1, &last, 1), SerialResult::Ok);
        EXPECT_EQ(last, 0xA5) << name;
        EXPECT_EQ(UpdiRead(bench.session, UpdiMemory::Eeprom, chip.eepromBytes - 1, &last, 1),
                  SerialResult::Ok);
        EXPECT_EQ(last, 0x5A) << name;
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

// Pages written without their own read-back: after the chip erase written
// alone, on a flash that holds an old program erased first; the next read
// waits for the last page's write. Two pages each, over two others.
TEST(Updi, PagesWithoutReadBackOnAnErasedAndAnUnerasedFlash) {
    for (const char* part : {"attiny1614", "avr128da48"}) {
        for (const bool erase : {true, false}) {
            UpdiBench bench(part);
            ASSERT_TRUE(bench.opened);
            bench.line.withTarget(
                [&] { std::fill(bench.target.flash.begin(), bench.target.flash.end(), 0x5A); });
            ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
            if (erase) {
                ASSERT_EQ(UpdiChipErase(bench.session), SerialResult::Ok);
            }
            const uint32_t page = bench.session.chip->flashPage;
            const auto image = Pattern(4 * page, 3);
            for (uint32_t at : {0u, 2 * page}) {
                ASSERT_EQ(UpdiWriteFlashPages(bench.session, at, image.data() + at, 2 * page),
                          SerialResult::Ok)
                    << part;
            }
            std::vector<uint8_t> back(4 * page);
            ASSERT_EQ(UpdiRead(bench.session, UpdiMemory::Flash, 0, back.data(), 4 * page),
                      SerialResult::Ok);
            EXPECT_EQ(back, image) << part << (erase ? " erased" : " not erased");
            EXPECT_EQ(UpdiWriteFlashPages(bench.session, page / 2, image.data(), page),
                      SerialResult::OutOfRange);
            UpdiClose(bench.session);
            bench.line.withTarget([&] {
                EXPECT_EQ(bench.target.busyViolations(), 0u) << part;
                EXPECT_EQ(bench.target.commandCollisions(), 0u) << part;
            });
        }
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

struct LockCase {
    const char* part;
    std::vector<uint8_t> lock, open; // a value that locks, and "no lock"
};

TEST(Updi, TheLockWrittenLocksTheChipFromItsNextResetAndTheEraseOpensIt) {
    const LockCase cases[] = {
        {"attiny416", {0x00}, {0xC5}},
        {"atmega3209", {0x3A}, {0xC5}},
        {"avr64da48", {0x00, 0x00, 0x00, 0x00}, {0x5C, 0xC5, 0xC5, 0x5C}},
        {"avr32dd32", {0x5C, 0xC5, 0xC5, 0x5D}, {0x5C, 0xC5, 0xC5, 0x5C}},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.part);
        UpdiBench bench(c.part);
        ASSERT_TRUE(bench.opened);
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
        const auto image = Pattern(700, 4);
        ASSERT_EQ(UpdiProgramFlash(bench.session, image.data(), 700), SerialResult::Ok);
        const uint32_t n = uint32_t(c.lock.size());
        ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::Lock, 0, c.lock.data(), n), SerialResult::Ok);
        // Written and read back, and not yet in force: the flash still reads.
        uint8_t byte = 0;
        EXPECT_EQ(UpdiRead(bench.session, UpdiMemory::Flash, 0, &byte, 1), SerialResult::Ok);
        bench.line.withTarget([&] {
            EXPECT_EQ(bench.target.lockBytes(), c.lock);
            EXPECT_FALSE(bench.target.locked());
        });
        UpdiClose(bench.session);
        bench.line.withTarget([&] { EXPECT_TRUE(bench.target.locked()); });

        // The next session finds it locked; nothing but the erase goes on.
        UpdiSession again;
        ASSERT_EQ(UpdiOpen(again, bench.link), SerialResult::Locked);
        EXPECT_EQ(UpdiRead(again, UpdiMemory::Flash, 0, &byte, 1), SerialResult::Locked);
        EXPECT_EQ(UpdiWrite(again, UpdiMemory::Lock, 0, c.open.data(), n), SerialResult::Locked);
        ASSERT_EQ(UpdiChipErase(again), SerialResult::Ok);
        std::vector<uint8_t> lock(n);
        ASSERT_EQ(UpdiRead(again, UpdiMemory::Lock, 0, lock.data(), n), SerialResult::Ok);
        EXPECT_EQ(lock, c.open);
        UpdiClose(again);
        bench.line.withTarget([&] {
            EXPECT_FALSE(bench.target.locked());
            EXPECT_TRUE(std::all_of(bench.target.flash.begin(), bench.target.flash.end(),
                                    [](uint8_t b) { return b == 0xFF; }));
        });
    }
}

TEST(Updi, WritesTheUserRowAndKeepsItThroughTheChipErase) {
    for (const char* part : {"attiny3226", "atmega1608", "avr128db48", "avr16dd32"}) {
        SCOPED_TRACE(part);
        UpdiBench bench(part);
        ASSERT_TRUE(bench.opened);
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
        const uint32_t rowBytes = bench.session.chip->userRowBytes;
        bench.line.withTarget([&] { std::fill(bench.target.userRow.begin(), bench.target.userRow.end(), 0x21); });
        const auto bytes = Pattern(rowBytes - 3, 12);
        ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::UserRow, 2, bytes.data(), uint32_t(bytes.size())),
                  SerialResult::Ok);
        const auto image = Pattern(300, 6);
        ASSERT_EQ(UpdiProgramFlash(bench.session, image.data(), 300), SerialResult::Ok);
        UpdiClose(bench.session);
        bench.line.withTarget([&] {
            const auto& row = bench.target.userRow;
            ASSERT_EQ(row.size(), size_t(rowBytes));
            EXPECT_EQ(row[0], 0x21);
            EXPECT_EQ(row[1], 0x21);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), row.begin() + 2));
            EXPECT_EQ(row.back(), 0x21);
        });
    }
}

// What the guard refuses is real on the simulated chip: SYSCFG0 that gives
// the UPDI pin away leaves the chip deaf after its next reset until a
// high-voltage pulse; on parts with a UPDI pin of their own the same
// RSTPINCFG bits change nothing for UPDI.
TEST(Updi, Syscfg0ThatGivesThePinAwayEndsUpdiAtTheNextReset) {
    struct PinCase {
        const char* part;
        uint8_t syscfg0, restore;
        bool lost;
    };
    const PinCase cases[] = {
        {"attiny1614", 0xF2, 0xF6, true}, // RSTPINCFG GPIO
        {"attiny824", 0xC8, 0xC4, true},  // RSTPINCFG RESET
        {"avr32dd32", 0xC8, 0xD8, true},  // UPDIPINCFG GPIO
        {"atmega4809", 0xC0, 0xC8, false},
        {"avr128da48", 0xC8, 0xC0, false},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.part);
        UpdiBench bench(c.part);
        ASSERT_TRUE(bench.opened);
        bench.session.timeoutMs = 50;
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
        ASSERT_EQ(UpdiWrite(bench.session, UpdiMemory::Fuses, 5, &c.syscfg0, 1), SerialResult::Ok);
        UpdiClose(bench.session);
        UpdiSession again;
        again.timeoutMs = 50;
        if (!c.lost) {
            EXPECT_EQ(UpdiOpen(again, bench.link), SerialResult::Ok);
            UpdiClose(again);
            continue;
        }
        EXPECT_EQ(UpdiOpen(again, bench.link), SerialResult::NoAnswer);
        bench.line.withTarget([&] {
            EXPECT_TRUE(bench.target.updiPinLost());
            bench.target.highVoltagePulse();
        });
        ASSERT_EQ(UpdiOpen(again, bench.link), SerialResult::Ok);
        ASSERT_EQ(UpdiWrite(again, UpdiMemory::Fuses, 5, &c.restore, 1), SerialResult::Ok);
        UpdiClose(again);
        UpdiSession third;
        EXPECT_EQ(UpdiOpen(third, bench.link), SerialResult::Ok);
        UpdiClose(third);
    }
}

// The UPDI clock bounds the line: the simulated chip takes no byte faster
// than its clock samples, and the engine raises the clock to the rate asked.
TEST(Updi, AFastLineNeedsTheClockRaisedAndGetsIt) {
    {
        // Straight at 460800 with the clock at its default 4 MHz: frame errors, no answer.
        UpdiBench bench("attiny1614", 460800);
        ASSERT_TRUE(bench.opened);
        const uint8_t ldcs[] = {0x55, 0x80}; // SYNCH, LDCS STATUSA
        ASSERT_TRUE(SerialWrite(bench.link, ldcs, 2));
        uint8_t in[3];
        EXPECT_EQ(bench.link.ops->read(bench.link.port, in, 3, 100), 2); // the echo alone
        bench.line.withTarget([&] {
            EXPECT_EQ(bench.target.maxBaud(), 235710u);
            EXPECT_EQ(bench.target.frameErrors(), 2u);
        });
    }
    struct ClockCase {
        const char* part;
        uint32_t baud, mhz;
    };
    const ClockCase cases[] = {
        {"attiny1614", 230400, 8}, {"attiny3227", 460800, 16}, {"atmega4809", 921600, 16},
        {"avr128da48", 460800, 16}, {"avr64dd32", 921600, 16},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(UpdiClockMHzForBaud(c.baud), c.mhz);
        UpdiBench bench(c.part, c.baud);
        ASSERT_TRUE(bench.opened);
        ASSERT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::Ok);
        EXPECT_EQ(bench.link.baud, c.baud);
        const auto image = Pattern(2000, 7);
        ASSERT_EQ(UpdiProgramFlash(bench.session, image.data(), 2000), SerialResult::Ok);
        UpdiClose(bench.session);
        bench.line.withTarget([&] {
            EXPECT_EQ(bench.target.frameErrors(), 0u);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), bench.target.flash.begin()));
        });
        // The UPDI turned off at the end is back at 4 MHz: the next session raises it again.
        UpdiSession again;
        ASSERT_EQ(UpdiOpen(again, bench.link), SerialResult::Ok);
        UpdiClose(again);
    }
    EXPECT_EQ(UpdiClockMHzForBaud(225000), 4u);
    EXPECT_EQ(UpdiClockMHzForBaud(450000), 8u);
    EXPECT_EQ(UpdiClockMHzForBaud(942841), 0u);
    {
        // Nothing answers (a bootloader is no UPDI): the link stays at the rate it was given.
        serialsim::Stk500Target boot(*serialsim::FindBootloaderPart("atmega328p"));
        serialsim::PtyLine line(boot);
        SerialLink link;
        std::string error;
        ASSERT_TRUE(OpenSerialPort(line.path().c_str(), 460800, kFrame8E2, &link, &error));
        UpdiSession session;
        session.timeoutMs = 50;
        EXPECT_EQ(UpdiOpen(session, link), SerialResult::NoAnswer);
        EXPECT_EQ(link.baud, 460800u);
        CloseSerialPort(&link);
    }
    UpdiBench tooFast("attiny1614", 1000000);
    ASSERT_TRUE(tooFast.opened);
    EXPECT_EQ(UpdiOpen(tooFast.session, tooFast.link), SerialResult::OutOfRange);
}

TEST(Updi, TheAskedRowMustBeTheChipFound) {
    UpdiBench bench("attiny3217");
    ASSERT_TRUE(bench.opened);
    bench.session.chip = FindUpdiChip("ATtiny3224");
    EXPECT_EQ(UpdiOpen(bench.session, bench.link), SerialResult::UnknownChip);
}

// --- the bootloader -------------------------------------------------------

struct BootBench {
    explicit BootBench(const char* part = "atmega328p")
        : target(*serialsim::FindBootloaderPart(part)), line(target) {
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

// The ATmega2560 behind its STK500v2 bootloader: framed messages, flash
// past 128 KiB (the extended address), EEPROM, the boot section kept.
TEST(Stk500v2, WritesFlashPast128KiBAndEepromAndLeavesTheBootSection) {
    BootBench bench("atmega2560");
    ASSERT_TRUE(bench.opened);
    std::vector<uint8_t> boot;
    bench.line.withTarget([&] {
        boot.assign(bench.target.flash.end() - 8192, bench.target.flash.end());
        std::fill(bench.target.eeprom.begin(), bench.target.eeprom.end(), 0x77);
    });
    Stk500v2Session session;
    ASSERT_EQ(Stk500v2Open(session, bench.link), SerialResult::Ok);
    EXPECT_STREQ(session.chip->name, "ATmega2560");
    // From 120 KiB to past 136 KiB: the word addresses cross 0x10000.
    const uint32_t at = 120 * 1024;
    const auto image = Pattern(17000, 5);
    ASSERT_EQ(Stk500v2Write(session, Stk500Memory::Flash, at, image.data(), 17000), SerialResult::Ok);
    const auto bytes = Pattern(300, 2);
    ASSERT_EQ(Stk500v2Write(session, Stk500Memory::Eeprom, 3001, bytes.data(), 300), SerialResult::Ok);
    std::vector<uint8_t> tooLong(257, 0x00);
    EXPECT_EQ(Stk500v2Write(session, Stk500Memory::Flash, 262144 - 8192 - 256, tooLong.data(), 257),
              SerialResult::OutOfRange);
    uint8_t odd[3];
    ASSERT_EQ(Stk500v2Read(session, Stk500Memory::Flash, at + 2, odd, 3), SerialResult::Ok);
    EXPECT_TRUE(std::equal(odd, odd + 3, image.begin() + 2));
    Stk500v2Close(session);
    bench.line.withTarget([&] {
        const auto& flash = bench.target.flash;
        EXPECT_EQ(flash[at - 1], 0xFF);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + at));
        EXPECT_EQ(flash[at + 17000], 0xFF);
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), flash.end() - 8192));
        const auto& eeprom = bench.target.eeprom;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), eeprom.begin() + 3001));
        EXPECT_EQ(eeprom[3000], 0x77);
        EXPECT_EQ(eeprom[3301], 0x77);
        EXPECT_TRUE(bench.target.running());
    });
}

TEST(Stk500v2, AStopChangesNothingAndTheReadBackCatchesAStuckBit) {
    BootBench bench("atmega2560");
    ASSERT_TRUE(bench.opened);
    std::atomic<int32_t> stop{1};
    Stk500v2Session session;
    session.stop = &stop;
    bench.line.withTarget([&] {
        std::fill(bench.target.flash.begin(), bench.target.flash.begin() + 4096, 0x42);
        bench.target.stickFlashBit(131072 + 300, 6, true);
    });
    ASSERT_EQ(Stk500v2Open(session, bench.link), SerialResult::Ok);
    const std::vector<uint8_t> zeros(512, 0x00);
    EXPECT_EQ(Stk500v2Write(session, Stk500Memory::Flash, 0, zeros.data(), 512), SerialResult::Stopped);
    bench.line.withTarget([&] { EXPECT_EQ(bench.target.flash[0], 0x42); });
    stop = 0;
    EXPECT_EQ(Stk500v2Write(session, Stk500Memory::Flash, 131072, zeros.data(), 512),
              SerialResult::VerifyFailed);
    // A bootloader of the other kind is not taken for this one.
    BootBench other("atmega328p");
    ASSERT_TRUE(other.opened);
    Stk500v2Session wrong;
    wrong.timeoutMs = 50;
    EXPECT_EQ(Stk500v2Open(wrong, other.link), SerialResult::NoAnswer);
}

} // namespace
