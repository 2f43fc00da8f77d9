// Puts the attached target into programming mode and checks or detects its model.
#pragma once

#include "mcu_catalogue.h"

// Works on g_mcuIndex (the model to check, or kMcuAuto to detect an ATmega)
// and g_deviceIndex. Returns kResultOk, kResultTransferFailed,
// kResultWrongModel, kResultUnsupported or kResultNoAnswer. Only a successful
// detection writes g_mcuIndex. The target is left in programming mode.
EngineResult IdentifyMcu();
