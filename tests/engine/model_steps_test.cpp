// The steps by a model's datasheet facts on the simulated targets: the wait
// after a self-timed write with its ready poll, and EEPROM page writes.
#include "bridge_streams.h"
#include "mcu_catalogue_more.h"
#include "model_steps.h"
#include "sim_fixture.h"

namespace {

class ModelSteps : public SimBridge {
  protected:
    // The target pulsed into programming mode and enabled.
    void Enter(const std::string& lines) {
        Attach(lines);
        ASSERT_EQ(AvrHoldReset(0), 1);
        ASSERT_EQ(AvrResetPulse(0), 1);
        SleepMs(30);
        uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
        ASSERT_EQ(AvrTransfer(0, 4, enable, 0), 1);
        ASSERT_EQ(enable[2], 0x53);
    }
    static void Send(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        uint8_t instruction[4] = {a, b, c, d};
        ASSERT_EQ(AvrTransfer(0, 4, instruction, 0), 1);
    }
    static kq417sim::TargetMemories Chip() {
        kq417sim::TargetMemories memories;
        EXPECT_TRUE(kq417sim::ReadTarget(0, memories));
        return memories;
    }
};

TEST_F(ModelSteps, ARecordsWaitSleepsItsTimeThenPollsUntilReady) {
    const McuInfo& m328pb = *FindMcuByName("ATmega328PB");
    struct Case {
        const char* name;
        const char* timing;
        EngineResult result;
    } const kCases[] = {
        {"as the datasheet says", "", kResultOk},
        {"a slower chip: the poll waits for it", "timing erase-us 40000", kResultOk},
        {"a chip that stays busy", "timing erase-us 2000000", kResultVerifyFailed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Enter(std::string("target atmega328pb\nflash-fill 0x00\n") + c.timing);
        const uint64_t start = kq417sim::NowNs();
        Send(0xAC, 0x80, 0x00, 0x00);
        EXPECT_EQ(WaitFor(0, m328pb.eraseWait, 0), c.result);
        EXPECT_GE(kq417sim::NowNs() - start, 11000000u) << "10.5 ms in whole milliseconds";
        if (c.result == kResultOk) {
            uint8_t poll[4] = {0xF0, 0x00, 0x00, 0x00};
            ASSERT_EQ(AvrTransfer(0, 4, poll, 0), 1);
            EXPECT_EQ(poll[3] & 1, 0) << "ready";
        }
    }
    // A fixed wait (MORVANE's 50 ms after a chip erase): the time alone.
    Enter("target atmega16");
    const uint64_t start = kq417sim::NowNs();
    const uint64_t calls = Calls(kq417sim::Function::WriteRead);
    EXPECT_EQ(WaitFor(0, kMcuList[McuIndexOfListName("MEGA16")].eraseWait, 0), kResultOk);
    EXPECT_EQ(kq417sim::NowNs() - start, 50000000u);
    EXPECT_EQ(Calls(kq417sim::Function::WriteRead), calls);
}

TEST_F(ModelSteps, EepromPageWriteTakesTheLoadedBytesOfOnePage) {
    const McuInfo& m2560 = *FindMcuByName("m2560"); // 8-byte pages
    const uint8_t bytes[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    for (int hardware = 0; hardware < 2; ++hardware) {
        SCOPED_TRACE(hardware ? "hardware stream" : "bit-banged");
        Enter("target atmega2560");
        EXPECT_EQ(WriteEepromPage(0, m2560, 0x0FF0, bytes, 8, hardware), kResultOk);
        EXPECT_EQ(WriteEepromPage(0, m2560, 0x0FFA, bytes, 3, hardware), kResultOk);
        const kq417sim::TargetMemories chip = Chip();
        EXPECT_EQ(std::vector<uint8_t>(chip.eeprom.begin() + 0xFF0, chip.eeprom.end()),
                  (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xFF, 0xFF,
                                        0x10, 0x11, 0x12, 0xFF, 0xFF, 0xFF}));
    }
    // Nothing is sent for a write that leaves its page or a model without pages.
    const uint64_t calls = Calls(kq417sim::Function::WriteRead);
    EXPECT_EQ(WriteEepromPage(0, m2560, 0x0FFC, bytes, 5, 0), kResultUnsupported);
    EXPECT_EQ(WriteEepromPage(0, kMcuList[2], 0, bytes, 4, 0), kResultUnsupported);
    EXPECT_EQ(Calls(kq417sim::Function::WriteRead), calls);
}

} // namespace
