// What the console programmer checks before and after it writes ATmega fuse bytes.
#pragma once

#include <cstdint>
#include <string>

#include "config_bytes.h"

// A fuse value after which this programmer may no longer reach the chip.
struct FuseRisk {
    std::string setting; // the bits as the refusal names them; empty: no risk
    const char* effect;  // what the setting does to serial programming
};

// The first setting of `value` (for `byte` of the ATmega model) that shuts
// the serial programming interface or the chip's clock off for a programmer
// of this kind: RSTDISBL or DWEN programmed; in the low fuse byte the
// external clock (CKSEL=0000; CKSEL1..0 00 on the ATtiny13A), and on the MCU
// list's models a clock of 500 kHz or less (CKDIV8 counted,
// "CKDIV8+CKSEL=0011") or a clock source that needs a part a board may lack
// ("CKSEL=1001"). mcuIndex: the model at that position of the MCU list.
FuseRisk RiskyFuseSetting(const McuInfo& model, MegaByte byte, uint8_t value);
FuseRisk RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value);

// Whether a chip erase of the ATmega model with these fuse bytes (the high
// byte read) clears its EEPROM: the model's bit named EESAVE unprogrammed, or
// a model that names no such bit.
bool ChipEraseClearsEeprom(const McuInfo& model, const MegaConfig& config);

// The word of the command line for each byte ("lock", "ext", "high", "low").
extern const char* const kMegaByteWords[kMegaByteCount];
