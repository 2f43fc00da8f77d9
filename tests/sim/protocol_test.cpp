// The bridge: packet format checks, pins, samples, hardware stream, indexes.
#include "sim_test_support.h"

namespace {

Bytes Slots(const std::vector<Bytes>& packets) {
    Bytes stream;
    for (const Bytes& packet : packets) {
        Bytes slot = packet;
        slot.resize(32, 0x5A); // filler may hold anything
        stream.insert(stream.end(), slot.begin(), slot.end());
    }
    return stream;
}

class Protocol : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        Load("bridge 0\ntarget none");
        ASSERT_TRUE(kq417sim::OpenForTest(0));
    }
};

// A packet of `length` bytes: header, delays, end.
Bytes DelayPacket(size_t length) {
    Bytes p(length, 0xC1);
    p.front() = 0xAB;
    p.back() = 0x20;
    return p;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    int64_t count;         // -1: the stream's size
    const char* violation; // nullptr: accepted
};

TEST_F(Protocol, WriteDataChecksThePacketFormat) {
    Bytes noEnd = DelayPacket(33);
    noEnd.resize(32);
    const StreamCase cases[] = {
        {"one packet, exact length", {0xAB, 0x80, 0x6A, 0xE0, 0x20}, -1, nullptr},
        {"slots with filler", Slots({{0xAB, 0x82, 0x20}, {0xAB, 0x80, 0x6A, 0x20}}), -1, nullptr},
        {"a single packet in one slot", Slots({{0xAB, 0x82, 0x20}}), -1, nullptr},
        {"29-byte packets", Slots({DelayPacket(29), DelayPacket(29)}), -1, nullptr},
        {"no header", {0x80, 0x6A, 0x20}, -1, "no packet header"},
        {"no header in the second slot", Slots({{0xAB, 0x82, 0x20}, {0x82, 0x20}}), -1,
         "no packet header"},
        {"unknown command", {0xAB, 0x80, 0x10, 0x20}, -1, "unknown command"},
        {"direction on bit 0", {0xAB, 0x6B, 0x20}, -1, "wired to nothing"},
        {"direction on bit 2", {0xAB, 0x44, 0x20}, -1, "wired to nothing"},
        {"direction on bit 4", {0xAB, 0x50, 0x20}, -1, "wired to nothing"},
        {"level on bit 0", {0xAB, 0x81, 0x20}, -1, "wired to nothing"},
        {"packet over 29 bytes", Slots({DelayPacket(30)}), -1, "longer than 29"},
        {"single packet over 29 bytes", DelayPacket(30), -1, "longer than 29"},
        {"packet past its slot", Slots({noEnd, {0xAB, 0x20}}), -1, "without end byte"},
        {"length longer than the packet", {0xAB, 0x82, 0x20, 0x00}, -1, "neither"},
        {"length not whole slots", Slots({{0xAB, 0x82, 0x20}, {0xAB, 0x80, 0x20}}), 40, "neither"},
        {"empty stream", {0xAB}, 0, "empty"},
        {"sample without a read", {0xAB, 0x00, 0x20}, -1, "reads nothing"},
        {"128 slots", Slots(std::vector<Bytes>(128, {0xAB, 0x82, 0x20})), -1, nullptr},
        {"129 slots", Slots(std::vector<Bytes>(129, {0xAB, 0x82, 0x20})), -1, "longer than 4096"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = kq417sim::Violations().size();
        Bytes stream = c.stream;
        uint32_t count = static_cast<uint32_t>(c.count < 0 ? stream.size() : c.count);
        const int32_t result = KQ417WriteData(0, stream.data(), &count);
        const std::vector<std::string> violations = kq417sim::Violations();
        if (!c.violation) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(violations.size(), before);
        } else {
            EXPECT_EQ(result, 0);
            ASSERT_EQ(violations.size(), before + 1);
            EXPECT_NE(violations.back().find(c.violation), std::string::npos) << violations.back();
        }
    }
}

TEST_F(Protocol, WriteReadReturnsTheSamplesInOrderWithTheirCount) {
    // Levels and directions persist from one stream to the next.
    uint8_t setup[] = {0xAB, 0x82, 0x6A, 0x20};
    uint32_t count = sizeof(setup);
    ASSERT_NE(KQ417WriteData(0, setup, &count), 0);

    Bytes stream = Slots({{0xAB, 0x00, 0x80, 0x00, 0x20}, {0xAB, 0xA0, 0x00, 0xA8, 0x00, 0x20}});
    uint32_t readCount = 0;
    ASSERT_NE(KQ417WriteRead(0, static_cast<uint32_t>(stream.size()), stream.data(), 2, 2,
                             &readCount, stream.data()),
              0);
    ASSERT_EQ(readCount, 4u);
    // Unwired pins and bit 6 read 1, data-in floats high without a target.
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{0xD7, 0xD5, 0xF5, 0xFD}));

    // Released pins are pulled up.
    Bytes released = {0xAB, 0x40, 0x00, 0x20};
    ASSERT_NE(KQ417WriteRead(0, 4, released.data(), 1, 1, &readCount, released.data()), 0);
    EXPECT_EQ(readCount, 1u);
    EXPECT_EQ(released[0], 0xFF);
    ExpectNoViolation();
}

