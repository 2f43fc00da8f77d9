// Program images for the programming tests: random bytes from a fixed seed,
// whole erased pages where a test wants them, and junk after the image's end
// that programming must not take.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Room for the largest flash plus the page after it.
constexpr size_t kImageBufferBytes = 131072 + 256;
constexpr uint8_t kJunk = 0x00;

// n random bytes (some 0xFF among them), then junk to the end of the buffer.
inline Bytes RandomImage(uint32_t n, uint32_t seed) {
    Bytes image(kImageBufferBytes, kJunk);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = random();
        image[i] = (r & 0x700) == 0 ? 0xFF : static_cast<uint8_t>(r);
    }
    return image;
}

// Exactly n bytes of a fixed linear congruential sequence from `seed`: files
// and chip contents that only need to differ from erased memory and from
// each other.
inline Bytes PatternBytes(uint32_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// Erases page `page` of `size` bytes inside the image.
inline void BlankPage(Bytes& image, uint32_t page, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        image[page * size + i] = 0xFF;
}

// What the chip holds after programming image[0..n) into a flash of `capacity` bytes.
inline Bytes Programmed(const Bytes& image, uint32_t n, uint32_t capacity) {
    Bytes flash(capacity, 0xFF);
    for (uint32_t i = 0; i < n; ++i)
        flash[i] = image[i];
    return flash;
}
