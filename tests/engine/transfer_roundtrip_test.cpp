// Transfers on the simulated targets: what goes out reaches the chip and what
// the chip sends comes back, bit-banged and through the hardware stream.
#include <vector>

#include "bridge_streams.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "sim_fixture.h"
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
