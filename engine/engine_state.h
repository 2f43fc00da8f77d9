// Process-wide values that the engine reads and the application writes.
// Each is one 32-bit word shared between the window thread, the download
// job's thread and the bridge library's notification thread.
#pragma once

#include <atomic>
#include <cstdint>

// Written by the command line, the MCU list and IdentifyMcu (automatic mode).
extern std::atomic<int32_t> g_mcuIndex;
// The bridge MORVANE has open, 0..15; written by the device scans.
extern std::atomic<int32_t> g_deviceIndex;
// 1: ATmega flash and EEPROM transfers go through the bridge's hardware stream.
extern std::atomic<int32_t> g_fastSerialMode;
// Set by the window to stop a download; polled by flash and EEPROM programming.
extern std::atomic<int32_t> g_stopFlag;
