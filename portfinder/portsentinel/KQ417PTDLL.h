// Code module KQ417PTDLL: the port-query library's four functions, declared
// by library file name and bound at their first call. The three yes-or-no
// results are declared 16 bits wide: only their low 16 bits are read.
#pragma once

#include <windows.h>

#include <cstdint>

#include "formrt/declare.h"
#include "kq417pt.h"

namespace KQ417PTDLL {

// Receives one port event code from the library, possibly on a thread of its own.
using PortNotifyRoutine = KQ417PtNotifyRoutine;

extern formrt::Declare<int32_t> KQ417PtGetVersion;
extern formrt::Declare<int16_t, const char*> KQ417PtNameIsKQ417;
extern formrt::Declare<int16_t, HANDLE> KQ417PtHandleIsKQ417;
extern formrt::Declare<int16_t, void*, PortNotifyRoutine> KQ417PtSetDevNotify;

} // namespace KQ417PTDLL
