// The simulated targets: programming entry, busy times, memories, fuses, locks.
#include "sim_test_support.h"

namespace {

class Targets : public SimTest {
  protected:
    void TearDown() override {
        ExpectNoViolation();
        SimTest::TearDown();
    }
    kq417sim::TargetMemories Memories() {
        kq417sim::TargetMemories m;
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }
};

// ATmega16: 64-word pages. Loads word 0 of `page` with low/high and writes it.
Bytes WritePage(uint8_t page, uint8_t low, uint8_t high) {
    const uint16_t word = static_cast<uint16_t>(page * 64);
    return {0x40,
            0x00,
            0x00,
            low,
            0x48,
            0x00,
            0x00,
            high,
            0x4C,
            static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word),
            0x00};
}

TEST_F(Targets, AvrEntryNeedsTheResetPulseTheClockLowAndTheWait) {
    struct Entry {
        const char* name;
        std::vector<Bytes> streams;
        uint32_t waitMs;
        bool answers;
    };
    const Bytes hold = {0xAB, 0x80, 0x6A, 0xE0, 0x20};
    const Entry entries[] = {
        {"held low and pulsed, 20 ms", {hold, {0xAB, 0x82, 0x20}, {0xAB, 0x80, 0x20}}, 20, true},
        {"held low only", {hold}, 200, false},
        {"pulsed, enable too early", {hold, {0xAB, 0x82, 0x20}, {0xAB, 0x80, 0x20}}, 5, false},
        {"pulse ends with the clock high",
         {hold, {0xAB, 0x8A, 0x20}, {0xAB, 0x88, 0x20}},
         200,
         false},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        Load("bridge 0\ntarget atmega16");
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        for (Bytes stream : e.streams) {
            uint32_t count = static_cast<uint32_t>(stream.size());
            ASSERT_NE(KQ417WriteData(0, stream.data(), &count), 0);
        }
        uint8_t clockLow[] = {0xAB, 0x80, 0x20};
        uint32_t count = 3;
        ASSERT_NE(KQ417WriteData(0, clockLow, &count), 0);
        kq417sim::HostWait(e.waitMs);
        Bytes enable = {0xAC, 0x53, 0x00, 0x00};
        ASSERT_EQ(AvrTransfer(0, 4, enable.data(), 0), 1);
        EXPECT_EQ(enable[2] == 0x53, e.answers);
    }
}

TEST_F(Targets, At89EntryNeedsResetHighAndTheWait) {
    for (uint32_t waitMs : {2u, 20u}) {
        SCOPED_TRACE(waitMs);
        Load("bridge 0\ntarget at89s51");
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        ASSERT_EQ(At89LinesLow(0), 1);
        ASSERT_EQ(At89HoldReset(0), 1);
        kq417sim::HostWait(waitMs);
        EXPECT_EQ(At89Read(0xAC, 0x53, 0x00) == 0x69, waitMs >= 10);
    }
}

// Each row starts a self-timed operation, then tries an operation while it
// runs (ignored; an EEPROM write during an EEPROM write is also a violation)
// and again after its time (done).
TEST_F(Targets, WhileBusyLoadsWritesAndErasesAreIgnored) {
    struct BusyCase {
        const char* name;
        Bytes start;
        uint32_t busyUs;
        Bytes attempt;
        Bytes probe; // a read instruction
        uint8_t ignored, done;
        bool violation = false;
    };
    const BusyCase cases[] = {
        {"page write, then another page",
         WritePage(0, 0x11, 0x22),
         4500,
         WritePage(1, 0x33, 0x44),
         {0x20, 0x00, 0x40, 0x00},
         0xFF,
         0x33},
        {"page write, then an EEPROM write",
         WritePage(0, 0x11, 0x22),
         4500,
         {0xC0, 0x00, 0x05, 0x5A},
         {0xA0, 0x00, 0x05, 0x00},
         0xFF,
         0x5A},
        {"EEPROM write, then another",
         {0xC0, 0x00, 0x01, 0xA1},
         9000,
         {0xC0, 0x00, 0x02, 0xA2},
         {0xA0, 0x00, 0x02, 0x00},
         0xFF,
         0xA2,
         true},
        {"chip erase, then a page write",
         {0xAC, 0x80, 0x00, 0x00},
         9000,
         WritePage(2, 0x66, 0x77),
         {0x28, 0x00, 0x80, 0x00},
         0xFF,
         0x77},
        {"fuse write, then a fuse write",
         {0xAC, 0xA0, 0x00, 0xE4},
         4500,
         {0xAC, 0xA0, 0x00, 0x24},
         {0x50, 0x00, 0x00, 0x00},
         0xE4,
         0x24},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Programming("atmega16", kMega16);
        Avr(c.start);
        Avr(c.attempt);
        SleepMs(c.busyUs / 1000 + 1);
        EXPECT_EQ(Avr(c.probe)[3], c.ignored) << "ignored while busy";
        EXPECT_EQ(kq417sim::Violations().size(), c.violation ? 1u : 0u);
        Avr(c.attempt);
        SleepMs(20);
        EXPECT_EQ(Avr(c.probe)[3], c.done) << "done when not busy";
        if (c.violation) Load("bridge 0"); // taken; TearDown expects none
    }
}

