#include "bridge_streams.h"

#include <array>
#include <cstddef>

#include "bridge_calls.h"
#include "kq417dll.h"

namespace {

constexpr uint8_t kHeader = 0xAB;
constexpr uint8_t kEnd = 0x20;
constexpr uint8_t kSample = 0x00;
constexpr uint8_t kDelay4 = 0xC4;
constexpr uint32_t kSlot = 32;

constexpr uint32_t kAvrStreamBytes = 512;
constexpr uint32_t kLongStreamBytes = 4096;
constexpr uint32_t kAvrBatchInstructions = kLongStreamBytes / (4 * 2 * kSlot);
constexpr uint32_t kAvrMaxBitBangBytes = kAvrStreamBytes / (2 * kSlot);
constexpr uint32_t kAt89StreamBytes = 4096;
constexpr uint32_t kAt89SlotsPerWrite = kAt89StreamBytes / kSlot;
constexpr uint32_t kAt89MaxOut = 127;

// Level bytes: 0x80 plus reset (0x02), clock (0x08) and data-out (0x20).
inline uint8_t Levels(bool reset, bool clock, int bit) {
    return static_cast<uint8_t>(0x80 | (reset ? 0x02 : 0) | (clock ? 0x08 : 0) | (bit ? 0x20 : 0));
}

inline int Bit(uint8_t value, int position) {
    return (value >> position) & 1;
}

struct Packet {
    uint8_t bytes[5];
    uint32_t length;
};

int WriteStream(uint32_t deviceIndex, const Packet& packet) {
    Packet stream = packet;
    uint32_t count = packet.length;
    CountBridgeCall(kCallWriteData);
    return KQ417WriteData(deviceIndex, stream.bytes, &count) != 0 ? 1 : 0;
}

// Writes one-packet streams in order, stopping at the first failure.
template <size_t N> int WriteStreams(uint32_t deviceIndex, const Packet (&packets)[N]) {
    for (const Packet& packet : packets)
        if (!WriteStream(deviceIndex, packet)) return 0;
    return 1;
}

// The byte made of bit 7 of eight samples, the first one most significant.
uint8_t FromSamples(const uint8_t* samples) {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = static_cast<uint8_t>((value << 1) | (samples[i] >> 7));
    return value;
}

// One AT89S5x send packet at slot; 19 bytes, or 29 with the page-write delays.
void PutAt89SendPacket(uint8_t* slot, uint8_t value, bool paced) {
    uint8_t* p = slot;
    *p++ = kHeader;
    int bit = 0;
    for (int position = 7; position >= 0; --position) {
        bit = Bit(value, position);
        *p++ = Levels(true, false, bit);
        *p++ = Levels(true, true, bit);
    }
    *p++ = Levels(true, false, bit);
    if (paced)
        for (int i = 0; i < 10; ++i)
            *p++ = 0xFF;
    *p++ = kEnd;
}

// One AT89S5x read packet: eight clocks with a sample after each rising edge.
void PutAt89ReadPacket(uint8_t* slot) {
    uint8_t* p = slot;
    *p++ = kHeader;
    for (int i = 0; i < 8; ++i) {
        *p++ = Levels(true, true, 0);
        *p++ = kSample;
        *p++ = Levels(true, false, 0);
    }
    *p++ = kEnd;
}

// One ATmega packet for four bits, most significant first; 23 bytes.
void PutAvrPacket(uint8_t* slot, uint8_t nibble) {
    uint8_t* p = slot;
    *p++ = kHeader;
    int bit = 0;
    for (int position = 3; position >= 0; --position) {
        bit = Bit(nibble, position);
        *p++ = Levels(false, false, bit);
        *p++ = kDelay4;
        *p++ = Levels(false, true, bit);
        *p++ = kSample;
        *p++ = kDelay4;
    }
    *p++ = Levels(false, false, bit);
    *p++ = kEnd;
}

} // namespace

int AvrHoldReset(uint32_t deviceIndex) {
    return WriteStream(deviceIndex, {{0xAB, 0x80, 0x6A, 0xE0, 0x20}, 5});
}

int At89HoldReset(uint32_t deviceIndex) {
    return WriteStream(deviceIndex, {{0xAB, 0x82, 0x6A, 0xE0, 0x20}, 5});
}

int At89LinesLow(uint32_t deviceIndex) {
    return WriteStream(deviceIndex, {{0xAB, 0x80, 0x6A, 0x20}, 4});
}

int AvrResetPulse(uint32_t deviceIndex) {
    const Packet packets[] = {{{0xAB, 0x82, 0x20}, 3}, {{0xAB, 0x80, 0x20}, 3}};
    return WriteStreams(deviceIndex, packets);
}

int ResetAvr(uint32_t deviceIndex) {
    if (!AvrHoldReset(deviceIndex)) return 0;
    const Packet packets[] = {{{0xAB, 0x82, 0x20}, 3},
                              {{0xAB, 0x80, 0x20}, 3},
                              {{0xAB, 0x82, 0x20}, 3},
                              {{0xAB, 0xFF, 0x40, 0x20}, 4}};
    return WriteStreams(deviceIndex, packets);
}

