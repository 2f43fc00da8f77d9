// Text functions of the form runtime.
#pragma once

#include <cstdint>
#include <string>

namespace formrt {

// Upper-case hexadecimal without leading zeros; a negative number gives the
// eight digits of its 32-bit two's complement (-5: FFFFFFFB).
std::string Hex(int32_t value);

} // namespace formrt
