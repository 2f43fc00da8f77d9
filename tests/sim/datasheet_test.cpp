// The targets' datasheet timing and ordering rules: page buffer byte order,
// the serial clock against the target's own clock, the AT89S5x byte write
// time, and a programming enable that is lost a number of times.
#include "sim_test_support.h"
#include "targets.h"

namespace {

using kq417sim::kLineClock;
using kq417sim::kLineDataOut;
using kq417sim::kLineReset;
using kq417sim::Lines;

// A target on its own, its lines moved at chosen times.
class Wire {
  public:
    Wire(const char* model, uint64_t clockHz) {
        kq417sim::TargetConfig config;
        config.model = *kq417sim::FindModel(model);
        config.clockHz = clockHz;
        target_ = std::make_unique<kq417sim::Target>(config);
        lines_ = kLineReset; // clock and data-out low
        Set(lines_, 0);
    }
    void Set(Lines lines, uint64_t afterNs) {
        now_ += afterNs;
        lines_ = lines;
        target_->OnLines(lines_, now_);
    }
    void Wait(uint64_t ns) { now_ += ns; }
    // One byte, most significant bit first: per bit data-out with the clock
    // low, lowNs later the rising edge (data-in read), highNs later the fall.
    uint8_t Byte(uint8_t out, uint64_t lowNs, uint64_t highNs) {
        uint8_t in = 0;
        for (int i = 7; i >= 0; --i) {
            const Lines base = static_cast<Lines>(lines_ & kLineReset);
            const Lines data = ((out >> i) & 1) ? kLineDataOut : 0;
            Set(static_cast<Lines>(base | data), 0);
            Set(static_cast<Lines>(base | data | kLineClock), lowNs);
            if (target_->DataIn(now_) != 0) in = static_cast<uint8_t>(in | 1 << i);
            Set(static_cast<Lines>(base | data), highNs);
        }
        return in;
    }
    Bytes Instruction(const Bytes& bytes, uint64_t lowNs, uint64_t highNs) {
        Bytes in;
        for (uint8_t b : bytes)
            in.push_back(Byte(b, lowNs, highNs));
        return in;
    }
    kq417sim::Target& target() { return *target_; }

