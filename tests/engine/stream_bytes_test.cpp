// The engine's command streams, byte for byte, on the recording bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "bridge_streams.h"
#include "recording_bridge.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kDevice = 3;

// The packets of a slotted stream: each slot up to and including its end byte.
std::vector<Bytes> Packets(const Bytes& stream) {
    std::vector<Bytes> packets;
    for (size_t slot = 0; slot < stream.size(); slot += 32) {
        size_t end = slot;
        while (end < slot + 32 && stream[end] != 0x20)
            ++end;
        packets.emplace_back(stream.begin() + slot, stream.begin() + end + 1);
    }
    return packets;
}

class Streams : public ::testing::Test {
  protected:
    void SetUp() override { recording::Reset(); }
    const std::vector<recording::Call>& calls() { return recording::Calls(); }
};

struct Sequence {
    const char* name;
    std::function<int(uint32_t)> run;
    std::vector<Bytes> writes;
};

const Sequence kSequences[] = {
    {"AvrHoldReset", AvrHoldReset, {{0xAB, 0x80, 0x6A, 0xE0, 0x20}}},
    {"At89HoldReset", At89HoldReset, {{0xAB, 0x82, 0x6A, 0xE0, 0x20}}},
    {"At89LinesLow", At89LinesLow, {{0xAB, 0x80, 0x6A, 0x20}}},
    {"AvrResetPulse", AvrResetPulse, {{0xAB, 0x82, 0x20}, {0xAB, 0x80, 0x20}}},
    {"ResetAvr",
     ResetAvr,
     {{0xAB, 0x80, 0x6A, 0xE0, 0x20},
      {0xAB, 0x82, 0x20},
      {0xAB, 0x80, 0x20},
      {0xAB, 0x82, 0x20},
      {0xAB, 0xFF, 0x40, 0x20}}},
    {"ResetAt89",
     ResetAt89,
     {{0xAB, 0x82, 0x6A, 0xE0, 0x20},
      {0xAB, 0x80, 0x20},
      {0xAB, 0x82, 0x20},
      {0xAB, 0x80, 0x20},
      {0xAB, 0xFD, 0x42, 0x20}}},
};

TEST_F(Streams, PinSequencesWriteTheirExactPackets) {
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        recording::Reset();
        EXPECT_EQ(sequence.run(kDevice), 1);
        ASSERT_EQ(calls().size(), sequence.writes.size());
        for (size_t i = 0; i < calls().size(); ++i) {
            EXPECT_EQ(calls()[i].function, "WriteData");
            EXPECT_EQ(calls()[i].device, kDevice);
            EXPECT_EQ(calls()[i].bytes, sequence.writes[i]) << "write " << i;
        }
    }
}

TEST_F(Streams, PinSequencesStopAtTheirFirstFailedWrite) {
    for (const Sequence& sequence : kSequences) {
        for (size_t failing = 1; failing <= sequence.writes.size(); ++failing) {
            SCOPED_TRACE(std::string(sequence.name) + " failing write " + std::to_string(failing));
            recording::Reset();
            recording::FailCall(failing);
            EXPECT_EQ(sequence.run(kDevice), 0);
            EXPECT_EQ(calls().size(), failing);
        }
    }
}

// The two packets of 0xAC: bits 1010, then 1100.
const Bytes kAvrPacketA = {0xAB, 0xA0, 0xC4, 0xA8, 0x00, 0xC4, 0x80, 0xC4, 0x88, 0x00, 0xC4, 0xA0,
                           0xC4, 0xA8, 0x00, 0xC4, 0x80, 0xC4, 0x88, 0x00, 0xC4, 0x80, 0x20};
const Bytes kAvrPacketC = {0xAB, 0xA0, 0xC4, 0xA8, 0x00, 0xC4, 0xA0, 0xC4, 0xA8, 0x00, 0xC4, 0x80,
                           0xC4, 0x88, 0x00, 0xC4, 0x80, 0xC4, 0x88, 0x00, 0xC4, 0x80, 0x20};

TEST_F(Streams, AvrTransferBitBangsOneWriteReadOfTwoPacketsPerByte) {
    uint8_t buffer[4] = {0xAC, 0x53, 0xFF, 0x00};
    recording::SetReply({0x12, 0xA5, 0x53, 0x81});
    ASSERT_EQ(AvrTransfer(kDevice, 4, buffer, 0), 1);

    ASSERT_EQ(calls().size(), 1u);
    const recording::Call& call = calls()[0];
    EXPECT_EQ(call.function, "WriteRead");
    EXPECT_EQ(call.device, kDevice);
    EXPECT_EQ(call.bytes.size(), 256u);
    EXPECT_EQ(call.readStep, 4u);
    EXPECT_EQ(call.readTimes, 8u);
    const std::vector<Bytes> packets = Packets(call.bytes);
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(packets[0], kAvrPacketA);
    EXPECT_EQ(packets[1], kAvrPacketC);
    for (const Bytes& packet : packets) {
        EXPECT_EQ(packet.size(), 23u);
        for (size_t i = 1; i < packet.size(); ++i) {
            const bool levels = packet[i] >= 0x80 && packet[i] < 0xC0;
            EXPECT_FALSE(levels && (packet[i] & 0x02)) << "reset must stay low";
        }
    }
    // Bit 7 of each sample, first sample most significant; the junk below is ignored.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x12, 0xA5, 0x53, 0x81}));
}

