// The configuration dialogs' controls for the engine's bit layout: the check
// box of each ATmega configuration bit (template 111) and the radio button of
// each AT89S5x lock mode (template 113). Portable.
#pragma once

#include <cstdint>

#include "config_bytes.h"

int ConfigBoxControl(const ConfigBox& box);
// mode 0..3 (kAt89LockModeCount)
int LockModeControl(int32_t mode);
