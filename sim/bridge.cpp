#include "bridge.h"

#include <cstdio>

namespace kq417sim {

namespace {

constexpr uint8_t kHeader = 0xAB;
constexpr uint8_t kEnd = 0x20;
constexpr uint8_t kSample = 0x00;

std::string Describe(const char* what, size_t offset) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s at byte %zu", what, offset);
    return text;
}

// Checks one packet starting at `start`; its end byte must come before `limit`.
bool ScanPacket(const uint8_t* bytes, size_t start, size_t limit, PacketSpan& span,
                std::string& violation) {
    if (bytes[start] != kHeader) {
        violation = Describe("no packet header", start);
        return false;
    }
    uint32_t samples = 0;
    for (size_t i = start + 1; i < limit; ++i) {
        const uint8_t c = bytes[i];
        if (c == kEnd) {
            span = {static_cast<uint32_t>(start), static_cast<uint32_t>(i - start + 1), samples};
            if (span.length > kMaxPacketBytes) {
                violation = Describe("packet longer than 29 bytes", start);
                return false;
            }
            return true;
        }
        if (c == kSample) {
            ++samples;
        } else if (c >= 0x40 && c < 0x80) {
            if (c & kPinsUnwired) {
                violation = Describe("direction drives a pin wired to nothing", i);
                return false;
            }
        } else if (c >= 0x80 && c < 0xC0) {
            if (c & kPinsUnwired) {
                violation = Describe("level set on a pin wired to nothing", i);
                return false;
            }
        } else if (c < 0xC0) {
            violation = Describe("unknown command byte", i);
            return false;
        }
    }
    violation = Describe("packet without end byte inside its slot", start);
    return false;
}

} // namespace

bool SplitStream(const uint8_t* bytes, size_t length, std::vector<PacketSpan>& packets,
                 std::string& violation) {
    packets.clear();
    if (length == 0) {
        violation = "empty stream";
        return false;
    }
    if (length > kMaxStreamBytes) {
        violation = "stream longer than 4096 bytes";
        return false;
    }
    PacketSpan first{};
    // A stream of one packet is written with its exact length.
    if (ScanPacket(bytes, 0, length < kSlotBytes ? length : kSlotBytes, first, violation) &&
        first.length == length) {
        packets.push_back(first);
        return true;
    }
    if (!violation.empty()) return false;
    if (length % kSlotBytes != 0) {
        violation = "write length is neither the packet length nor a whole number of slots";
        return false;
    }
    for (size_t slot = 0; slot < length; slot += kSlotBytes) {
        PacketSpan span{};
        if (!ScanPacket(bytes, slot, slot + kSlotBytes, span, violation)) return false;
        packets.push_back(span);
    }
    return true;
}

void Bridge::Attach(Target* target, Clock* clock, uint64_t delayUnitNs, uint64_t spiBitNs,
                    uint64_t commandNs) {
    target_ = target;
    clock_ = clock;
    delayUnitNs_ = delayUnitNs;
    spiBitNs_ = spiBitNs;
    commandNs_ = commandNs;
}

void Bridge::PowerOn() {
    levels_ = 0;
    directions_ = 0;
    Changed();
}

static_assert(kLineReset == kPinReset && kLineClock == kPinClock && kLineDataOut == kPinDataOut,
              "a target's line word uses the bits of the pin byte");

// Driven pins at their level, released ones at their pull: up, except the
// reset line of a target that pulls it down.
Lines Bridge::LineLevels() const {
    const uint8_t pulled = static_cast<uint8_t>(
        kPinClock | kPinDataOut | (!target_ || target_->ResetReleasedLevel() ? kPinReset : 0));
    return static_cast<Lines>(((levels_ & directions_) | (pulled & ~directions_)) &
                              (kPinReset | kPinClock | kPinDataOut));
}

void Bridge::Changed() {
    if (target_) target_->OnLines(LineLevels(), clock_->NowNs());
}

uint8_t Bridge::PinByte() {
    uint8_t pins = static_cast<uint8_t>(0x40 | LineLevels() |
                                        (((levels_ & directions_) | ~directions_) & kPinsUnwired));
    const int in = target_ ? target_->DataIn(clock_->NowNs()) : -1;
    if (in != 0) pins |= kPinDataIn; // released: pulled up
    return pins;
}

bool Bridge::Run(const uint8_t* bytes, const std::vector<PacketSpan>& packets, uint32_t readStep,
                 uint32_t readTimes, PinActivity& activity, std::string& violation) {
    uint32_t sampling = 0;
    for (const PacketSpan& packet : packets) {
        if (packet.samples == 0) continue;
        if (readStep == 0) {
            violation = Describe("sample command in a stream that reads nothing", packet.offset);
            return false;
        }
        if (packet.samples != readStep) {
            violation = Describe("packet samples other than the read step", packet.offset);
            return false;
        }
        if (++sampling > readTimes) {
            violation = Describe("more sampling packets than read times", packet.offset);
            return false;
        }
    }
    for (const PacketSpan& packet : packets) {
        for (uint32_t i = 1; i + 1 < packet.length; ++i) {
            const uint8_t c = bytes[packet.offset + i];
            if (c == kSample) {
                activity.samples.push_back(PinByte());
            } else if (c < 0x80) {
                clock_->Advance(commandNs_);
                directions_ = c & 0x3F;
                Changed();
            } else if (c < 0xC0) {
                clock_->Advance(commandNs_);
                levels_ = c & 0x3F;
                Changed();
            } else {
                activity.delayUnits += c & 0x3F;
                clock_->Advance((c & 0x3F) * delayUnitNs_);
            }
        }
    }
    return true;
}

void Bridge::Spi(uint8_t* buffer, uint32_t length, bool msbFirst) {
    const uint64_t lowNs = spiBitNs_ / 2, highNs = spiBitNs_ - lowNs;
    constexpr uint8_t kClocked = kPinClock | kPinDataOut;
    uint32_t k = 0;
    // While the target is shifting and its clock allows the stream's speed,
    // it takes whole bytes; the edges are the same as below.
    if (target_ && (directions_ & kClocked) == kClocked && target_->CanShiftFast(lowNs, highNs)) {
        const uint64_t start = clock_->NowNs();
        uint64_t now = start;
        uint8_t out = 0;
        for (; k < length; ++k) {
            out = buffer[k];
            buffer[k] = target_->ShiftByte(out, msbFirst, now, lowNs, highNs);
        }
        clock_->Advance(now - start);
        // The lines as the last bit left them: clock low, data-out at that bit.
        if (length)
            levels_ = static_cast<uint8_t>((levels_ & ~kClocked) |
                                           (((out >> (msbFirst ? 0 : 7)) & 1) ? kPinDataOut : 0));
    }
    for (; k < length; ++k) {
        const uint8_t out = buffer[k];
        uint8_t in = 0;
        for (int i = 0; i < 8; ++i) {
            const int position = msbFirst ? 7 - i : i;
            const bool bit = (out >> position) & 1;
            levels_ = static_cast<uint8_t>((levels_ & ~kClocked) | (bit ? kPinDataOut : 0));
            Changed();
            clock_->Advance(lowNs);
            levels_ |= kPinClock;
            Changed();
            if (PinByte() & kPinDataIn) in |= static_cast<uint8_t>(1 << position);
            clock_->Advance(highNs);
        }
        levels_ &= static_cast<uint8_t>(~kPinClock);
        Changed();
        buffer[k] = in;
    }
}

} // namespace kq417sim
