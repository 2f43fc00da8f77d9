// A model's lock and fuse bits by the names its datasheet gives them.
#pragma once

#include <cstdint>

// Bytes in the order of MegaByte (config_bytes.h): lock, extended, high, low.
constexpr int kFuseLayoutBytes = 4;

struct FuseLayout {
    // bit[byte][7 - b]: the name of bit b, bit 7 first; nullptr for a bit the
    // byte does not have. A byte whose bits are all null is one the model lacks.
    const char* bit[kFuseLayoutBytes][8];
};

// The name of bit b (0..7) of byte (MegaByte order); nullptr when the model has none.
inline const char* FuseBitName(const FuseLayout& layout, int byte, int b) {
    return layout.bit[byte][7 - b];
}
// Whether the model has the byte at all.
inline bool FuseLayoutHasByte(const FuseLayout& layout, int byte) {
    for (const char* name : layout.bit[byte])
        if (name != nullptr) return true;
    return false;
}
