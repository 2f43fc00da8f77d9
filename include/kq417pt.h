// The port-query library's four calls, as the port tools use them. PortScout
// binds them by import from KQ417PT.DLL (standard calling convention, plain
// names); PortSentinel declares them by name (portsentinel/KQ417PTDLL.h) with
// this header's notification routine; the stand-in library under sim/kq417pt
// defines them.
#pragma once

#include <windows.h>

#include <cstdint>

// Receives one port event code: n > 0 COMn plugged in, n < 0 COM(-n) pulled
// out. The library may call it on a thread of its own.
typedef void(WINAPI* KQ417PtNotifyRoutine)(int32_t code);

extern "C" {

int32_t WINAPI KQ417PtGetVersion(void);
// Nonzero when the device path (\\.\COMn) names a port of a KQ417.
int32_t WINAPI KQ417PtNameIsKQ417(const char* devicePath);
// Nonzero when the port behind the open handle belongs to a KQ417.
int32_t WINAPI KQ417PtHandleIsKQ417(HANDLE port);
// routine set: report every plug-in and pull-out to it; null: report no more.
// The first argument is null in every call. Nonzero when the request succeeded.
int32_t WINAPI KQ417PtSetDevNotify(void* reserved, KQ417PtNotifyRoutine routine);

} // extern "C"