  private:
    std::unique_ptr<kq417sim::Target> target_;
    Lines lines_ = 0;
    uint64_t now_ = 0;
};

// An AT89S5x with reset high, past its entry wait.
Wire At89InProgramming(uint64_t clockHz) {
    Wire wire("at89s52", clockHz);
    wire.Set(kLineReset, 20000000);
    wire.Wait(20000000);
    return wire;
}

// An ATmega16 pulsed into programming mode, past its entry wait.
Wire AvrInProgramming(uint64_t clockHz) {
    Wire wire("atmega16", clockHz);
    wire.Set(0, 1000000);
    wire.Set(kLineReset, 1000000);
    wire.Set(0, 1000000);
    wire.Wait(30000000);
    return wire;
}

TEST(SerialClock, PhasesAgainstTheTargetClock) {
    struct Case {
        const char* name;
        const char* model;
        uint64_t clockHz;
        uint64_t lowNs, highNs;
        bool keepsUp;
    };
    const Case cases[] = {
        // ATmega: each phase more than 2 cycles below 12 MHz, more than 3 from 12 MHz on.
        {"ATmega, no clock given, 1 ns phases", "atmega16", 0, 1, 1, true},
        {"ATmega at 1 MHz, 2.1 us phases", "atmega16", 1000000, 2100, 2100, true},
        {"ATmega at 1 MHz, 2 us phases", "atmega16", 1000000, 2000, 2000, false},
        {"ATmega at 1 MHz, short high phase", "atmega16", 1000000, 5000, 1500, false},
        {"ATmega at 1 MHz, short low phase", "atmega16", 1000000, 1500, 5000, false},
        {"ATmega at 11 MHz, 185 ns (over 2 cycles)", "atmega16", 11000000, 185, 185, true},
        {"ATmega at 16 MHz, 185 ns (under 3 cycles)", "atmega16", 16000000, 185, 185, false},
        {"ATmega at 16 MHz, 190 ns (over 3 cycles)", "atmega16", 16000000, 190, 190, true},
        // AT89S5x: SCK below a 16th of its clock, each phase at least 8 cycles.
        {"AT89S5x, no clock given, 1 ns phases", "at89s52", 0, 1, 1, true},
        {"AT89S5x at 12 MHz, 667 ns phases", "at89s52", 12000000, 667, 667, true},
        {"AT89S5x at 12 MHz, 600 ns phases", "at89s52", 12000000, 600, 600, false},
        {"AT89S5x at 3 MHz, short high phase", "at89s52", 3000000, 3000, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool at89 = std::string(c.model) == "at89s52";
        Wire wire = at89 ? At89InProgramming(c.clockHz) : AvrInProgramming(c.clockHz);
        // Programming enable, then the three signature bytes.
        const Bytes enable = wire.Instruction({0xAC, 0x53, 0x00, 0x00}, c.lowNs, c.highNs);
        Bytes signature;
        for (uint8_t i = 0; i < 3; ++i) {
            const Bytes reply = at89 ? wire.Instruction({0x28, i, 0x00, 0x00}, c.lowNs, c.highNs)
                                     : wire.Instruction({0x30, 0x00, i, 0x00}, c.lowNs, c.highNs);
            signature.push_back(reply[3]);
        }
        const Bytes expected = at89 ? Bytes{0x1E, 0x52, 0x06} : Bytes{0x1E, 0x94, 0x03};
        const bool echoed = at89 ? enable[3] == 0x69 : enable[2] == 0x53;
        EXPECT_EQ(echoed && signature == expected, c.keepsUp);
        EXPECT_EQ(wire.target().timingViolations() == 0, c.keepsUp);
    }
}

class Datasheet : public SimTest {};

// Through the bridge: the engine's bit-banged instructions (4 delay units per
// phase) against the hardware stream (half a stream bit per phase).
TEST_F(Datasheet, AvrAtOneMegahertzTakesTheBitBangedPathNotTheFastStream) {
    struct Case {
        const char* clock;
        bool fastWorks;
    };
    for (const Case& c : {Case{"", false}, Case{"clock spi-bit-ns 4400", true}}) {
        SCOPED_TRACE(c.clock);
        Programming("atmega16", kMega16, std::string("clock-hz 1000000\n") + c.clock);
        EXPECT_EQ(kq417sim::GetCounters().timingViolations, 0u) << "identification bit-banged";
        const Bytes signature = {AvrRead(0x30, 0x00, 0x00), AvrRead(0x30, 0x00, 0x01),
                                 AvrRead(0x30, 0x00, 0x02)};
        EXPECT_EQ(signature == (Bytes{0x1E, 0x94, 0x03}), c.fastWorks);
        EXPECT_EQ(kq417sim::GetCounters().timingViolations == 0, c.fastWorks);
        const kq417sim::Dump dump = kq417sim::CurrentDump();
        EXPECT_EQ(dump.Counter("timing-violations"), kq417sim::GetCounters().timingViolations);
    }
    // The bit-banged path is too fast too once its delay unit is short.
    Load("bridge 0\ntarget atmega16\nclock-hz 1000000\nclock delay-unit-ns 400");
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    g_deviceIndex = 0;
    g_mcuIndex = kMega16;
    EXPECT_NE(IdentifyMcu(), kResultOk);
    EXPECT_GT(kq417sim::GetCounters().timingViolations, 0u);
}

// MORVANE's AT89S5x packets have no delays: their phases are the bridge's
// command time.
TEST_F(Datasheet, At89GivenItsClockNeedsTheBridgesCommandTime) {
    for (const char* commandNs : {"500", "1000"}) {
        SCOPED_TRACE(commandNs);
        Load(std::string("clock command-ns ") + commandNs +
             "\nbridge 0\ntarget at89s52\nclock-hz 12000000");
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        g_deviceIndex = 0;
        g_mcuIndex = kMcuAt89S52;
        EXPECT_EQ(IdentifyMcu() == kResultOk, std::string(commandNs) == "1000");
    }
}

TEST_F(Datasheet, PageBufferTakesEachWordsLowByteFirst) {
    struct Case {
        const char* name;
        Bytes loads; // instructions 0x40/0x48 for word 0
        uint8_t low, high;
        bool violation;
    };
    const Case cases[] = {
        {"low then high", {0x40, 0x00, 0x00, 0x12, 0x48, 0x00, 0x00, 0x34}, 0x12, 0x34, false},
        {"low twice then high",
         {0x40, 0x00, 0x00, 0x56, 0x40, 0x00, 0x00, 0x12, 0x48, 0x00, 0x00, 0x34},
         0x12,
         0x34,
         false},
        {"high then low", {0x48, 0x00, 0x00, 0x34, 0x40, 0x00, 0x00, 0x12}, 0x12, 0xFF, true},
        {"high twice after one low",
         {0x40, 0x00, 0x00, 0x12, 0x48, 0x00, 0x00, 0x34, 0x48, 0x00, 0x00, 0x00},
         0x12,
         0x34,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Programming("atmega16", kMega16);
        Avr(c.loads);
        Avr({0x4C, 0x00, 0x00, 0x00});
        SleepMs(5);
        kq417sim::TargetMemories m;
        ASSERT_TRUE(kq417sim::ReadTarget(0, m));
        EXPECT_EQ(m.flash[0], c.low);
        EXPECT_EQ(m.flash[1], c.high);
        const std::vector<std::string> violations = kq417sim::Violations();
        ASSERT_EQ(violations.size(), c.violation ? 1u : 0u);
        if (c.violation) {
            EXPECT_NE(violations[0].find("high byte loaded before its low byte"),
                      std::string::npos);
        }
    }
}

// 64 clock periods plus 400 us, the clock 12 MHz unless given; a read while
// the write runs gives 0xFF.
TEST(At89ByteWrite, TakesSixtyFourClocksPlus400Microseconds) {
    struct Case {
        uint64_t clockHz;
        uint64_t busyNs; // the write time, rounded up to a microsecond
    };
    for (const Case& c : {Case{0, 406000}, Case{24000000, 403000}, Case{3000000, 422000}}) {
        SCOPED_TRACE(c.clockHz);
        for (const bool late : {false, true}) {
            Wire wire = At89InProgramming(c.clockHz);
            const uint64_t phase = 4000; // slow enough for every clock here
            wire.Instruction({0xAC, 0x53, 0x00, 0x00}, phase, phase);
            wire.Instruction({0x40, 0x01, 0x23, 0x5A}, phase, phase);
            // The write starts at the write's last rising edge; the read is
            // answered at the rising edge that ends its third byte, 24 bits later.
            const uint64_t readAfter = 24 * 2 * phase;
            wire.Wait(c.busyNs - readAfter - (late ? 0 : 1));
            const Bytes reply = wire.Instruction({0x20, 0x01, 0x23, 0x00}, phase, phase);
            EXPECT_EQ(reply[3], late ? 0x5A : 0xFF) << (late ? "after the write" : "during it");
        }
    }
}

TEST_F(Datasheet, EnableFailsLosesTheFirstEnablesThenAnswers) {
    struct Case {
        const char* model;
        int32_t mcu;
    };
    for (const Case& c : {Case{"atmega16", kMega16}, Case{"at89s52", kMcuAt89S52}}) {
        SCOPED_TRACE(c.model);
        Load(std::string("bridge 0\ntarget ") + c.model + "\nenable-fails 2");
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        g_deviceIndex = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            g_mcuIndex = c.mcu;
            EXPECT_EQ(IdentifyMcu() == kResultOk, attempt == 3) << "attempt " << attempt;
        }
        ExpectNoViolation();
    }
}

} // namespace
