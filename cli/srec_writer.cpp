#include "srec_writer.h"

#include <cstring>

#include "hex_writer.h"

namespace {

constexpr uint32_t kRecordBytes = 16;

void PutByte(std::string& text, uint8_t value, uint8_t& sum) {
    static const char kDigits[] = "0123456789ABCDEF";
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
    sum = static_cast<uint8_t>(sum + value);
}

void PutRecord(std::string& text, char type, uint32_t address, int addressBytes,
               const uint8_t* data, uint32_t count) {
    uint8_t sum = 0;
    text += 'S';
    text += type;
    PutByte(text, static_cast<uint8_t>(addressBytes + count + 1), sum);
    for (int k = addressBytes - 1; k >= 0; --k)
        PutByte(text, static_cast<uint8_t>(address >> (8 * k)), sum);
    for (uint32_t k = 0; k < count; ++k)
        PutByte(text, data[k], sum);
    uint8_t ignored = 0;
    PutByte(text, static_cast<uint8_t>(~sum), ignored);
    text += "\r\n";
}

} // namespace

std::string ImageToSrec(const uint8_t* image, uint32_t n, const char* header, int minAddressBytes,
                        bool whole) {
    const uint32_t used = whole ? n : UsedLength(image, n);
    int addressBytes = used <= 0x10000 ? 2 : used <= 0x1000000 ? 3 : 4;
    if (addressBytes < minAddressBytes) addressBytes = minAddressBytes > 4 ? 4 : minAddressBytes;
    std::string text;
    text.reserve(used / kRecordBytes * 46 + 128);
    const size_t headerLength = std::strlen(header);
    PutRecord(text, '0', 0, 2, reinterpret_cast<const uint8_t*>(header),
              static_cast<uint32_t>(headerLength < 64 ? headerLength : 64));
    uint32_t records = 0;
    const char dataType = static_cast<char>('0' + addressBytes - 1);
    for (uint32_t address = 0; address < used; address += kRecordBytes, ++records) {
        const uint32_t count = used - address < kRecordBytes ? used - address : kRecordBytes;
        PutRecord(text, dataType, address, addressBytes, image + address, count);
    }
    if (records <= 0xFFFF)
        PutRecord(text, '5', records, 2, nullptr, 0);
    else
        PutRecord(text, '6', records, 3, nullptr, 0);
    PutRecord(text, static_cast<char>('0' + 11 - addressBytes), 0, addressBytes, nullptr, 0);
    return text;
}
