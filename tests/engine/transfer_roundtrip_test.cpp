// Transfers on the simulated targets: what goes out reaches the chip and what
// the chip sends comes back, bit-banged and through the hardware stream.
#include <string>
#include <vector>

#include "bridge_streams.h"
#include "catalogue_pairs.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "sim_fixture.h"
#include "stream_proof.h"
#include "mcu_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kq417sim::Function;

class Transfers : public SimBridge {
  protected:
    Bytes Avr(Bytes instruction, int hardware) {
        EXPECT_EQ(
            AvrTransfer(0, static_cast<uint32_t>(instruction.size()), instruction.data(), hardware),
            1);
        return instruction;
    }
    uint8_t AvrRead(uint8_t a, uint8_t b, uint8_t c, int hardware) {
        return Avr({a, b, c, 0x00}, hardware)[3];
    }
};

TEST_F(Transfers, AvrInstructionsRoundTripOnBothPaths) {
    Attach("target atmega88");
    g_mcuIndex = kMega88;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    for (int hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "hardware stream" : "bit-banged");
        // Echo of the bytes sent, then the value read.
        EXPECT_EQ(Avr({0x30, 0x00, 0x02, 0x00}, hardware), (Bytes{0x00, 0x30, 0x00, 0x0A}));
        EXPECT_EQ(AvrRead(0x58, 0x08, 0x00, hardware), 0xDF) << "high fuse";
        EXPECT_EQ(AvrRead(0x50, 0x08, 0x00, hardware), 0xF9) << "extended fuse";
    }
    const uint64_t spiCalls = Calls(Function::StreamSPI4);
    EXPECT_EQ(spiCalls, 3u);

    // Load two words of page 1 (64-byte pages) on one path, write, read back on the other.
    for (int hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "written through the hardware stream" : "written bit-banged");
        Avr({0xAC, 0x80, 0x00, 0x00}, 0);
        SleepMs(50);
        const Bytes load = {0x40, 0x00, 0x00, 0x12, 0x48, 0x00, 0x00, 0x34,
                            0x40, 0x00, 0x01, 0x56, 0x48, 0x00, 0x01, 0x78};
        if (hardware) {
            Avr(load, 1);
        } else {
            for (size_t i = 0; i < load.size(); i += 4)
                Avr(Bytes(load.begin() + i, load.begin() + i + 4), 0);
        }
        Avr({0x4C, 0x00, 0x20, 0x00}, hardware);
        SleepMs(10);
        const int other = !hardware;
        EXPECT_EQ(AvrRead(0x20, 0x00, 0x20, other), 0x12);
        EXPECT_EQ(AvrRead(0x28, 0x00, 0x20, other), 0x34);
        EXPECT_EQ(AvrRead(0x20, 0x00, 0x21, other), 0x56);
        EXPECT_EQ(AvrRead(0x28, 0x00, 0x21, other), 0x78);
        EXPECT_EQ(AvrRead(0x20, 0x00, 0x00, other), 0xFF) << "page 0 untouched";
    }
    kq417sim::TargetMemories m;
    ASSERT_TRUE(kq417sim::ReadTarget(0, m));
    EXPECT_EQ(Bytes(m.flash.begin() + 64, m.flash.begin() + 68), (Bytes{0x12, 0x34, 0x56, 0x78}));
}

