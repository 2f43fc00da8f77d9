// Program files for MORVANE's tests: Intel HEX text of an image, raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// Records of 16 bytes (the last one shorter) from address 0, CR LF line ends,
// then the end record.
std::string HexText(const std::vector<uint8_t>& image);
// Seeded pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

} // namespace morvane