TEST_F(Protocol, WriteReadChecksTheReadShape) {
    struct ReadCase {
        const char* name;
        std::vector<Bytes> packets;
        uint32_t step, times;
        const char* violation;
    };
    const ReadCase cases[] = {
        {"fewer packets than read times", {{0xAB, 0x00, 0x20}}, 1, 4, nullptr},
        {"a packet with other than step samples",
         {{0xAB, 0x00, 0x00, 0x00, 0x20}},
         2,
         1,
         "read step"},
        {"more sampling packets than times",
         {{0xAB, 0x00, 0x20}, {0xAB, 0x00, 0x20}},
         1,
         1,
         "read times"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = kq417sim::Violations().size();
        Bytes stream = c.packets.size() == 1 ? c.packets[0] : Slots(c.packets);
        uint32_t readCount = 0;
        const int32_t result =
            KQ417WriteRead(0, static_cast<uint32_t>(stream.size()), stream.data(), c.step, c.times,
                           &readCount, stream.data());
        EXPECT_EQ(result != 0, c.violation == nullptr);
        EXPECT_EQ(kq417sim::Violations().size(), before + (c.violation ? 1 : 0));
    }
}

TEST_F(Protocol, HardwareStreamNeedsAVersion48ChipWithItsModeSet) {
    struct SpiCase {
        uint32_t version;
        uint32_t mode; // 0: never set
        uint32_t chipSelect;
        const char* violation;
    };
    const SpiCase cases[] = {
        {0x30, 0x81, 0, nullptr},
        {0x2F, 0x81, 0, "version 0x2F"},
        {0x30, 0, 0, "stream mode"},
        {0x30, 0x81, 0x80, "chip select"},
    };
    for (const SpiCase& c : cases) {
        SCOPED_TRACE(c.version);
        Load("bridge 0 version " + std::to_string(c.version) + "\ntarget atmega16");
        ASSERT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
        if (c.mode) KQ417SetStream(0, c.mode);
        uint8_t buffer[4] = {0x30, 0x00, 0x00, 0x00};
        EXPECT_EQ(KQ417StreamSPI4(0, c.chipSelect, 4, buffer) != 0, c.violation == nullptr);
        const std::vector<std::string> violations = kq417sim::Violations();
        if (c.violation) {
            ASSERT_EQ(violations.size(), 1u);
            EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
        } else {
            EXPECT_TRUE(violations.empty());
        }
    }
}

TEST_F(Protocol, HardwareStreamShiftsInTheModesBitOrder) {
    for (uint32_t mode : {0x81u, 0x01u}) {
        SCOPED_TRACE(mode);
        Load("bridge 0\ntarget atmega16");
        ASSERT_TRUE(kq417sim::OpenForTest(0, mode));
        ASSERT_EQ(AvrHoldReset(0), 1);
        ASSERT_EQ(AvrResetPulse(0), 1);
        kq417sim::HostWait(25);
        uint8_t bytes[8] = {0xAC, 0x53, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};
        ASSERT_NE(KQ417StreamSPI4(0, 0, 8, bytes), 0);
        // Least significant bit first the target receives other bytes, is
        // not enabled and does not give its signature.
        EXPECT_EQ(bytes[7] == 0x1E, mode == 0x81);
    }
}

TEST_F(Protocol, SixteenIndexesPresenceOpeningAndVersion) {
    Load("bridge 0 version 0x2F\ntarget atmega16\nbridge 7\nbridge 9 absent");
    EXPECT_EQ(KQ417GetVerIC(0), 0u) << "not open yet";
    EXPECT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    EXPECT_EQ(KQ417GetVerIC(0), 0x2Fu);
    EXPECT_NE(KQ417OpenDevice(7), kKq417OpenFailed);
    EXPECT_EQ(KQ417GetVerIC(7), 0x30u);
    for (uint32_t index : {1u, 9u, 15u, 16u, 1000u}) {
        EXPECT_EQ(KQ417OpenDevice(index), kKq417OpenFailed) << index;
        EXPECT_EQ(KQ417GetDeviceName(index), nullptr) << index;
    }
    EXPECT_NE(KQ417GetDeviceName(7), nullptr);
    KQ417CloseDevice(0);
    uint8_t stream[] = {0xAB, 0x82, 0x20};
    uint32_t count = 3;
    EXPECT_EQ(KQ417WriteData(0, stream, &count), 0) << "closed";
    EXPECT_NE(KQ417GetDeviceName(0), nullptr) << "closed but present";
    EXPECT_NE(KQ417OpenDevice(0), kKq417OpenFailed);
    EXPECT_NE(KQ417WriteData(0, stream, &count), 0);
    ExpectNoViolation();
}

} // namespace