TEST_F(Streams, AvrTransferFailsOnAWrongReadCountOrAFailedCall) {
    for (int delta : {-1, +1}) {
        recording::Reset();
        recording::SetReadCountDelta(delta);
        uint8_t buffer[4] = {0xAC, 0x53, 0xFF, 0x00};
        EXPECT_EQ(AvrTransfer(kDevice, 4, buffer, 0), 0) << "read count off by " << delta;
    }
    recording::Reset();
    recording::FailCall(1);
    uint8_t buffer[4] = {0x30, 0x00, 0x00, 0x00};
    EXPECT_EQ(AvrTransfer(kDevice, 4, buffer, 0), 0);
}

TEST_F(Streams, AvrTransferHardwarePathMakesOneStreamCallAndNoCommandStream) {
    uint8_t buffer[4] = {0xAC, 0x53, 0xFF, 0x00};
    recording::SetReply({0x00, 0xAC, 0x53, 0xFF});
    ASSERT_EQ(AvrTransfer(kDevice, 4, buffer, 1), 1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].function, "StreamSPI4");
    EXPECT_EQ(calls()[0].device, kDevice);
    EXPECT_EQ(calls()[0].chipSelect, 0u);
    EXPECT_EQ(calls()[0].bytes, (Bytes{0xAC, 0x53, 0xFF, 0x00}));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x00, 0xAC, 0x53, 0xFF}));

    recording::Reset();
    recording::FailCall(1);
    EXPECT_EQ(AvrTransfer(kDevice, 4, buffer, 1), 0);
}

TEST_F(Streams, AvrTransferBitBangedRefusesMoreThanItsStreamHolds) {
    uint8_t buffer[12] = {};
    EXPECT_EQ(AvrTransfer(kDevice, 12, buffer, 0), 0);
    EXPECT_EQ(AvrTransfer(kDevice, 9, buffer, 0), 0);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(AvrTransfer(kDevice, 8, buffer, 0), 1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].bytes.size(), 512u);
    EXPECT_EQ(calls()[0].readTimes, 16u);
    // The hardware path takes a whole page of instructions.
    uint8_t page[1024] = {};
    EXPECT_EQ(AvrTransfer(kDevice, 1024, page, 1), 1);
}

// A batch is the single transfers' packets back to back, 16 instructions (the
// 4096 bytes of 128 slots) to a write-read, the answers in order.
TEST_F(Streams, AvrBitBangBatchPacksSixteenInstructionsToAWriteRead) {
    Bytes instructions(17 * 4);
    for (size_t i = 0; i < instructions.size(); ++i)
        instructions[i] = static_cast<uint8_t>(0x11 * i + 3);
    Bytes single;
    for (size_t k = 0; k < 17; ++k) {
        uint8_t one[4];
        std::copy_n(instructions.begin() + 4 * k, 4, one);
        ASSERT_EQ(AvrTransfer(kDevice, 4, one, 0), 1);
        single.insert(single.end(), calls().back().bytes.begin(), calls().back().bytes.end());
    }
    recording::Reset();
    Bytes reply(instructions.size());
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(0xC3 ^ i);
    recording::SetReply(reply);
    Bytes batch = instructions;
    ASSERT_EQ(AvrBitBangBatch(kDevice, 17, batch.data()), 1);
    EXPECT_EQ(batch, reply);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].function, "WriteRead");
    EXPECT_EQ(calls()[0].bytes.size(), 4096u);
    EXPECT_EQ(calls()[0].readStep, 4u);
    EXPECT_EQ(calls()[0].readTimes, 128u);
    EXPECT_EQ(calls()[1].bytes.size(), 256u);
    EXPECT_EQ(calls()[1].readTimes, 8u);
    Bytes sent = calls()[0].bytes;
    sent.insert(sent.end(), calls()[1].bytes.begin(), calls()[1].bytes.end());
    EXPECT_EQ(Packets(sent), Packets(single));

    for (size_t failing : {1u, 2u}) {
        recording::Reset();
        recording::FailCall(failing);
        batch = instructions;
        EXPECT_EQ(AvrBitBangBatch(kDevice, 17, batch.data()), 0) << "call " << failing;
        EXPECT_EQ(calls().size(), failing);
    }
    recording::Reset();
    recording::SetReadCountDelta(-1);
    EXPECT_EQ(AvrBitBangBatch(kDevice, 1, batch.data()), 0);
}

