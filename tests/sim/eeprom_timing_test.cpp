// EEPROM writes as the datasheets time them: tWD_EEPROM per model, the
// ATmega48/88/168's RDY/BSY poll and 4-byte EEPROM pages, and a write issued
// before the previous one completed, which is lost and counted.
#include <cctype>

#include "sim_test_support.h"

namespace {

// The MCU list's row of a simulated model ("atmega16": MEGA16).
int32_t ListIndex(const std::string& model) {
    std::string name = model.substr(2);
    for (char& ch : name)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return McuIndexOfListName(name.c_str());
}

class EepromTiming : public SimTest {
  protected:
    kq417sim::TargetMemories Memories() {
        kq417sim::TargetMemories m;
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }
};

// A second byte write a millisecond short of tWD_EEPROM is lost and listed as a
// violation; one after tWD_EEPROM lands (library calls cost no time here, an
// instruction on the hardware stream 32 us).
TEST_F(EepromTiming, TheNextWriteWaitsForTheModelsWriteTime) {
    struct Case {
        const char* model;
        uint32_t writeMs; // tWD_EEPROM, rounded up
    };
    const Case cases[] = {{"atmega8", 9},   {"atmega16", 9},   {"atmega32", 9},   {"atmega64", 9},
                          {"atmega128", 9}, {"atmega8515", 9}, {"atmega8535", 9}, {"atmega48", 4},
                          {"atmega88", 4},  {"atmega168", 4}};
    for (const Case& c : cases) {
        for (const bool early : {true, false}) {
            SCOPED_TRACE(std::string(c.model) + (early ? " early" : " in time"));
            Programming(c.model, ListIndex(c.model), "clock call-us 0");
            Avr({0xC0, 0x00, 0x10, 0x11});
            SleepMs(early ? c.writeMs - 1 : c.writeMs);
            Avr({0xC0, 0x00, 0x11, 0x22});
            SleepMs(c.writeMs);
            EXPECT_EQ(Memories().eeprom[0x11], early ? 0xFF : 0x22);
            EXPECT_EQ(Memories().eeprom[0x10], 0x11);
            EXPECT_EQ(kq417sim::Violations().size(), early ? 1u : 0u);
            EXPECT_EQ(kq417sim::GetCounters().eepromWrites, 2u);
        }
    }
}

TEST_F(EepromTiming, ScenarioTimingOverridesTheModel) {
    Programming("atmega168", kMega168, "timing eeprom-us 12000");
    Avr({0xC0, 0x00, 0x00, 0x01});
    SleepMs(8);
    EXPECT_EQ(AvrRead(0xF0, 0x00, 0x00), 0xFF) << "busy beyond tWD_EEPROM";
    SleepMs(5);
    EXPECT_EQ(AvrRead(0xF0, 0x00, 0x00), 0xFE);
}

// Load EEPROM Memory Page, Write EEPROM Memory Page: only the loaded bytes of
// the page change; the page is busy for tWD_EEPROM, RDY/BSY says so.
TEST_F(EepromTiming, PageModeAltersOnlyTheLoadedBytes) {
    for (const char* model : {"atmega48", "atmega88", "atmega168"}) {
        SCOPED_TRACE(model);
        Programming(model, ListIndex(model), "eeprom-fill 0x5A");
        Avr({0xC1, 0x00, 0x00, 0x10}); // byte 0 of the page
        Avr({0xC1, 0x00, 0x02, 0x12}); // byte 2
        Avr({0xC2, 0x00, 0x09, 0x00}); // the page of address 9: bytes 8..11
        EXPECT_EQ(AvrRead(0xF0, 0x00, 0x00), 0xFF);
        EXPECT_EQ(AvrRead(0xA0, 0x00, 0x0B), 0xFF) << "a byte of the page being written";
        EXPECT_EQ(AvrRead(0xA0, 0x00, 0x0C), 0x5A) << "the next page reads";
        SleepMs(4);
        EXPECT_EQ(AvrRead(0xF0, 0x00, 0x00), 0xFE);
        const kq417sim::TargetMemories m = Memories();
        EXPECT_EQ(Bytes(m.eeprom.begin() + 7, m.eeprom.begin() + 13),
                  (Bytes{0x5A, 0x10, 0x5A, 0x12, 0x5A, 0x5A}));
        EXPECT_EQ(kq417sim::GetCounters().eepromWrites, 2u);
        ExpectNoViolation();

        // A page write while the previous one runs is lost.
        Avr({0xC1, 0x00, 0x00, 0x77});
        Avr({0xC2, 0x00, 0x00, 0x00});
        Avr({0xC1, 0x00, 0x01, 0x66});
        Avr({0xC2, 0x00, 0x04, 0x00});
        SleepMs(4);
        EXPECT_EQ(Memories().eeprom[0], 0x77);
        EXPECT_EQ(Memories().eeprom[5], 0x5A);
        EXPECT_EQ(kq417sim::Violations().size(), 1u);
    }
}

TEST_F(EepromTiming, ModelsWithoutPageModeIgnoreItsInstructions) {
    Programming("atmega16", kMega16, "eeprom-fill 0x5A");
    Avr({0xC1, 0x00, 0x00, 0x10});
    Avr({0xC2, 0x00, 0x00, 0x00});
    EXPECT_EQ(AvrRead(0xA0, 0x00, 0x00), 0x5A);
    EXPECT_EQ(kq417sim::GetCounters().eepromWrites, 0u);
    EXPECT_EQ(Avr({0xF0, 0x00, 0x00, 0x00})[3], 0x00) << "no RDY/BSY answer: the echo";
}

} // namespace