int ResetAt89(uint32_t deviceIndex) {
    if (!At89HoldReset(deviceIndex)) return 0;
    const Packet packets[] = {{{0xAB, 0x80, 0x20}, 3},
                              {{0xAB, 0x82, 0x20}, 3},
                              {{0xAB, 0x80, 0x20}, 3},
                              {{0xAB, 0xFD, 0x42, 0x20}, 4}};
    return WriteStreams(deviceIndex, packets);
}

int AvrTransfer(uint32_t deviceIndex, uint32_t length, uint8_t* buffer, int hardware) {
    if (hardware) {
        CountBridgeCall(kCallStreamSpi4);
        return KQ417StreamSPI4(deviceIndex, 0, length, buffer) != 0 ? 1 : 0;
    }
    // Two slots of 32 bytes per byte: a longer buffer would overrun the stream.
    if (length == 0 || length > kAvrMaxBitBangBytes) return 0;
    std::array<uint8_t, kAvrStreamBytes> stream{};
    for (uint32_t k = 0; k < length; ++k) {
        PutAvrPacket(&stream[(2 * k) * kSlot], static_cast<uint8_t>(buffer[k] >> 4));
        PutAvrPacket(&stream[(2 * k + 1) * kSlot], static_cast<uint8_t>(buffer[k] & 0x0F));
    }
    uint32_t readCount = 0;
    CountBridgeCall(kCallWriteRead);
    if (KQ417WriteRead(deviceIndex, length * 2 * kSlot, stream.data(), 4, length * 2, &readCount,
                       stream.data()) == 0)
        return 0;
    if (readCount != length * 8) return 0;
    for (uint32_t k = 0; k < length; ++k)
        buffer[k] = FromSamples(&stream[8 * k]);
    return 1;
}

int AvrBitBangBatch(uint32_t deviceIndex, uint32_t count, uint8_t* instructions) {
    std::array<uint8_t, kLongStreamBytes> stream{};
    for (uint32_t done = 0; done < count;) {
        const uint32_t take =
            count - done < kAvrBatchInstructions ? count - done : kAvrBatchInstructions;
        uint8_t* bytes = instructions + 4 * done;
        const uint32_t length = 4 * take;
        for (uint32_t k = 0; k < length; ++k) {
            PutAvrPacket(&stream[(2 * k) * kSlot], static_cast<uint8_t>(bytes[k] >> 4));
            PutAvrPacket(&stream[(2 * k + 1) * kSlot], static_cast<uint8_t>(bytes[k] & 0x0F));
        }
        uint32_t readCount = 0;
        CountBridgeCall(kCallWriteRead);
        if (KQ417WriteRead(deviceIndex, length * 2 * kSlot, stream.data(), 4, length * 2,
                           &readCount, stream.data()) == 0)
            return 0;
        if (readCount != length * 8) return 0;
        for (uint32_t k = 0; k < length; ++k)
            bytes[k] = FromSamples(&stream[8 * k]);
        done += take;
    }
    return 1;
}

int At89Send(uint32_t deviceIndex, uint32_t count, const uint8_t* data) {
    if (count == 0) return 1;
    const bool paced = data[0] == 0x50;
    std::array<uint8_t, kAt89StreamBytes> stream{};
    for (uint32_t done = 0; done < count;) {
        uint32_t chunk = count - done < kAt89SlotsPerWrite ? count - done : kAt89SlotsPerWrite;
        for (uint32_t i = 0; i < chunk; ++i)
            PutAt89SendPacket(&stream[i * kSlot], data[done + i], paced);
        uint32_t length = chunk * kSlot;
        CountBridgeCall(kCallWriteData);
        if (KQ417WriteData(deviceIndex, stream.data(), &length) == 0) return 0;
        done += chunk;
    }
    return 1;
}

int At89Exchange(uint32_t deviceIndex, uint32_t outCount, const uint8_t* out, uint32_t inCount,
                 uint8_t* in) {
    if (outCount > kAt89MaxOut) return 0;
    std::array<uint8_t, kAt89StreamBytes> stream{};
    uint32_t slots = 0;
    for (; slots < outCount; ++slots)
        PutAt89SendPacket(&stream[slots * kSlot], out[slots], false);
    uint32_t received = 0;
    do {
        uint32_t free = kAt89SlotsPerWrite - slots;
        uint32_t k = inCount - received < free ? inCount - received : free;
        for (uint32_t i = 0; i < k; ++i)
            PutAt89ReadPacket(&stream[(slots + i) * kSlot]);
        slots += k;
        uint32_t readCount = 0;
        CountBridgeCall(kCallWriteRead);
        if (KQ417WriteRead(deviceIndex, slots * kSlot, stream.data(), 8, k, &readCount,
                           stream.data()) == 0)
            return 0;
        if (readCount != 8 * k) return 0;
        for (uint32_t i = 0; i < k; ++i)
            in[received + i] = FromSamples(&stream[8 * i]);
        received += k;
        slots = 0;
    } while (received < inCount);
    return 1;
}
