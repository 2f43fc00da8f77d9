// Process-wide values that the engine reads and the application writes.
// Each is one 32-bit word shared between the window thread, the download
// job's thread and the bridge library's notification thread.
#pragma once

#include <atomic>
#include <cstdint>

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
