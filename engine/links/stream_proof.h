// Whether the bridge's hardware serial stream reaches an ATmega intact.
//
// The stream clocks faster than the bit-banged transfers; a target whose own
// clock is too slow for it (below about 4 MHz at the bridge's usual stream
// speed; every ATmega leaves the factory at 1 MHz) takes and returns garbage
// without any call failing. The proof compares the stream's answers to a set
// of read instructions with their bit-banged answers on the same chip.
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "mcu_catalogue.h"

// Works on an ATmega that identification left in programming mode, `model`
// its catalogue row. Reads the signature, the calibration byte, the lock and
// fuse bytes and flash and EEPROM bytes at scattered addresses bit-banged,
// then the first of them alone through the hardware stream and, when that
// matches, all of them in one stream call. *proven is true only when every
// answer byte that the chip returns (its echoes of the instruction bytes
// included) matches: 17 answers of 24 bits, which garbage matches by chance
// once in far more runs than a chip will ever see.
//
// A stream that does not match may have shifted garbage instructions into the
// chip: the caller enters programming mode again before it goes on
// bit-banged. kResultOk, or kResultTransferFailed when a transfer fails.
// The probes are the job's protocol's (kResultUnsupported where it has none)
// and go through the job's link.
EngineResult ProveHardwareStream(const EngineJob& job, const McuInfo& model, bool* proven);
EngineResult ProveHardwareStream(uint32_t deviceIndex, const McuInfo& model, bool* proven);

// Whether the job is about to take the hardware stream: the fast mode on and a
// resolved row whose protocol proves that path.
bool StreamCarries(const EngineJob& job);

// The transfer path of a job that is about to send data: with the fast mode on
// (StreamCarries), the proof above; where it fails, job->fast is cleared and the
// chip enters programming mode again (identification on job->model), so that
// the job goes on bit-banged (*bitBanged true). kResultOk with *job on a proven
// path; kResultTransferFailed, or identification's failure.
EngineResult ChooseTransferPath(EngineJob* job, bool* bitBanged);
