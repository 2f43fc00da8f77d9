// Writing only what changed: the flash when it does not yet hold the image,
// the EEPROM bytes that differ, each timed as the model's datasheet allows.
//
// Both work on a target that identification left in programming mode, at
// job.model (a resolved row) on job.device, read job.fast per transfer and
// job.stop between pages or bytes, and move the job's progress bar.
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "mcu_catalogue.h"

// How the model's EEPROM takes a write, from its datasheet.
struct EepromWriteFacts {
    uint32_t writeUs;   // tWD_EEPROM: a byte or page write's time
    bool pollReady;     // answers Poll RDY/BSY (0xF0 0x00 0x00 0x00)
    uint32_t pageBytes; // EEPROM page mode (0xC1 loads, 0xC2 writes); 0: byte writes only
};
// The chip's own facts from the record of an ATmega or ATtiny row with
// EEPROM, whatever waits its ProgramEeprom keeps (MORVANE's rows: 20 ms per
// byte); {0, false, 0} for the others.
EepromWriteFacts EepromFactsOf(const McuInfo* model);

struct UpdateReport {
    uint32_t bytesWritten = 0; // EEPROM bytes written (the bytes loaded into the pages written)
    uint32_t pagesWritten = 0; // EEPROM page writes
    bool flashSkipped = false; // the flash held the image: nothing erased or written
};

// Compares the flash with image as FlashHoldsImage does; when the chip holds
// it already, writes nothing (report->flashSkipped).
// Otherwise, or with rewrite, programs it as ProgramFlash does (chip erase,
// pages, verification). Results as ProgramFlash.
EngineResult UpdateFlash(const EngineJob& job, const uint8_t* image, uint32_t n, bool rewrite,
                         UpdateReport* report);
// UpdateFlash's comparison alone: *same when the whole flash holds what a chip
// erase and a write of the image would leave, image[0..n) and 0xFF after it,
// read page by page (segments selected as ReadFlash does) up to the first byte
// that differs (n == 0: false, nothing read). kResultOk, kResultTransferFailed,
// kResultStopped, kResultUnsupported, kResultTooLarge.
EngineResult FlashHoldsImage(const EngineJob& job, const uint8_t* image, uint32_t n, bool* same);

// Reads EEPROM[first..first+n), writes the bytes that differ from image (every
// byte with rewrite), waits for each write as the model allows (RDY/BSY where
// it answers, else tWD_EEPROM), uses EEPROM pages where the model has them,
// then reads the n bytes back. kResultOk, kResultTransferFailed,
// kResultStopped, kResultUnsupported, kResultTooLarge (nothing sent for these
// two), kResultVerifyFailed (a difference, or a write that never completed).
EngineResult UpdateEeprom(const EngineJob& job, const uint8_t* image, uint32_t n, bool rewrite,
                          UpdateReport* report, uint32_t first = 0);
