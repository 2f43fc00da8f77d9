#include "hex_image.h"

#include <cstring>

#include "hex_digits.h"

namespace {

using namespace hexdigits;

// Record layout, in characters from the colon: byte count at 1, address at 3
// (high byte first), type at 7, data from 9, then the checksum.
constexpr uint32_t kCountAt = 1;
constexpr uint32_t kDataAt = 9;
// A record of no data bytes with its checksum and the two line-end characters.
constexpr uint32_t kBareStep = 13;
// Base records step as if they carried two data bytes, whatever their count says.
constexpr uint32_t kBaseStep = 17;

constexpr uint32_t kTypeData = 0x00;
constexpr uint32_t kTypeEnd = 0x01;
constexpr uint32_t kTypeSegmentBase = 0x02;
constexpr uint32_t kTypeLinearBase = 0x04;

// linear * 65536 + segment * 16 in 32 bits; any sum beyond the image reads as
// kImageBytes + 1, so every record on such a base fails the image bound.
inline uint32_t Base(uint32_t linear, uint32_t segment) {
    const uint64_t full = (uint64_t(linear) << 16) + (uint64_t(segment) << 4);
    return full > kImageBytes ? kImageBytes + 1 : uint32_t(full);
}

int Walk(const uint8_t* text, uint32_t length, uint8_t* image, uint32_t& end) {
    uint32_t linear = 0;
    uint32_t segment = 0;
    uint32_t base = 0;
    uint32_t position = 0; // never beyond length
    uint8_t bytes[256];    // the data bytes of the current record
    for (;;) {
        const uint32_t left = length - position;
        // Where a record must start there must be its colon and its byte count.
        if (left < 3) return 0;
        const uint8_t* record = text + position;
        if (record[0] != ':') return 0;
        const uint32_t count = Field(record + kCountAt);
        const uint32_t step = kBareStep + 2 * count;
        if (left < step) return 0;
        // Byte count, address high and low, and type in one go.
        uint64_t laneSums = 0;
        const uint32_t header = Fields4(record + kCountAt, laneSums);
        const uint32_t address = (header & 0xFF00u) | (header >> 16 & 0xFFu);
        const uint32_t type = header >> 24;
        uint32_t tailSum = Field(record + kDataAt + 2 * count);
        DecodeBytes(record + kDataAt, count, bytes, laneSums, tailSum);
        const uint32_t sum =
            uint32_t(laneSums + (laneSums >> 16) + (laneSums >> 32) + (laneSums >> 48)) + tailSum;
        if ((sum & 0xFFu) != 0) return 0;

        if (type == kTypeData) {
            const uint32_t start = base + address; // no wrap at 64 KiB
            const uint32_t stop = start + count;
            if (stop > kImageBytes) return 0;
            CopyBytes(image + start, bytes, count);
            if (stop > end) end = stop;
            position += step;
        } else if (type == kTypeEnd) {
            return 1;
        } else if (type == kTypeSegmentBase || type == kTypeLinearBase) {
            // The value is read from the first two data fields' places even
            // when the count says fewer; those characters lie inside the record
            // and its line end, which the bound above has shown to be in the text.
            const uint32_t value = Field(record + kDataAt) << 8 | Field(record + kDataAt + 2);
            if (type == kTypeSegmentBase) {
                segment = value;
            } else {
                linear = value;
            }
            base = Base(linear, segment);
            if (left < kBaseStep) return 0; // the next record could not start
            position += kBaseStep;
        } else {
            return 0;
        }
    }
}

} // namespace

int HexToImage(const uint8_t* text, uint32_t textLength, uint8_t* image,
               uint32_t* effectiveLength) {
    if (image == nullptr) return 0;
    std::memset(image, kErasedByte, kImageBytes);
    if (text == nullptr || effectiveLength == nullptr) return 0;
    uint32_t end = 0;
    const int result = Walk(text, textLength, image, end);
    *effectiveLength = end;
    return result;
}
