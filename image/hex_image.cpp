#include "hex_image.h"

#include <cstring>

// x86 processors with SSE2 (every x86-64) decode sixteen bytes per step; the
// portable word-wide code does the rest and runs everywhere else.
#if defined(__SSE2__) && !defined(KIT_HEX_WORDS_ONLY)
#define KIT_HEX_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// Four-bit value of a hexadecimal digit of either case. Any other character
// gives some value from 0 to 24; it never reaches a neighbouring field.
inline uint32_t Nibble(uint8_t c) {
    return (c & 0x0Fu) + 9u * ((c >> 6) & 1u);
}

// The byte that the two characters at s stand for, high digit first.
inline uint32_t Field(const uint8_t* s) {
    return ((Nibble(s[0]) << 4) | Nibble(s[1])) & 0xFFu;
}

// Eight characters at s as a little-endian word.
inline uint64_t Load8(const uint8_t* s) {
    uint64_t x;
    std::memcpy(&x, s, sizeof x);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x;
}

// The same mapping for eight characters at once: four bytes, the first in the
// low lane of the result. Also adds them to four 16-bit lanes of a running sum.
inline uint32_t Fields4(const uint8_t* s, uint64_t& laneSums) {
    const uint64_t x = Load8(s);
    const uint64_t nibbles = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 6) & 0x0101010101010101ull) * 9u;
    const uint64_t high = nibbles & 0x00FF00FF00FF00FFull;
    const uint64_t low = (nibbles >> 8) & 0x00FF00FF00FF00FFull;
    uint64_t bytes = ((high << 4) | low) & 0x00FF00FF00FF00FFull;
    laneSums += bytes;
    bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFFull;
    return uint32_t(bytes | bytes >> 16);
}

#if defined(KIT_HEX_SSE2)
// The mapping of Field for 32 characters at s: sixteen bytes, the first in the
// lowest lane. Also adds them to the two 64-bit lanes of sums.
inline __m128i Fields16(const uint8_t* s, __m128i& sums) {
    const __m128i lowBits = _mm_set1_epi8(0x0F);
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i evenLanes = _mm_set1_epi16(0x00FF);
    auto pairs = [&](__m128i x) {
        const __m128i letter = _mm_and_si128(_mm_srli_epi16(x, 6), ones);
        const __m128i nibbles = _mm_add_epi8(_mm_and_si128(x, lowBits),
                                             _mm_add_epi8(_mm_slli_epi16(letter, 3), letter));
        const __m128i high = _mm_and_si128(nibbles, evenLanes);
        const __m128i low = _mm_srli_epi16(nibbles, 8);
        return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(high, 4), low), evenLanes);
    };
    const __m128i first = pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m128i second = pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    const __m128i bytes = _mm_packus_epi16(first, second);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    return bytes;
}
#endif

// Four bytes, the first at out.
inline void Store4(uint8_t* out, uint32_t four) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    four = __builtin_bswap32(four);
#endif
    std::memcpy(out, &four, sizeof four);
}

// Decodes count bytes from the 2 * count characters at s into out and adds
// them to laneSums, the last few to tailSum.
inline void DecodeBytes(const uint8_t* s, uint32_t count, uint8_t* out, uint64_t& laneSums,
                        uint32_t& tailSum) {
    uint32_t k = 0;
#if defined(KIT_HEX_SSE2)
    __m128i sums = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), Fields16(s + 2 * k, sums));
    }
    tailSum +=
        uint32_t(_mm_cvtsi128_si32(sums)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#else
    // Sixteen at a time, unrolled: most records carry 16 or 32 bytes.
    for (; k + 16 <= count; k += 16) {
        Store4(out + k, Fields4(s + 2 * k, laneSums));
        Store4(out + k + 4, Fields4(s + 2 * k + 8, laneSums));
        Store4(out + k + 8, Fields4(s + 2 * k + 16, laneSums));
        Store4(out + k + 12, Fields4(s + 2 * k + 24, laneSums));
    }
#endif
    for (; k + 4 <= count; k += 4)
        Store4(out + k, Fields4(s + 2 * k, laneSums));
    for (; k < count; ++k) {
        out[k] = uint8_t(Field(s + 2 * k));
        tailSum += out[k];
    }
}

// Copies count bytes, eight at a time while they last.
inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8)
        std::memcpy(to + k, from + k, 8);
    for (; k < count; ++k)
        to[k] = from[k];
}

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
