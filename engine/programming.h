// Flash and EEPROM programming with verification, and the configuration bytes.
#pragma once

#include <cstdint>

#include "mcu_catalogue.h"

// Writes image[0..n) into the flash of the model at g_mcuIndex (1..12) and
// verifies it. Reads beyond n up to the end of the last page are not taken
// from image: those bytes are programmed and compared as 0xFF.
EngineResult ProgramFlash(const uint8_t* image, uint32_t n);
// Writes image[0..n) into the EEPROM of the ATmega at g_mcuIndex and verifies it.
EngineResult ProgramEeprom(const uint8_t* image, uint32_t n);
// The number of 1 bits in value.
uint32_t CountBits(uint32_t value);
