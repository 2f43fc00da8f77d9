// Reading a target's whole flash or EEPROM back, on the same instructions that
// programming verifies with.
//
// Both work on a target that identification left in programming mode, at
// g_mcuIndex (a resolved model) on g_deviceIndex, and leave it there. They read
// g_fastSerialMode for each page (flash) or batch (EEPROM) and g_stopFlag
// between them, and move the progress bar from its lower limit towards
// its upper one as the bytes come in.
#pragma once

#include <cstdint>

#include "mcu_catalogue.h"

// Reads flash bytes 0..n-1 into out (n bytes; the last page is read whole and
// cut). ATmega: page reads as in verification; AT89S5x: 256-byte page reads.
// kResultOk, kResultTransferFailed, kResultStopped, kResultTooLarge (n above
// the capacity; nothing sent), kResultUnsupported (unresolved index).
EngineResult ReadFlash(uint8_t* out, uint32_t n);
// Reads EEPROM bytes 0..n-1 of an ATmega into out. In the fast serial mode up
// to 256 read instructions go in one hardware stream call; bit-banged, one per
// transfer. kResultOk, kResultTransferFailed, kResultStopped, kResultTooLarge,
// kResultUnsupported (no EEPROM programming for the model).
EngineResult ReadEeprom(uint8_t* out, uint32_t n);