TEST_F(Targets, ABusyPageOrEepromCellReadsFF) {
    Programming("atmega16", kMega16);
    Avr(WritePage(3, 0x01, 0x02));
    EXPECT_EQ(AvrRead(0x20, 0x00, 0xC0), 0xFF) << "the page being written";
    EXPECT_EQ(AvrRead(0x30, 0x00, 0x01), 0x94) << "other reads go on";
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x20, 0x00, 0xC0), 0x01);
    EXPECT_EQ(AvrRead(0x28, 0x00, 0xC0), 0x02);

    Avr({0xC0, 0x01, 0x00, 0x42});
    EXPECT_EQ(AvrRead(0xA0, 0x01, 0x00), 0xFF);
    SleepMs(9);
    EXPECT_EQ(AvrRead(0xA0, 0x01, 0x00), 0x42);
}

TEST_F(Targets, At89PageWriteNeedsItsPacing) {
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        Programming("at89s52", kMcuAt89S52);
        Bytes data(256);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        if (paced) {
            Bytes command = {0x50, 0x01};
            command.insert(command.end(), data.begin(), data.end());
            At89(command);
        } else {
            At89({0x50, 0x01}); // the header alone carries the delays
            At89(data);
        }
        const uint8_t out[2] = {0x30, 0x01};
        Bytes page(256);
        ASSERT_EQ(At89Exchange(0, 2, out, 256, page.data()), 1);
        EXPECT_EQ(page == data, paced);
    }
}

TEST_F(Targets, AvrFlashAndEepromSemantics) {
    Programming("atmega16", kMega16);
    // A page write only clears bits: without an erase the contents merge.
    Avr(WritePage(0, 0x0F, 0xF0));
    SleepMs(5);
    Avr(WritePage(0, 0xF3, 0x3F));
    SleepMs(5);
    EXPECT_EQ(Memories().flash[0], 0x03);
    EXPECT_EQ(Memories().flash[1], 0x30);
    // EEPROM bytes are erased and written in one step.
    Avr({0xC0, 0x00, 0x10, 0x0F});
    SleepMs(9);
    Avr({0xC0, 0x00, 0x10, 0xF0});
    SleepMs(9);
    EXPECT_EQ(Memories().eeprom[0x10], 0xF0);
    // Chip erase clears flash and EEPROM, or flash only with EESAVE programmed.
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().flash[0], 0xFF);
    EXPECT_EQ(Memories().eeprom[0x10], 0xFF);
    Avr({0xC0, 0x00, 0x10, 0x5A});
    SleepMs(9);
    Avr({0xAC, 0xA8, 0x00, 0x91}); // high fuse with EESAVE (bit 3) programmed
    SleepMs(5);
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().eeprom[0x10], 0x5A);
}

TEST_F(Targets, AvrFusesAndLockBits) {
    Programming("atmega48", kMega48);
    EXPECT_EQ(AvrRead(0x50, 0x00, 0x00), 0x62);
    EXPECT_EQ(AvrRead(0x58, 0x08, 0x00), 0xDF);
    EXPECT_EQ(AvrRead(0x50, 0x08, 0x00), 0xFF);
    EXPECT_EQ(AvrRead(0x58, 0x00, 0x00), 0xFF);
    // SPIEN (high fuse bit 5) cannot be changed through serial programming.
    Avr({0xAC, 0xA8, 0x00, 0xFF});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x58, 0x08, 0x00), 0xDF);
    // Unimplemented extended fuse bits read 1.
    Avr({0xAC, 0xA4, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x50, 0x08, 0x00), 0xFE);

    // Lock1 programmed: no more programming of memories or fuses.
    Avr({0xAC, 0xE0, 0x00, 0xFE});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x58, 0x00, 0x00), 0xFE);
    Avr(WritePage(0, 0x00, 0x00));
    SleepMs(5);
    Avr({0xC0, 0x00, 0x00, 0x00});
    SleepMs(9);
    Avr({0xAC, 0xA0, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(Memories().flash[0], 0xFF);
    EXPECT_EQ(Memories().eeprom[0], 0xFF);
    EXPECT_EQ(Memories().lowFuse, 0x62);
    // Lock bits are only programmed further; a chip erase clears them.
    Avr({0xAC, 0xE0, 0x00, 0xFF});
    SleepMs(5);
    EXPECT_EQ(Memories().lock, 0xFE);
    // Lock2 as well (mode 3), or Lock2 alone: reads no longer give the content.
    Avr({0xAC, 0xE0, 0x00, 0xFC});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x20, 0x00, 0x00), 0x00) << "read protected: not the erased 0xFF";
    EXPECT_EQ(AvrRead(0xA0, 0x00, 0x00), 0x00);
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().lock, 0xFF);
}

TEST_F(Targets, At89ByteModeAndLockBits) {
    Programming("at89s51", kMcuAt89S51);
    At89({0x40, 0x02, 0x10, 0x3C});
    SleepMs(1);
    EXPECT_EQ(At89Read(0x20, 0x02, 0x10), 0x3C);
    EXPECT_EQ(At89Read(0x24, 0x00, 0x00), 0x00);
    // Lock bits one instruction each, in rising order.
    for (uint8_t n : {0xE0, 0xE1, 0xE2}) {
        At89({0xAC, n, 0x00, 0x00});
        SleepMs(5);
    }
    EXPECT_EQ(At89Read(0x24, 0x00, 0x00), 0x0C);
    EXPECT_EQ(At89Read(0x20, 0x02, 0x10), 0xC3) << "LB2: verify disabled, not the content";
    At89({0x40, 0x02, 0x11, 0x00});
    SleepMs(1);
    EXPECT_EQ(Memories().flash[0x211], 0xFF) << "LB1: programming disabled";
    At89({0xAC, 0x80, 0x00, 0x00});
    SleepMs(500);
    EXPECT_EQ(At89Read(0x24, 0x00, 0x00), 0x00);
    EXPECT_EQ(Memories().flash[0x210], 0xFF);
}

} // namespace
