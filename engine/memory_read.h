// Reading a target's whole flash or EEPROM back, on the same instructions that
// programming verifies with.
//
// Both work on a target that identification left in programming mode, at
// job.model (a resolved row) on job.device, and leave it there. They read
// job.fast for each page (flash) or batch (EEPROM) and job.stop between them,
// and move the progress bar from its lower limit towards its upper one as
// the bytes come in.
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "mcu_catalogue.h"

// Reads flash bytes 0..n-1 into out (n bytes; the last page is read whole and
// cut). ATmega: page reads as in verification; AT89S5x: page reads of the
// row's flashPageBytes. kResultOk, kResultTransferFailed, kResultStopped,
// kResultTooLarge (n above the capacity; nothing sent), kResultUnsupported
// (no model).
EngineResult ReadFlash(const EngineJob& job, uint8_t* out, uint32_t n);
// The page walk under ReadFlash and every other whole-flash read: pages from
// address 0 up to n (the last one cut to n), each handed to visit(context,
// offset, bytes, count) as it comes in; beyond 128 KiB each 64 Ki-word segment
// is selected (Load Extended Address) before its first page. A visit that
// returns false ends the walk (kResultOk). job.stop is looked at between pages.
// kResultOk, kResultTransferFailed, kResultStopped, kResultTooLarge,
// kResultUnsupported.
// A protocol that reads flash in blocks of its own is read in spans of
// several pages (growing from one page to FlashSpanBytes), each visited page
// by page, job.stop looked at between spans.
using FlashPageVisitor = bool (*)(void* context, uint32_t offset, const uint8_t* bytes,
                                  uint32_t count);
EngineResult WalkFlash(const EngineJob& job, uint32_t n, FlashPageVisitor visit, void* context);
// The most flash bytes one read takes through the protocol: several pages
// where it reads in blocks of its own (readFlashBytes), else one page.
struct IspProtocol;
uint32_t FlashSpanBytes(const IspProtocol& protocol, const McuInfo& model);
// Flash bytes [offset, offset + count) (whole pages, at most FlashSpanBytes)
// through the job's protocol: its blocks, or page by page (segments as above).
EngineResult ReadFlashSpan(const EngineJob& job, const McuInfo& model, uint32_t offset,
                           uint8_t* out, uint32_t count, int32_t* segment);
// Reads EEPROM bytes 0..n-1 of an ATmega into out. In the fast serial mode up
// to 256 read instructions go in one hardware stream call; bit-banged, one per
// transfer or 16 to a call (job.batchBitBang). kResultOk, kResultTransferFailed, kResultStopped,
// kResultTooLarge, kResultUnsupported (no ATmega model with EEPROM).
EngineResult ReadEeprom(const EngineJob& job, uint8_t* out, uint32_t n);
