#include "text.h"

#include <cstdio>

namespace formrt {

std::string Hex(int32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%X",
                  static_cast<unsigned>(static_cast<uint32_t>(value)));
    return digits;
}

} // namespace formrt
