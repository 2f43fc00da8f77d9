// Command streams that move the target's lines through the bridge.
//
// Pin byte: bit 1 reset, bit 3 clock, bit 5 data-out (to the target), bit 7
// data-in (from the target); bits 0, 2 and 4 are wired to nothing and never
// driven. A packet is 0xAB, then commands: 0x80+v set output levels, 0x40+m
// set directions (1 = driven), 0xC0+n delay n units, 0x00 sample the pin byte,
// 0x20 end. A stream of one packet is written with its exact length; several
// packets each take a 32-byte slot.
//
// Every operation returns 1 on success and 0 on failure, and stops at the
// first library call that fails.
#pragma once

#include <cstdint>

#include "isp_link.h"

// ATmega held in reset: all three lines low and driven.
int AvrHoldReset(uint32_t deviceIndex);
// AT89S5x held in reset: reset high, clock and data-out low, all driven.
int At89HoldReset(uint32_t deviceIndex);
// All three lines driven low: the AT89S5x runs.
int At89LinesLow(uint32_t deviceIndex);
// A high pulse on the reset line; afterwards the ATmega awaits programming enable.
int AvrResetPulse(uint32_t deviceIndex);
// Reset pulses, then every line released: the ATmega runs.
int ResetAvr(uint32_t deviceIndex);
// Reset pulses, then reset held low and the rest released: the AT89S5x runs.
int ResetAt89(uint32_t deviceIndex);

// Exchanges ATmega instruction bytes in place, most significant bit first.
// hardware != 0 uses the bridge's hardware serial stream (any length);
// bit-banged, at most 8 bytes go in one call and a longer buffer is refused.
int AvrTransfer(uint32_t deviceIndex, uint32_t length, uint8_t* buffer, int hardware);
// Bit-bangs `count` four-byte ATmega instructions in order, each byte in the
// two packets AvrTransfer makes of it, as many to one write-read as a stream
// of 4096 bytes holds (16 instructions); each byte is replaced by the byte
// clocked back with it. 1, or 0 at the first call that fails.
int AvrBitBangBatch(uint32_t deviceIndex, uint32_t count, uint8_t* instructions);
// Sends count bytes to an AT89S5x, 128 per write. A call whose first byte is
// 0x50 (page write) paces every byte with ten delays of 63 units.
int At89Send(uint32_t deviceIndex, uint32_t count, const uint8_t* data);
// Sends outCount bytes (at most 127), then clocks inCount bytes back into in.
int At89Exchange(uint32_t deviceIndex, uint32_t outCount, const uint8_t* out, uint32_t inCount,
                 uint8_t* in);
