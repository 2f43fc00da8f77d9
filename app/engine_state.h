// MORVANE's process-wide values for the engine. Each is one 32-bit word shared
// between the window thread, the download job's thread and the bridge
// library's notification thread. The engine's operations take an EngineJob;
// MORVANE's entry points (IdentifyMcu(), ProgramFlash(image, n), ...) build
// theirs from these values with MorvaneJob and read nothing else.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine_job.h"

// Written on the window's thread by the command line and the MCU list, and by
// IdentifyMcu (automatic mode) on the thread that identifies: the window's or
// the job's.
extern std::atomic<int32_t> g_mcuIndex;
// The bridge MORVANE has open, 0..15; written by the device scans (window's thread).
extern std::atomic<int32_t> g_deviceIndex;
// 1: ATmega flash and EEPROM transfers go through the bridge's hardware stream.
// Written on the window's thread (settings, the system-menu item, an opening).
extern std::atomic<int32_t> g_fastSerialMode;
// Set on the window's thread to stop a download, cleared there at the job's
// start; polled by flash and EEPROM programming on the job's thread.
extern std::atomic<int32_t> g_stopFlag;

// MORVANE's job: g_deviceIndex, the row at g_mcuIndex (null for automatic
// detection or a position outside the list), g_fastSerialMode and g_stopFlag
// read at each use, progress through the installed port (kPortSink).
EngineJob MorvaneJob();