TEST_F(Transfers, At89PageWriteAndReadRoundTrip) {
    Attach("target at89s52");
    g_mcuIndex = kMcuAt89S52;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    uint8_t signature = 0;
    const uint8_t readSignature[3] = {0x28, 0x02, 0x00};
    ASSERT_EQ(At89Exchange(0, 3, readSignature, 1, &signature), 1);
    EXPECT_EQ(signature, 0x06) << "still in programming mode after identification";

    const uint8_t erase[4] = {0xAC, 0x80, 0x00, 0x00};
    ASSERT_EQ(At89Send(0, 4, erase), 1);
    SleepMs(500);
    Bytes command(258);
    command[0] = 0x50;
    command[1] = 0x03;
    for (size_t i = 0; i < 256; ++i)
        command[2 + i] = static_cast<uint8_t>(i ^ 0xA5);
    ASSERT_EQ(At89Send(0, 258, command.data()), 1);

    const uint8_t readPage[2] = {0x30, 0x03};
    Bytes page(256);
    ASSERT_EQ(At89Exchange(0, 2, readPage, 256, page.data()), 1);
    EXPECT_EQ(page, Bytes(command.begin() + 2, command.end()));
    const uint8_t readByte[3] = {0x20, 0x03, 0x10};
    uint8_t value = 0;
    ASSERT_EQ(At89Exchange(0, 3, readByte, 1, &value), 1);
    EXPECT_EQ(value, 0x10 ^ 0xA5);
}

TEST_F(Transfers, ResetSequencesLetTheTargetRun) {
    Attach("target atmega16");
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    ASSERT_EQ(ResetAvr(0), 1);
    // Running: the target no longer answers until it is put into programming mode again.
    EXPECT_EQ(AvrRead(0x30, 0x00, 0x00, 0), 0xFF);
    ASSERT_EQ(IdentifyMcu(), kResultOk);

    Attach("target at89s51");
    g_mcuIndex = kMcuAt89S51;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    ASSERT_EQ(ResetAt89(0), 1);
    const uint8_t read[3] = {0x28, 0x00, 0x00};
    uint8_t value = 0;
    ASSERT_EQ(At89Exchange(0, 3, read, 1, &value), 1);
    EXPECT_EQ(value, 0xFF);
}

} // namespace

