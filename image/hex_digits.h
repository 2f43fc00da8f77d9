// The hexadecimal digit kernel of the kit's HEX readers: character pairs to
// bytes sixteen at a time with SSE2 (every x86-64, and the Windows build),
// eight at a time in portable word-wide code elsewhere, with their sums for
// the checksum; and the test that a run of characters is all digits.
// Internal to image/: both HexToImage and the console programmer's text
// readers decode through it.
#pragma once

#include <cstdint>
#include <cstring>

// x86 processors with SSE2 (every x86-64) decode sixteen bytes per step; the
// portable word-wide code does the rest and runs everywhere else.
#if defined(__SSE2__) && !defined(KIT_HEX_WORDS_ONLY)
#define KIT_HEX_SSE2 1
#include <emmintrin.h>
#endif

namespace hexdigits {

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

// True when the n characters at s are all hexadecimal digits (either case).
inline bool AllDigits(const uint8_t* s, uint32_t n) {
    uint32_t k = 0;
#if defined(KIT_HEX_SSE2)
    const __m128i below0 = _mm_set1_epi8('0' - 1), above9 = _mm_set1_epi8('9' + 1);
    const __m128i belowA = _mm_set1_epi8('a' - 1), aboveF = _mm_set1_epi8('f' + 1);
    const __m128i lower = _mm_set1_epi8(0x20);
    for (; k + 16 <= n; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        const __m128i l = _mm_or_si128(x, lower);
        // Signed compares: bytes from 0x80 read as negative and are no digit.
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, below0), _mm_cmplt_epi8(x, above9));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(l, belowA), _mm_cmplt_epi8(l, aboveF));
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
    }
#endif
    // Eight at a time: a byte below 0x80 lies in [lo, hi] when b + (0x80 - lo)
    // has its top bit set and b + (0x7F - hi) has not; no sum carries.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        std::memcpy(&x, s + k, sizeof x);
        if ((x & kTops) != 0) return false;
        const uint64_t l = x | 0x20 * kOnes;
        const uint64_t digit = (x + (0x80 - '0') * kOnes) & ~(x + (0x7F - '9') * kOnes);
        const uint64_t letter = (l + (0x80 - 'a') * kOnes) & ~(l + (0x7F - 'f') * kOnes);
        if (((digit | letter) & kTops) != kTops) return false;
    }
    for (; k < n; ++k) {
        const uint8_t c = s[k], l = uint8_t(c | 0x20);
        if (!((c >= '0' && c <= '9') || (l >= 'a' && l <= 'f'))) return false;
    }
    return true;
}

// AllDigits for a run that may be read past its end: the characters up to
// the next multiple of eight are readable (and not judged).
inline bool AllDigitsPadded(const uint8_t* s, uint32_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    for (uint32_t k = 0; k < n; k += 8) {
        uint64_t x;
        std::memcpy(&x, s + k, sizeof x);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x);
#endif
        const uint64_t l = x | 0x20 * kOnes;
        const uint64_t digit = (x + (0x80 - '0') * kOnes) & ~(x + (0x7F - '9') * kOnes);
        const uint64_t letter = (l + (0x80 - 'a') * kOnes) & ~(l + (0x7F - 'f') * kOnes);
        uint64_t good = (digit | letter) & ~x & kTops;
        // The lanes beyond the run count as good.
        if (n - k < 8) good |= kTops << (8 * (n - k));
        if (good != kTops) return false;
    }
    return true;
}

// Decodes count bytes from the 2 * count characters at s into out and returns
// the sum of the bytes (for a checksum, modulo 256).
inline uint32_t DecodeSum(const uint8_t* s, uint32_t count, uint8_t* out) {
    uint64_t laneSums = 0;
    uint32_t tailSum = 0;
    DecodeBytes(s, count, out, laneSums, tailSum);
    return uint32_t(laneSums + (laneSums >> 16) + (laneSums >> 32) + (laneSums >> 48)) + tailSum;
}

} // namespace hexdigits
