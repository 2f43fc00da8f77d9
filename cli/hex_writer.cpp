#include "hex_writer.h"

namespace {

constexpr uint32_t kRecordBytes = 16;
constexpr uint32_t kBlockBytes = 0x10000;

void PutByte(std::string& text, uint8_t value, uint8_t& sum) {
    static const char kDigits[] = "0123456789ABCDEF";
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
    sum = static_cast<uint8_t>(sum + value);
}

void PutRecord(std::string& text, uint8_t type, uint16_t address, const uint8_t* data,
               uint32_t count) {
    uint8_t sum = 0;
    text += ':';
    PutByte(text, static_cast<uint8_t>(count), sum);
    PutByte(text, static_cast<uint8_t>(address >> 8), sum);
    PutByte(text, static_cast<uint8_t>(address), sum);
    PutByte(text, type, sum);
    for (uint32_t k = 0; k < count; ++k)
        PutByte(text, data[k], sum);
    uint8_t ignored = 0;
    PutByte(text, static_cast<uint8_t>(0x100 - sum), ignored);
    text += "\r\n";
}

} // namespace

uint32_t UsedLength(const uint8_t* image, uint32_t n) {
    while (n > 0 && image[n - 1] == 0xFF)
        --n;
    return n;
}

std::string ImageToHex(const uint8_t* image, uint32_t n) {
    return WholeImageToHex(image, UsedLength(image, n));
}

std::string WholeImageToHex(const uint8_t* image, uint32_t used) {
    std::string text;
    text.reserve(used / kRecordBytes * 45 + 64);
    for (uint32_t address = 0; address < used; address += kRecordBytes) {
        if (address % kBlockBytes == 0 && address != 0) {
            const uint8_t base[2] = {static_cast<uint8_t>(address >> 24),
                                     static_cast<uint8_t>(address >> 16)};
            PutRecord(text, 0x04, 0, base, 2);
        }
        const uint32_t count = used - address < kRecordBytes ? used - address : kRecordBytes;
        PutRecord(text, 0x00, static_cast<uint16_t>(address), image + address, count);
    }
    PutRecord(text, 0x01, 0, nullptr, 0);
    return text;
}
