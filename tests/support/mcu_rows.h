// The MCU list's rows of the ATmega models that tests name, looked up by list
// name so that a row added to the list moves none of them.
#pragma once

#include <cstdint>

#include "mcu_catalogue.h"

inline const int32_t kMega8 = McuIndexOfListName("MEGA8");
inline const int32_t kMega16 = McuIndexOfListName("MEGA16");
inline const int32_t kMega32 = McuIndexOfListName("MEGA32");
inline const int32_t kMega48 = McuIndexOfListName("MEGA48");
inline const int32_t kMega88 = McuIndexOfListName("MEGA88");
inline const int32_t kMega128 = McuIndexOfListName("MEGA128");
inline const int32_t kMega168 = McuIndexOfListName("MEGA168");
inline const int32_t kMega8535 = McuIndexOfListName("MEGA8535");
