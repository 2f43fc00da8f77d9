// ATmega serial programming: four-byte instructions, most significant bit
// first, through the job's link. The table is kAvrIspProtocol
// (isp_protocol.h); these are the steps that other parts of the engine use
// on their own.
#pragma once

#include <cstdint>

#include "isp_protocol.h"

// Reads the ATmega flash page of `size` bytes at byte `offset` into page:
// one hardware stream call in the fast serial mode, else bit-banged, one
// transfer per byte or 16 to a call (job.batchBitBang). kResultOk or
// kResultTransferFailed.
EngineResult ReadAvrFlashPage(const EngineJob& job, uint32_t size, uint32_t offset, uint8_t* page);
// Sends `count` four-byte ATmega instructions that need no answer in between,
// in order, on the job's path: one hardware stream call, bit-banged batches
// (job.batchBitBang) or one bit-banged transfer each; every byte is replaced
// by the byte clocked back with it. False at the first transfer that fails.
bool AvrSendInstructions(const EngineJob& job, uint32_t count, uint8_t* instructions);
// The number of 1 bits in value.
uint32_t CountBits(uint32_t value);
