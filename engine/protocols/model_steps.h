// Steps that follow a model's datasheet facts: the flash segment of a chip
// beyond 128 KiB, the wait after a self-timed write (with the one poll loop
// that every wait on the chip goes through), EEPROM page writes.
//
// Each works on a target in programming mode, through `link` (the KQ417's
// streams unless named); hardware != 0 takes the link's hardware serial stream. A failed transfer gives
// kResultTransferFailed at once.
#pragma once

#include <cstdint>

#include "isp_link.h"
#include "mcu_catalogue.h"

// No segment selected yet: the next SelectFlashSegment sends one.
constexpr int32_t kNoSegment = -1;

// Before a page write or read at byte `offset` of a model that needs it:
// sends Load Extended Address Byte (0x4D 0x00 segment 0x00) when `offset`
// lies in another 64 Ki-word segment than *segment, and notes the new one.
// Nothing is sent for a model of 128 KiB or less.
EngineResult SelectFlashSegment(uint32_t deviceIndex, const McuInfo& model, uint32_t offset,
                                int hardware, int32_t* segment,
                                const IspLink& link = kKq417Link);

// The one poll loop: sends `instruction` (4 bytes, its last the answer's
// place) up to `limit` times, `pauseMs` apart, until done(answer) holds.
// kResultOk, kResultVerifyFailed when it never does, kResultTransferFailed.
EngineResult PollUntil(uint32_t deviceIndex, int hardware, const uint8_t instruction[4],
                       bool (*done)(uint8_t answer), uint32_t limit, uint32_t pauseMs,
                       const IspLink& link = kKq417Link);

// After a self-timed write whose datasheet time is `us`: with `poll` (the chip
// answers Poll RDY/BSY, 0xF0), the whole milliseconds of that time, then Poll
// RDY/BSY until ready, kReadyPolls polls a millisecond apart at most; without,
// the time rounded up to a millisecond. kResultVerifyFailed when it stays busy.
constexpr uint32_t kReadyPolls = 101;
EngineResult WaitReady(uint32_t deviceIndex, int hardware, uint32_t us, bool poll,
                       const IspLink& link = kKq417Link);
// WaitReady on the model's own poll: after a chip erase, an EEPROM write or
// an EEPROM or flash page write.
EngineResult WaitSelfTimed(uint32_t deviceIndex, const McuInfo& model, uint32_t us, int hardware,
                           const IspLink& link = kKq417Link);
// A record's wait (mcu_catalogue.h): a fixed pause, or WaitReady with the
// poll. kWaitValuePoll needs the page's bytes: the page write's own loop.
EngineResult WaitFor(uint32_t deviceIndex, const WriteWait& wait, int hardware,
                     const IspLink& link = kKq417Link);

// EEPROM page mode: loads image[0..count) (count at most the model's EEPROM
// page, not crossing it) at EEPROM address `address` into the page buffer
// (0xC1), writes the page (0xC2) and waits for it. With hardware set, loads
// and write go in one call.
EngineResult WriteEepromPage(uint32_t deviceIndex, const McuInfo& model, uint32_t address,
                             const uint8_t* image, uint32_t count, int hardware,
                             const IspLink& link = kKq417Link);
