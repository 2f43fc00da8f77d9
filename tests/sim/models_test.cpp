// The further simulated chips: each model's own facts where they differ from
// the MCU list's (extended address, EEPROM page mode, fuse bytes and their
// fixed bits, datasheet write times).
#include "sim_test_support.h"

namespace {

class Models : public SimTest {
  protected:
    void TearDown() override {
        ExpectNoViolation();
        SimTest::TearDown();
    }
    // Bridge 0 with the model, pulsed into programming mode and enabled.
    void Enter(const std::string& model, const std::string& extra = "") {
        Load("bridge 0\ntarget " + model + "\n" + extra);
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        Reenter();
    }
    void Reenter() {
        ASSERT_EQ(AvrHoldReset(0), 1);
        ASSERT_EQ(AvrResetPulse(0), 1);
        SleepMs(30);
        ASSERT_EQ(Avr({0xAC, 0x53, 0x00, 0x00})[2], 0x53);
    }
    kq417sim::TargetMemories Memories() {
        kq417sim::TargetMemories m;
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }
    // Loads word 0 of a 128-word page and writes the page at `word`.
    static void WritePage(uint32_t word, uint8_t low, uint8_t high) {
        Avr({0x40, 0x00, 0x00, low, 0x48, 0x00, 0x00, high, 0x4C, static_cast<uint8_t>(word >> 8),
             static_cast<uint8_t>(word), 0x00});
        SleepMs(5);
    }
};

TEST_F(Models, ExtendedAddressByteSelectsTheSegmentOfPagesAndReads) {
    Enter("atmega2560");
    WritePage(0x0100, 0x11, 0x12); // segment 0: byte 0x00200
    Avr({0x4D, 0x00, 0x01, 0x00});
    WritePage(0x0100, 0x21, 0x22); // segment 1: byte 0x20200
    Avr({0x4D, 0x00, 0x03, 0x00});
    WritePage(0xFF80, 0x41, 0x42); // the last page: byte 0x3FF00
    const kq417sim::TargetMemories m = Memories();
    EXPECT_EQ(m.flash[0x00200], 0x11);
    EXPECT_EQ(m.flash[0x20200], 0x21);
    EXPECT_EQ(m.flash[0x20201], 0x22);
    EXPECT_EQ(m.flash[0x3FF00], 0x41);
    EXPECT_EQ(m.flash[0x1FF00], 0xFF);
    // Reads follow the byte as last loaded, and it holds until the next.
    EXPECT_EQ(AvrRead(0x28, 0xFF, 0x80), 0x42);
    Avr({0x4D, 0x00, 0x01, 0x00});
    EXPECT_EQ(AvrRead(0x20, 0x01, 0x00), 0x21);
    EXPECT_EQ(AvrRead(0x20, 0x01, 0x00), 0x21);
    // Programming mode starts again in segment 0.
    Reenter();
    EXPECT_EQ(AvrRead(0x20, 0x01, 0x00), 0x11);

    // A chip of 128 KiB or less has no such byte: the instruction changes nothing.
    Enter("atmega1284p");
    Avr({0x4D, 0x00, 0x01, 0x00});
    WritePage(0x0100, 0x33, 0x34);
    EXPECT_EQ(Memories().flash[0x00200], 0x33);
}

TEST_F(Models, EepromPageModeWritesTheLoadedBytesOfThePage) {
    Enter("atmega328p"); // 4-byte EEPROM pages
    Avr({0xC0, 0x00, 0x0B, 0x5A});
    SleepMs(4);
    Avr({0xC1, 0x00, 0x00, 0x10, 0xC1, 0x00, 0x01, 0x11, 0xC1, 0x00, 0x02, 0x12});
    Avr({0xC2, 0x00, 0x08, 0x00}); // the page of bytes 8..11
    // 3.6 ms to write: meanwhile the page reads 0xFF.
    EXPECT_EQ(AvrRead(0xA0, 0x00, 0x09), 0xFF);
    SleepMs(4);
    const kq417sim::TargetMemories m = Memories();
    EXPECT_EQ(m.eeprom[0x08], 0x10);
    EXPECT_EQ(m.eeprom[0x0A], 0x12);
    EXPECT_EQ(m.eeprom[0x0B], 0x5A) << "a byte not loaded keeps its value";
    EXPECT_EQ(AvrRead(0xA0, 0x00, 0x09), 0x11);

    // The MCU list's chips write their EEPROM byte by byte only.
    Enter("atmega16");
    Avr({0xC1, 0x00, 0x00, 0x10});
    Avr({0xC2, 0x00, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().eeprom[0x00], 0xFF);
}

TEST_F(Models, Attiny13aHasTwoFuseBytesWithSpienAndEesaveInTheLowOne) {
    Enter("attiny13a");
    EXPECT_EQ(AvrRead(0x50, 0x00, 0x00), 0x6A);
    EXPECT_EQ(AvrRead(0x58, 0x08, 0x00), 0xFF);
    EXPECT_EQ(AvrRead(0x50, 0x08, 0x00), 0xFF) << "no extended fuse byte";
    Avr({0xAC, 0xA4, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x50, 0x08, 0x00), 0xFF);
    // SPIEN (low bit 7) stays programmed; high bits 7..5 do not exist.
    Avr({0xAC, 0xA0, 0x00, 0xFF});
    SleepMs(5);
    Avr({0xAC, 0xA8, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x50, 0x00, 0x00), 0x7F);
    EXPECT_EQ(AvrRead(0x58, 0x08, 0x00), 0xE0);
    // Two lock bits; the others read 1.
    Avr({0xAC, 0xE0, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(AvrRead(0x58, 0x00, 0x00), 0xFC);
    // EESAVE (low bit 6) programmed keeps the EEPROM through a chip erase.
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(5);
    Avr({0xC0, 0x00, 0x03, 0x5A});
    SleepMs(5);
    Avr({0xAC, 0xA0, 0x00, 0x3F});
    SleepMs(5);
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(5);
    EXPECT_EQ(Memories().eeprom[0x03], 0x5A);
    EXPECT_EQ(Memories().lock, 0xFF);
}

TEST_F(Models, Attiny2313aKeepsItsEepromByHighBitSix) {
    Enter("attiny2313a");
    Avr({0xC0, 0x00, 0x01, 0x5A});
    SleepMs(5);
    Avr({0xAC, 0xA8, 0x00, 0xF7}); // bit 3 programmed: a brown-out level, not EESAVE
    SleepMs(5);
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().eeprom[0x01], 0xFF);
    Avr({0xC0, 0x00, 0x01, 0x5A});
    SleepMs(5);
    Avr({0xAC, 0xA8, 0x00, 0xBF}); // EESAVE
    SleepMs(5);
    Avr({0xAC, 0x80, 0x00, 0x00});
    SleepMs(10);
    EXPECT_EQ(Memories().eeprom[0x01], 0x5A);
}

TEST_F(Models, DatasheetTimesAndTheReadyPoll) {
    struct Case {
        const char* model;
        uint32_t eraseUs;
    } const kCases[] = {{"atmega328pb", 10500}, {"atmega2560", 9000}, {"attiny13a", 4500}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.model);
        Enter(c.model);
        WritePage(0, 0x00, 0x00);
        const uint64_t start = kq417sim::NowNs();
        Avr({0xAC, 0x80, 0x00, 0x00});
        uint32_t polls = 0;
        while (AvrRead(0xF0, 0x00, 0x00) & 1)
            ++polls;
        const uint64_t tookUs = (kq417sim::NowNs() - start) / 1000;
        EXPECT_GE(tookUs, c.eraseUs);
        EXPECT_LT(tookUs, c.eraseUs + 2000);
        EXPECT_GT(polls, 0u);
        EXPECT_EQ(AvrRead(0x20, 0x00, 0x00), 0xFF);
    }
    // A scenario's timing line still sets them.
    Enter("atmega328pb", "timing erase-us 100\n");
    Avr({0xAC, 0x80, 0x00, 0x00});
    EXPECT_EQ(AvrRead(0xF0, 0x00, 0x00), 0xFE);
}

} // namespace
