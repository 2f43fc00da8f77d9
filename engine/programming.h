// Flash and EEPROM programming with verification.
//
// Both work on a target that identification left in programming mode, at
// g_mcuIndex (a resolved model) on g_deviceIndex. They read g_fastSerialMode
// for each page and transfer and g_stopFlag between pages (flash) or after
// every byte (EEPROM). They ask the progress bar for its range first, move it
// as they go, and write the verification notice to the status line.
#pragma once

#include <cstdint>

#include "mcu_catalogue.h"

// Writes image[0..n) into the flash of the model at g_mcuIndex (1..12) and
// verifies it. Reads beyond n up to the end of the last page are not taken
// from image: those bytes are programmed and compared as 0xFF.
// kResultOk, kResultTransferFailed, kResultStopped, kResultTooLarge (nothing
// sent), kResultVerifyFailed (a difference, or a page write that never
// completed); kResultUnsupported with nothing sent for an unresolved index.
EngineResult ProgramFlash(const uint8_t* image, uint32_t n);
// Writes image[0..n) into the EEPROM of the ATmega at g_mcuIndex and verifies it.
// kResultOk, kResultTransferFailed, kResultStopped, kResultUnsupported (no
// EEPROM programming for the model; nothing sent), kResultTooLarge (nothing
// sent), kResultVerifyFailed.
EngineResult ProgramEeprom(const uint8_t* image, uint32_t n);
// Reads the ATmega flash page of `size` bytes at byte `offset` into page:
// one hardware stream call in the fast serial mode, else one bit-banged
// transfer per byte. kResultOk or kResultTransferFailed.
EngineResult ReadAvrFlashPage(uint32_t size, uint32_t offset, uint8_t* page);
// The number of 1 bits in value.
uint32_t CountBits(uint32_t value);