TEST_F(Streams, At89SendPacksChunksOf128WithDelaysOnlyForAPageWrite) {
    for (uint8_t first : {uint8_t{0x50}, uint8_t{0x40}}) {
        SCOPED_TRACE(first);
        recording::Reset();
        Bytes data(258, 0x5A);
        data[0] = first;
        ASSERT_EQ(At89Send(kDevice, 258, data.data()), 1);
        ASSERT_EQ(calls().size(), 3u);
        const size_t lengths[] = {4096, 4096, 64};
        size_t index = 0;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(calls()[i].function, "WriteData");
            ASSERT_EQ(calls()[i].bytes.size(), lengths[i]);
            for (const Bytes& packet : Packets(calls()[i].bytes)) {
                const bool paced = first == 0x50;
                ASSERT_EQ(packet.size(), paced ? 29u : 19u) << "packet " << index;
                if (paced) {
                    EXPECT_EQ(Bytes(packet.end() - 11, packet.end() - 1), Bytes(10, 0xFF));
                }
                ++index;
            }
        }
        EXPECT_EQ(index, 258u);
    }
}

TEST_F(Streams, At89SendBitsAndEdgeCases) {
    const uint8_t ac = 0xAC;
    ASSERT_EQ(At89Send(kDevice, 1, &ac), 1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].bytes.size(), 32u);
    EXPECT_EQ(Packets(calls()[0].bytes)[0],
              (Bytes{0xAB, 0xA2, 0xAA, 0x82, 0x8A, 0xA2, 0xAA, 0x82, 0x8A, 0xA2, 0xAA, 0xA2, 0xAA,
                     0x82, 0x8A, 0x82, 0x8A, 0x82, 0x20}));

    recording::Reset();
    EXPECT_EQ(At89Send(kDevice, 0, nullptr), 1);
    EXPECT_TRUE(calls().empty());

    recording::Reset();
    recording::FailCall(2);
    const Bytes data(300, 0x11);
    EXPECT_EQ(At89Send(kDevice, 300, data.data()), 0);
    EXPECT_EQ(calls().size(), 2u) << "no write after the failed one";
}

const Bytes kAt89ReadPacket = {0xAB, 0x8A, 0x00, 0x82, 0x8A, 0x00, 0x82, 0x8A, 0x00,
                               0x82, 0x8A, 0x00, 0x82, 0x8A, 0x00, 0x82, 0x8A, 0x00,
                               0x82, 0x8A, 0x00, 0x82, 0x8A, 0x00, 0x82, 0x20};

TEST_F(Streams, At89ExchangeSendsThenReadsInSlots) {
    const uint8_t out[3] = {0xAC, 0x53, 0x00};
    uint8_t in = 0;
    recording::SetReply({0x69});
    ASSERT_EQ(At89Exchange(kDevice, 3, out, 1, &in), 1);
    EXPECT_EQ(in, 0x69);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].function, "WriteRead");
    EXPECT_EQ(calls()[0].bytes.size(), 128u);
    EXPECT_EQ(calls()[0].readStep, 8u);
    EXPECT_EQ(calls()[0].readTimes, 1u);
    const std::vector<Bytes> packets = Packets(calls()[0].bytes);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(packets[i].size(), 19u);
    EXPECT_EQ(packets[3], kAt89ReadPacket);
}

TEST_F(Streams, At89ExchangeOfAPageReadTakesThreeWriteReads) {
    Bytes reply(256);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(i * 7 + 1);
    recording::SetReply(reply);
    const uint8_t out[2] = {0x30, 0x01};
    Bytes in(256, 0);
    ASSERT_EQ(At89Exchange(kDevice, 2, out, 256, in.data()), 1);
    EXPECT_EQ(in, reply);
    ASSERT_EQ(calls().size(), 3u);
    const uint32_t times[] = {126, 128, 2};
    const size_t lengths[] = {4096, 4096, 64};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls()[i].readTimes, times[i]);
        EXPECT_EQ(calls()[i].bytes.size(), lengths[i]);
    }
    const std::vector<Bytes> first = Packets(calls()[0].bytes);
    EXPECT_EQ(first[0].size(), 19u);
    EXPECT_EQ(first[1].size(), 19u);
    EXPECT_EQ(first[2], kAt89ReadPacket);
    for (const Bytes& packet : Packets(calls()[1].bytes))
        EXPECT_EQ(packet, kAt89ReadPacket);
}

TEST_F(Streams, At89ExchangeFailures) {
    const Bytes out(128, 0x00);
    uint8_t in[4] = {};
    EXPECT_EQ(At89Exchange(kDevice, 128, out.data(), 1, in), 0);
    EXPECT_TRUE(calls().empty()) << "too many out bytes: nothing is sent";

    recording::SetReadCountDelta(-1);
    EXPECT_EQ(At89Exchange(kDevice, 3, out.data(), 1, in), 0);

    recording::Reset();
    recording::FailCall(2);
    Bytes page(256);
    EXPECT_EQ(At89Exchange(kDevice, 2, out.data(), 256, page.data()), 0);
    EXPECT_EQ(calls().size(), 2u);
}

} // namespace
