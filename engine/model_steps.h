// Steps that follow a model's datasheet facts, for the console programmer's
// further rows: the flash segment of a chip beyond 128 KiB, the wait after a
// self-timed write, EEPROM page writes. MORVANE's rows never take them.
//
// Each works on a target in programming mode; hardware != 0 sends through
// the bridge's hardware serial stream. A failed transfer gives
// kResultTransferFailed at once.
#pragma once

#include <cstdint>

#include "mcu_catalogue.h"

// No segment selected yet: the next SelectFlashSegment sends one.
constexpr int32_t kNoSegment = -1;

// Before a page write or read at byte `offset` of a model that needs it:
// sends Load Extended Address Byte (0x4D 0x00 segment 0x00) when `offset`
// lies in another 64 Ki-word segment than *segment, and notes the new one.
// Nothing is sent for a model of 128 KiB or less.
EngineResult SelectFlashSegment(uint32_t deviceIndex, const McuInfo& model, uint32_t offset,
                                int hardware, int32_t* segment);

// After a chip erase, an EEPROM write or an EEPROM page write whose datasheet
// time is `us`: sleeps that time in whole milliseconds, then, where the model
// answers Poll RDY/BSY (0xF0), polls until it is ready. kResultVerifyFailed
// when it is still busy after kReadyPolls polls a millisecond apart.
constexpr uint32_t kReadyPolls = 101;
EngineResult WaitSelfTimed(uint32_t deviceIndex, const McuInfo& model, uint32_t us, int hardware);

// EEPROM page mode: loads image[0..count) (count at most the model's EEPROM
// page, not crossing it) at EEPROM address `address` into the page buffer
// (0xC1), writes the page (0xC2) and waits for it. With hardware set, loads
// and write go in one call.
EngineResult WriteEepromPage(uint32_t deviceIndex, const McuInfo& model, uint32_t address,
                             const uint8_t* image, uint32_t count, int hardware);