namespace {

// The hardware stream is taken only where it reaches the chip intact: its
// answers against the bit-banged ones, over the target's clock and the
// stream's speed (an ATmega's clock phases must each last more than 2 of its
// cycles, 3 from 12 MHz on).
TEST_F(Transfers, TheHardwareStreamIsProvenOnlyWhereTheTargetsClockAllowsIt) {
    const struct {
        const char* clock; // the target's clock-hz line, if any
        uint32_t spiBitNs; // the stream's bit time: half of it each phase
        bool proven;
    } cases[] = {
        {"", 1000, true},
        {"clock-hz 1000000", 1000, false}, // 500 ns phases, 2 us needed
        {"clock-hz 1000000", 4002, true},  // 2001 ns
        {"clock-hz 1000000", 4000, false}, // exactly 2 cycles: not more
        {"clock-hz 4000000", 1000, false}, // exactly 2 cycles
        {"clock-hz 4000000", 1100, true},
        {"clock-hz 8000000", 1000, true},
        {"clock-hz 12000000", 400, false}, // 200 ns against 3 cycles (250 ns)
        {"clock-hz 16000000", 1000, true},
        {"clock-hz 16000000", 300, false}, // 150 ns against 187.5 ns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clock) + ", spi-bit-ns " + std::to_string(c.spiBitNs));
        Attach(std::string("target atmega16\nflash-fill 0x5A\neeprom-fill 0xC3\n") + c.clock, 0x30,
               "clock spi-bit-ns " + std::to_string(c.spiBitNs));
        g_mcuIndex = kMega16;
        ASSERT_EQ(IdentifyMcu(), kResultOk);
        bool proven = !c.proven;
        EXPECT_EQ(ProveHardwareStream(0, kMcuList[kMega16], &proven), kResultOk);
        EXPECT_EQ(proven, c.proven);
        EXPECT_EQ(Calls(Function::StreamSPI4), c.proven ? 2u : 1u)
            << "a garbled first answer ends the proof";
        EXPECT_EQ(kq417sim::GetCounters().timingViolations != 0, !c.proven);
    }
    // A stream call that fails is a failed transfer.
    Attach("target atmega16", 0x30, "fail-from KQ417StreamSPI4 1");
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    bool proven = true;
    EXPECT_EQ(ProveHardwareStream(0, kMcuList[kMega16], &proven), kResultTransferFailed);
    EXPECT_FALSE(proven);
    kq417sim::Configure("bridge 0"); // the fixture's check of violations
}

// Every answer byte that the proof compares counts: one bit error anywhere in
// the echoes or the values of its streams, the last probe's included, and the
// stream is not taken. Byte 0 of each answer is what the chip shifted out
// before the instruction began, and is not compared.
TEST_F(Transfers, ABitErrorInAnyComparedAnswerByteFailsTheProof) {
    for (int32_t mcu : {kMega16, kMega168}) {
        const McuInfo& model = kMcuList[mcu];
        // The proof's two streams: one instruction, then every probe again.
        Attach("target " + SimulatorModelName(mcu) + "\nflash-fill 0x5A\neeprom-fill 0xC3", 0x30);
        g_mcuIndex = mcu;
        ASSERT_EQ(IdentifyMcu(), kResultOk);
        bool proven = false;
        ASSERT_EQ(ProveHardwareStream(0, model, &proven), kResultOk);
        ASSERT_TRUE(proven);
        const uint64_t streamed = kq417sim::GetCounters().spiBytes;
        ASSERT_GT(streamed, 8u);
        for (uint64_t nth = 1; nth <= streamed; ++nth) {
            SCOPED_TRACE(std::string(model.name) + ", answer byte " + std::to_string(nth));
            Attach("target " + SimulatorModelName(mcu) + "\nflash-fill 0x5A\neeprom-fill 0xC3",
                   0x30, "stream-error " + std::to_string(nth) + " 0x01");
            ASSERT_EQ(IdentifyMcu(), kResultOk);
            ASSERT_EQ(ProveHardwareStream(0, model, &proven), kResultOk);
            EXPECT_EQ(proven, (nth - 1) % 4 == 0);
        }
    }
}

// Batched bit-banged instructions reach a chip at its factory clock as single
// ones do: a page loaded, written and read back in batches.
TEST_F(Transfers, BitBangBatchesRoundTripAtOneMegahertz) {
    Attach("target atmega16\nclock-hz 1000000");
    g_mcuIndex = kMega16;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    Avr({0xAC, 0x80, 0x00, 0x00}, 0);
    SleepMs(50);
    Bytes load;
    for (uint8_t j = 0; j < 64; ++j) // a 128-byte page: 64 words, low byte first
        load.insert(load.end(), {0x40, 0x00, j, static_cast<uint8_t>(j * 3), 0x48, 0x00, j,
                                 static_cast<uint8_t>(~j)});
    ASSERT_EQ(AvrBitBangBatch(0, 128, load.data()), 1);
    Avr({0x4C, 0x00, 0x40, 0x00}, 0); // page 1
    SleepMs(10);
    Bytes read;
    for (uint8_t j = 0; j < 64; ++j)
        read.insert(read.end(), {0x20, 0x00, static_cast<uint8_t>(0x40 + j), 0x00, 0x28, 0x00,
                                 static_cast<uint8_t>(0x40 + j), 0x00});
    ASSERT_EQ(AvrBitBangBatch(0, 128, read.data()), 1);
    for (uint8_t j = 0; j < 64; ++j) {
        EXPECT_EQ(read[8 * j + 3], static_cast<uint8_t>(j * 3)) << int(j);
        EXPECT_EQ(read[8 * j + 7], static_cast<uint8_t>(~j)) << int(j);
        EXPECT_EQ(read[8 * j + 1], 0x20) << "echo of the first byte";
        EXPECT_EQ(read[8 * j + 5], 0x28) << "echo of the first byte";
    }
    EXPECT_EQ(kq417sim::GetCounters().timingViolations, 0u);
    EXPECT_EQ(Calls(Function::WriteRead), 4u + 1 + 8 + 1 + 8);
}

} // namespace
