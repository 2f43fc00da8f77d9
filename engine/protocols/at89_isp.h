// AT89S5x serial programming: byte sends and exchanges through the job's
// link, reset high in programming mode. The table is kAt89IspProtocol
// (isp_protocol.h); the lock bits are also the lock-bit dialog's.
#pragma once

#include <cstdint>

#include "isp_protocol.h"

// AT89S5x lock mode 0..3: none, LB1, LB1+LB2, LB1+LB2+LB3.
constexpr int32_t kAt89LockModeCount = 4;
// The AT89S5x lock bits as one read returns them, 1 for a bit in force.
constexpr uint8_t kAt89Lb1 = 0x04, kAt89Lb2 = 0x08, kAt89Lb3 = 0x10;
EngineResult ReadAt89LockBits(const EngineJob& job, uint8_t* bits);
EngineResult ReadAt89LockBits(uint32_t deviceIndex, uint8_t* bits);
// The lock mode of the bits, by the highest in force: LB2 alone reads as mode
// 2 (it disables verifying), though mode 2 programs LB1 as well.
int32_t At89LockModeOf(uint8_t bits);
// The bits a write of the mode programs: LB1 to LBmode.
uint8_t At89LockModeBits(int32_t lockMode);
// Sends the lock instructions 0..lockMode in rising order, 5 ms after each.
// A mode outside 0..3 gives kResultUnsupported with nothing sent.
EngineResult WriteAt89Lock(const EngineJob& job, int32_t lockMode);
EngineResult WriteAt89Lock(uint32_t deviceIndex, int32_t lockMode);
