// The words of the simulator's trace: formatted text, bytes in hex, and what
// the packets of a stream did to the bridge's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge.h"

namespace kq417sim {

// printf-style text of at most 511 characters.
std::string Format(const char* format, ...);
// "AB 80 20": the bytes in hex, separated by blanks.
std::string HexBytes(const uint8_t* bytes, size_t length);

// One trace line per packet of a stream that ran: its index, its bytes and its
// pin activity. levels and directions are the bridge's before the stream;
// resetReleased is the reset level while nothing drives it; samples are the
// pin bytes the stream sampled, in order.
std::string DescribeStream(const uint8_t* bytes, const std::vector<PacketSpan>& packets,
                           uint8_t levels, uint8_t directions, bool resetReleased,
                           const std::vector<uint8_t>& samples);

} // namespace kq417sim
