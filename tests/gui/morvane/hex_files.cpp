#include "hex_files.h"

#include <cstdio>

namespace morvane {

namespace {

void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data,
                  size_t count) {
    char field[16];
    uint32_t sum = static_cast<uint32_t>(count) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(field, sizeof(field), ":%02X%04X%02X", static_cast<unsigned>(count), address,
                  type);
    out += field;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof(field), "%02X", data[i]);
        out += field;
        sum += data[i];
    }
    std::snprintf(field, sizeof(field), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += field;
}

} // namespace

std::string HexText(const std::vector<uint8_t>& image) {
    std::string out;
    for (size_t at = 0; at < image.size(); at += 16) {
        if (at % 0x10000 == 0 && at != 0) {
            uint8_t base[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
            AppendRecord(out, 4, 0, base, 2);
        }
        size_t count = image.size() - at < 16 ? image.size() - at : 16;
        AppendRecord(out, 0, static_cast<uint16_t>(at & 0xFFFF), &image[at], count);
    }
    AppendRecord(out, 1, 0, nullptr, 0);
    return out;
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
