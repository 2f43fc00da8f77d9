// Puts the attached target into programming mode and checks or detects its model.
#pragma once

#include "engine_job.h"
#include "mcu_catalogue.h"

// Checks that job.model answers on job.device, or with job.model null detects
// an ATmega: the first resolved ATmega row among rows[0..count) whose
// signature the chip gives. On success *found is the row (job.model, or the
// detected one). Returns kResultOk, kResultTransferFailed, kResultWrongModel,
// kResultUnsupported (no row has the signature) or kResultNoAnswer. The
// target is left in programming mode.
EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                         const McuInfo** found);
// The same among rows kept elsewhere: *rows[0..count) (the console
// programmer's catalogue, MORVANE's rows and its further ones).
EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                         const McuInfo** found);
// The three signature bytes of the target that an identification of the same
// job left in programming mode (kResultWrongModel and kResultUnsupported do),
// read as the identification reads them: an ATmega's unless job.model is an
// AT89S5x row. kResultOk or kResultTransferFailed.
EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]);
