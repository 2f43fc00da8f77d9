// libFuzzer target for HexToImage (built by tools/fuzz-hex with clang and the
// address and undefined-behaviour sanitizers).
//
// Every input is converted as it is and, because random bytes seldom carry a
// right checksum, once more with the checksum of every record the walk reaches
// put right. Each conversion must:
//   - read nothing beyond the text (the text is a block of exactly its size),
//   - write nothing beyond the 1 MiB image (likewise a block of exactly 1 MiB),
//   - end (libFuzzer's -timeout),
//   - give 0 or 1 and an effective length of at most 1 MiB, leave every byte at
//     or above it erased on success,
//   - agree in result, effective length and image with a plain reader below
//     that takes the rules one step at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hex_image.h"

namespace {

// The value of one character, as HexToImage reads it: hexadecimal digits of
// either case, and for any other character the value its low bits give.
uint32_t Digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return (c & 0x0F) + ((c & 0x40) ? 9 : 0);
}

uint32_t Byte(const uint8_t* s) {
    return ((Digit(s[0]) & 0x0F) << 4 | Digit(s[1])) & 0xFF;
}

int PlainConvert(const uint8_t* text, uint32_t length, uint8_t* image, uint32_t& end) {
    std::memset(image, kErasedByte, kImageBytes);
    end = 0;
    uint64_t linear = 0;
    uint64_t segment = 0;
    uint64_t p = 0;
    for (;;) {
        if (p + 2 > length) return 0;
        if (text[p] != ':') return 0;
        if (p + 3 > length) return 0;
        const uint32_t n = Byte(text + p + 1);
        if (p + 2 * n + 13 > length) return 0;
        uint8_t store[259];
        uint32_t sum = n;
        for (uint32_t i = 0; i < n + 4; ++i) {
            store[i] = uint8_t(Byte(text + p + 3 + 2 * i));
            sum += store[i];
        }
        if (sum % 256 != 0) return 0;
        switch (store[2]) {
        case 0x00: {
            const uint64_t b = linear * 65536 + segment * 16 + (store[0] << 8 | store[1]);
            if (b + n > kImageBytes) return 0;
            for (uint32_t k = 0; k < n; ++k)
                image[b + k] = store[3 + k];
            if (b + n > end) end = uint32_t(b + n);
            p += 2 * n + 13;
            break;
        }
        case 0x01:
            return 1;
        case 0x02:
            segment = Byte(text + p + 9) << 8 | Byte(text + p + 11);
            p += 17;
            break;
        case 0x04:
            linear = Byte(text + p + 9) << 8 | Byte(text + p + 11);
            p += 17;
            break;
        default:
            return 0;
        }
    }
}

// Rewrites the checksum of every record that the walk reaches and that fits.
void RepairChecksums(std::vector<uint8_t>& text) {
    const char* digits = "0123456789ABCDEF";
    uint64_t p = 0;
    while (p + 3 <= text.size() && text[p] == ':') {
        const uint32_t n = Byte(&text[p + 1]);
        if (p + 2 * n + 13 > text.size()) return;
        uint32_t sum = n;
        for (uint32_t i = 0; i < n + 3; ++i)
            sum += Byte(&text[p + 3 + 2 * i]);
        const uint32_t checksum = (256 - sum % 256) % 256;
        text[p + 9 + 2 * n] = uint8_t(digits[checksum >> 4]);
        text[p + 10 + 2 * n] = uint8_t(digits[checksum & 0x0F]);
        const uint32_t type = Byte(&text[p + 7]);
        if (type == 0x00) {
            p += 2 * n + 13;
        } else if (type == 0x02 || type == 0x04) {
            p += 17;
        } else {
            return;
        }
    }
}

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckConversion(const uint8_t* data, size_t size) {
    static uint8_t* const image = new uint8_t[kImageBytes];
    static uint8_t* const plainImage = new uint8_t[kImageBytes];
    static uint8_t* const erased = [] {
        uint8_t* block = new uint8_t[kImageBytes];
        std::memset(block, kErasedByte, kImageBytes);
        return block;
    }();
    uint32_t end = 0xA5A5A5A5u;
    const int result = HexToImage(data, uint32_t(size), image, &end);
    Check(result == 0 || result == 1);
    Check(end <= kImageBytes);
    if (result == 1) Check(std::memcmp(image + end, erased, kImageBytes - end) == 0);
    uint32_t plainEnd = 0;
    Check(PlainConvert(data, uint32_t(size), plainImage, plainEnd) == result);
    Check(plainEnd == end);
    Check(std::memcmp(image, plainImage, kImageBytes) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kImageBytes) return 0; // never handed to the reader
    CheckConversion(data, size);
    std::vector<uint8_t> repaired(data, data + size);
    RepairChecksums(repaired);
    if (std::memcmp(repaired.data(), data, size) != 0) {
        // A block of exactly the text's size, so that reads beyond it are seen.
        uint8_t* exact = new uint8_t[size];
        std::memcpy(exact, repaired.data(), size);
        CheckConversion(exact, size);
        delete[] exact;
    }
    return 0;
}
