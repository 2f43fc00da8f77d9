// MORVANE's entry points into the engine: the operations on MorvaneJob(),
// the job built from MORVANE's process-wide values (engine_state.h). Each is
// the engine's operation of the same name on that job.
#pragma once

#include <cstdint>

#include "engine_state.h"
#include "identify.h"
#include "memory_read.h"
#include "programming.h"

// Works on g_mcuIndex (the model to check, or kMcuAuto to detect among the
// list's ATmega rows; a position outside the list is taken as the last
// AT89S5x row) and g_deviceIndex. Only a successful detection writes
// g_mcuIndex.
EngineResult IdentifyMcu();
EngineResult ProgramFlash(const uint8_t* image, uint32_t n);
EngineResult ProgramEeprom(const uint8_t* image, uint32_t n);
EngineResult ReadAvrFlashPage(uint32_t size, uint32_t offset, uint8_t* page);
EngineResult ReadFlash(uint8_t* out, uint32_t n);
EngineResult ReadEeprom(uint8_t* out, uint32_t n);
