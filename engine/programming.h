// Flash and EEPROM programming with verification.
//
// Both work on a target that identification left in programming mode, at
// job.model (a resolved row) on job.device. They read job.fast for each page
// and transfer, and job.stop before they change anything (the erase, the
// first EEPROM byte: a stop asked before they begin sends nothing) and then
// between pages (flash) or after every byte (EEPROM). They ask the job's progress bar for its range first, move it as
// they go, and write the verification notice to the status line.

#pragma once

#include <cstdint>

#include "avr_isp.h"
#include "engine_job.h"
#include "mcu_catalogue.h"

// Writes image[0..n) into the model's flash and verifies it. Reads beyond n
// up to the end of the last page are not taken from image: those bytes are
// programmed and compared as 0xFF. An AT89S5x is written a page of the row's
// flashPageBytes at a time.
// kResultOk, kResultTransferFailed, kResultStopped, kResultTooLarge (nothing
// sent), kResultVerifyFailed (a difference, or a page write that never
// completed); kResultUnsupported with nothing sent without a model.
EngineResult ProgramFlash(const EngineJob& job, const uint8_t* image, uint32_t n);
// ProgramFlash in two steps, for a front end that acts between them: the chip
// erase alone (flash, lock bits, and the EEPROM of an ATmega whose EESAVE is
// not programmed; kResultOk, kResultTransferFailed, kResultUnsupported with
// nothing sent without a model), then the pages and their verification on the
// erased chip, with ProgramFlash's results (n == 0: kResultOk, nothing sent).
// EraseForImage, then ProgramErasedFlash, send what ProgramFlash sends.
EngineResult EraseChip(const EngineJob& job);
// The erase of a write of image[0..n) into the flash, which ProgramFlash
// sends: EraseChip, or on a protocol without a chip erase (a bootloader,
// whose page writes erase each page first) the pages that the write leaves
// out (past the image, or blank in it) made erased where they hold anything,
// read back. Results as EraseChip's, and kResultTooLarge (nothing sent).
EngineResult EraseForImage(const EngineJob& job, const uint8_t* image, uint32_t n);
EngineResult ProgramErasedFlash(const EngineJob& job, const uint8_t* image, uint32_t n);
// Writes image[0..n) into the EEPROM of an ATmega model and verifies it.
// kResultOk, kResultTransferFailed, kResultStopped, kResultUnsupported (no
// ATmega model with EEPROM; nothing sent), kResultTooLarge (nothing sent),
// kResultVerifyFailed.
EngineResult ProgramEeprom(const EngineJob& job, const uint8_t* image, uint32_t n);
// The status text with which both verifications begin.
extern const char kVerificationStatusText[];
