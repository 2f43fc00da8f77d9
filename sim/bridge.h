// The bridge at pin level: command stream decoding and execution, pin levels
// and directions that persist between streams, and the hardware serial stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"
#include "targets.h"

namespace kq417sim {

// Pin byte bits.
constexpr uint8_t kPinReset = 0x02;
constexpr uint8_t kPinClock = 0x08;
constexpr uint8_t kPinDataOut = 0x20;
constexpr uint8_t kPinDataIn = 0x80;
constexpr uint8_t kPinsUnwired = 0x15; // bits 0, 2 and 4

constexpr uint32_t kSlotBytes = 32;
constexpr uint32_t kMaxPacketBytes = 29;
// The longest command stream the bridge takes in one call: 128 slots.
constexpr uint32_t kMaxStreamBytes = 4096;

struct PacketSpan {
    uint32_t offset;
    uint32_t length;  // header to end byte, both included
    uint32_t samples; // sample commands in the packet
};

// Splits a command stream of `length` bytes into packets and checks its
// format: header, known commands, no unwired pin driven or set, packet length,
// slot boundaries and the write length. On a violation returns false with the
// reason. This is the decoder's whole input surface (bytes and length).
bool SplitStream(const uint8_t* bytes, size_t length, std::vector<PacketSpan>& packets,
                 std::string& violation);

struct PinActivity {
    uint32_t delayUnits = 0;
    std::vector<uint8_t> samples;
};

class Bridge {
  public:
    void Attach(Target* target, Clock* clock, uint64_t delayUnitNs, uint64_t spiBitNs,
                uint64_t commandNs = 0);
    // Power-on state: nothing driven, all levels 0.
    void PowerOn();

    // Runs the packets of a checked stream. With readStep > 0 (a write-read)
    // every sampling packet must sample exactly readStep times and at most
    // readTimes packets may sample; without it no packet may sample.
    bool Run(const uint8_t* bytes, const std::vector<PacketSpan>& packets, uint32_t readStep,
             uint32_t readTimes, PinActivity& activity, std::string& violation);
    // Hardware serial stream: exchanges bytes in place on clock, data-out and
    // data-in; the reset line is left alone.
    void Spi(uint8_t* buffer, uint32_t length, bool msbFirst);

    uint8_t levels() const { return levels_; }
    uint8_t directions() const { return directions_; }
    // The pin byte a sample reads now.
    uint8_t PinByte();

  private:
    Lines LineLevels() const;
    void Changed();

    Target* target_ = nullptr;
    Clock* clock_ = nullptr;
    uint64_t delayUnitNs_ = 0;
    uint64_t spiBitNs_ = 0;
    uint64_t commandNs_ = 0; // a level or direction command, before it acts
    uint8_t levels_ = 0;
    uint8_t directions_ = 0;
};

} // namespace kq417sim
