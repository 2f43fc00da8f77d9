// What the console programmer checks before and after it writes ATmega fuse bytes.
#pragma once

#include <cstdint>

#include "config_bytes.h"

// The name of the first setting of `value` (for `byte` of the ATmega model)
// that shuts the serial programming interface or the chip's clock off for a
// programmer of this kind: RSTDISBL or DWEN programmed, or CKSEL 0000
// (external clock; CKSEL1..0 00 on the ATtiny13A) in the low fuse byte.
// Null when there is none. mcuIndex: the model at that position of the MCU
// list.
const char* RiskyFuseSetting(const McuInfo& model, MegaByte byte, uint8_t value);
const char* RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value);

// The word of the command line for each byte ("lock", "ext", "high", "low").
extern const char* const kMegaByteWords[kMegaByteCount];
