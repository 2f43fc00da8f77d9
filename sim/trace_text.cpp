#include "trace_text.h"

#include <cstdarg>
#include <cstdio>

namespace kq417sim {

std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string HexBytes(const uint8_t* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += Format(i ? " %02X" : "%02X", bytes[i]);
    return out;
}

namespace {

// A packet's pin activity in words: which lines are driven, reset changes,
// clock pulses with the data-out bits they carried, the data-in bits sampled,
// delays. resetReleased is the reset level while nothing drives it.
std::string DescribePacket(const uint8_t* packet, const PacketSpan& span, uint8_t& levels,
                           uint8_t& directions, bool resetReleased,
                           const std::vector<uint8_t>& samples, size_t& sampleIndex) {
    std::string out, clocked, sampled;
    uint32_t delay = 0;
    auto flushBits = [&]() {
        if (!clocked.empty()) out += " out " + clocked;
        if (!sampled.empty()) out += " in " + sampled;
        clocked.clear();
        sampled.clear();
    };
    auto line = [&](uint8_t pin, bool released) {
        return (directions & pin) ? (levels & pin) != 0 : released;
    };
    for (uint32_t i = 1; i + 1 < span.length; ++i) {
        const uint8_t c = packet[i];
        const bool reset = line(kPinReset, resetReleased), clock = line(kPinClock, true);
        if (c == 0x00) {
            sampled +=
                sampleIndex < samples.size() && (samples[sampleIndex++] & kPinDataIn) ? '1' : '0';
            continue;
        }
        if (c >= 0xC0) {
            delay += c & 0x3F;
            continue;
        }
        if (c < 0x80) {
            flushBits();
            directions = c & 0x3F;
            std::string driven;
            if (directions & kPinReset) driven += "+rst";
            if (directions & kPinClock) driven += "+clk";
            if (directions & kPinDataOut) driven += "+out";
            out += driven.empty() ? " release all" : " drive " + driven.substr(1);
        } else {
            levels = c & 0x3F;
        }
        if (line(kPinReset, resetReleased) != reset) {
            flushBits();
            out += line(kPinReset, resetReleased) ? " rst 1" : " rst 0";
        }
        if (!clock && line(kPinClock, true)) clocked += line(kPinDataOut, true) ? '1' : '0';
    }
    flushBits();
    if (delay) out += Format(" delay %u", delay);
    return out.empty() ? " (no pin change)" : out;
}

} // namespace

std::string DescribeStream(const uint8_t* bytes, const std::vector<PacketSpan>& packets,
                           uint8_t levels, uint8_t directions, bool resetReleased,
                           const std::vector<uint8_t>& samples) {
    std::string out;
    size_t sampleIndex = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketSpan& span = packets[i];
        out += Format("    [%zu] ", i) + HexBytes(bytes + span.offset, span.length) + " |" +
               DescribePacket(bytes + span.offset, span, levels, directions, resetReleased, samples,
                              sampleIndex) +
               "\n";
    }
    return out;
}

} // namespace kq417sim
