// Reading flash and EEPROM back on the simulated targets.
#include <gtest/gtest.h>

#include <vector>

#include "config_bytes.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "memory_read.h"
#include "sim_fixture.h"
#include "mcu_rows.h"

namespace {

using kq417sim::Function;

class SimReading : public SimBridge {
  protected:
    // Attaches the target with its memories filled from a pattern.
    kq417sim::TargetMemories Fill(const std::string& target, uint32_t version = 0x30) {
        Attach("target " + target, version);
        kq417sim::TargetMemories memories;
        EXPECT_TRUE(kq417sim::ReadTarget(0, memories));
        uint32_t x = 0x2468ACE1;
        for (auto* memory : {&memories.flash, &memories.eeprom})
            for (uint8_t& b : *memory) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(x >> 16);
            }
        EXPECT_TRUE(kq417sim::WriteTarget(0, memories));
        return memories;
    }
};

TEST_F(SimReading, WholeMemoriesOnEachPath) {
    struct {
        const char* target;
        int32_t mcu;
        int fast;
        bool eeprom;
        uint32_t n;        // not always a whole number of pages
        uint64_t spiCalls; // hardware stream calls expected
    } cases[] = {
        {"atmega16", kMega16, 0, false, 16384, 0},
        {"atmega16", kMega16, 1, false, 16384 - 100, 128},
        {"atmega8", kMega8, 0, false, 1000, 0},
        {"atmega16", kMega16, 0, true, 512, 0},
        {"atmega128", kMega128, 1, true, 4096, 16},
        {"atmega128", kMega128, 1, true, 300, 2},
        {"at89s52", kMcuAt89S52, 0, false, 8192 - 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.eeprom ? " eeprom" : " flash") +
                     (c.fast ? " fast" : ""));
        const kq417sim::TargetMemories chip = Fill(c.target);
        g_mcuIndex = c.mcu;
        g_fastSerialMode = c.fast;
        g_stopFlag = 0;
        ASSERT_EQ(IdentifyMcu(), kResultOk);
        const uint64_t spiBefore = Calls(Function::StreamSPI4);
        std::vector<uint8_t> out(c.n + 1, 0x5A);
        ASSERT_EQ(c.eeprom ? ReadEeprom(out.data(), c.n) : ReadFlash(out.data(), c.n), kResultOk);
        const std::vector<uint8_t>& memory = c.eeprom ? chip.eeprom : chip.flash;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.n, memory.begin()));
        EXPECT_EQ(out[c.n], 0x5A) << "nothing beyond n is written";
        EXPECT_EQ(Calls(Function::StreamSPI4) - spiBefore, c.spiCalls);
    }
}

TEST_F(SimReading, RefusalsStopsAndFailures) {
    Fill("atmega16");
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    std::vector<uint8_t> out(20000);
    const uint64_t calls = kq417sim::GetCounters().calls;
    EXPECT_EQ(ReadFlash(out.data(), 16385), kResultTooLarge);
    EXPECT_EQ(ReadEeprom(out.data(), 513), kResultTooLarge);
    g_mcuIndex = kMcuAuto;
    EXPECT_EQ(ReadFlash(out.data(), 10), kResultUnsupported);
    g_mcuIndex = kMcuAt89S52;
    EXPECT_EQ(ReadEeprom(out.data(), 10), kResultUnsupported);
    EXPECT_EQ(kq417sim::GetCounters().calls, calls) << "nothing sent";

    // A stop is seen after the first page (or EEPROM byte) while more remain.
    g_mcuIndex = kMega16;
    g_stopFlag = 1;
    uint64_t before = Calls(Function::WriteRead);
    EXPECT_EQ(ReadFlash(out.data(), 1000), kResultStopped);
    EXPECT_EQ(Calls(Function::WriteRead) - before, 128u) << "one page of 128 bytes";
    EXPECT_EQ(ReadFlash(out.data(), 128), kResultOk) << "one page: nothing left to stop";
    before = Calls(Function::WriteRead);
    EXPECT_EQ(ReadEeprom(out.data(), 10), kResultStopped);
    EXPECT_EQ(Calls(Function::WriteRead) - before, 1u);
    g_stopFlag = 0;
}

// The lock bits say whether a read gives the content: where they disable
// verifying, no byte read is the chip's.
TEST_F(SimReading, LockBitsTellWhetherAReadGivesTheContent) {
    const struct {
        const char* target; // with its lock line
        int32_t mcu;
        bool readDisabled, writeDisabled;
    } cases[] = {
        {"atmega16\nfuses lock 0xFF", kMega16, false, false},
        {"atmega16\nfuses lock 0xFE", kMega16, false, true}, // mode 2: Lock1
        {"atmega16\nfuses lock 0xFC", kMega16, true, true},  // mode 3: Lock1 and Lock2
        {"atmega16\nfuses lock 0xFD", kMega16, true, false}, // Lock2 alone
        {"atmega168\nfuses lock 0xC0", kMega168, true, true},
        {"atmega168\nfuses lock 0xF3", kMega168, false, false}, // boot lock bits only
        {"at89s52\nfuses lock 0x00", kMcuAt89S52, false, false},
        {"at89s52\nfuses lock 0x04", kMcuAt89S52, false, true}, // LB1
        {"at89s52\nfuses lock 0x0C", kMcuAt89S52, true, true},  // LB1, LB2
        {"at89s52\nfuses lock 0x1C", kMcuAt89S52, true, true},  // LB1, LB2, LB3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const kq417sim::TargetMemories chip = Fill(c.target);
        g_mcuIndex = c.mcu;
        ASSERT_EQ(IdentifyMcu(), kResultOk);
        MemoryLock lock{};
        ASSERT_EQ(ReadMemoryLock(0, kMcuList[c.mcu], &lock), kResultOk);
        EXPECT_EQ(lock.readDisabled, c.readDisabled);
        EXPECT_EQ(lock.writeDisabled, c.writeDisabled);
        std::vector<uint8_t> out(1024);
        ASSERT_EQ(ReadFlash(out.data(), 1024), kResultOk);
        size_t same = 0;
        for (size_t a = 0; a < out.size(); ++a)
            same += out[a] == chip.flash[a] ? 1 : 0;
        EXPECT_EQ(same, c.readDisabled ? 0u : out.size());
    }
    MemoryLock lock{};
    EXPECT_EQ(ReadMemoryLock(0, kMcuList[kMcuAuto], &lock), kResultUnsupported);
}

TEST_F(SimReading, TransferFailure) {
    Attach("target atmega16", 0x30, "fail-from KQ417StreamSPI4 2");
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    g_fastSerialMode = 1;
    std::vector<uint8_t> out(16384);
    EXPECT_EQ(ReadFlash(out.data(), 16384), kResultTransferFailed);
    EXPECT_EQ(ReadEeprom(out.data(), 512), kResultTransferFailed);
}

} // namespace
