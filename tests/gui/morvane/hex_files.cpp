#include "hex_files.h"

#include <algorithm>

#include "hex_text.h"

namespace morvane {

std::string HexText(const std::vector<uint8_t>& image) {
    std::string out;
    for (size_t at = 0; at < image.size(); at += 16) {
        if (at % 0x10000 == 0 && at != 0) out += LinearBaseRecord(static_cast<uint16_t>(at >> 16));
        const size_t count = std::min<size_t>(16, image.size() - at);
        out += DataRecord(static_cast<uint16_t>(at & 0xFFFF),
                          std::vector<uint8_t>(image.begin() + at, image.begin() + at + count));
    }
    return out + EndRecord();
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 8);
    }
    return bytes;
}

} // namespace morvane
