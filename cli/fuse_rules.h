// What the console programmer checks before and after it writes ATmega fuse bytes.
#pragma once

#include <cstdint>
#include <string>

#include "config_bytes.h"

// A fuse value after which this programmer may no longer reach the chip.
struct FuseRisk {
    std::string setting; // the bits as the refusal names them; empty: no risk
    std::string effect;  // what the setting does to serial programming, and why
};

// The first setting of `value` (for `byte` of the ATmega or ATtiny model)
// after which the chip may no longer answer in system, by MegaConfigHazards
// (config_bytes.h) of the byte against erased others: RSTDISBL or DWEN
// programmed, or in the low fuse byte a clock the model's clock table marks as
// out of the bridge's reach, named by its bits ("CKSEL=0000", "CKSEL=11" on the
// ATtiny13A, "CKDIV8+CKSEL=0011") and its source. mcuIndex: the model at that
// position of the MCU list.
FuseRisk RiskyFuseSetting(const McuInfo& model, MegaByte byte, uint8_t value);
FuseRisk RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value);

// Whether a chip erase of the ATmega model with these fuse bytes (the high
// byte read) clears its EEPROM: the model's bit named EESAVE unprogrammed, or
// a model that names no such bit.
bool ChipEraseClearsEeprom(const McuInfo& model, const MegaConfig& config);

// The word of the command line for each byte ("lock", "ext", "high", "low").
extern const char* const kMegaByteWords[kMegaByteCount];
