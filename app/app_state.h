// MORVANE's process-wide values that belong to the application (the engine's
// own are in engine_state.h).
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kProgramPathChars = 260; // with its terminating NUL

// The download job's thread handle as an integer, -1 while no job runs. Set
// on the window's thread at the job's start, reset by the job's last step.
extern std::atomic<intptr_t> g_jobHandle;
// The window's thread writes every value below (command line, browse, device
// connection); the job's thread reads them.
// 1 when the command line asked for an action (g_actionWord).
extern std::atomic<int32_t> g_startActionFlag;
// "WF", "WE" or "RM", NUL-terminated.
extern char g_actionWord[3];
// 1 once a program file has been named (command line or browse).
extern std::atomic<int32_t> g_fileChosenFlag;
extern char g_programFilePath[kProgramPathChars];

// Puts every value above and the engine's MCU and device index to their start values.
void ResetStartupState();

// The raw file buffer (the program file, read whole) and the image buffer (a
// HEX file's conversion); 1 MiB each, the largest file accepted. Written by
// the job's thread (the console programmer's only thread).
constexpr uint32_t kFileBufferBytes = 1u << 20;
extern uint8_t g_rawFileBuffer[kFileBufferBytes];
extern uint8_t g_imageBuffer[kFileBufferBytes];

// 1 while a KQ417 is open at the device index.
extern std::atomic<int32_t> g_deviceOpenFlag;
// 1 when the open KQ417's chip version is 48 or more (hardware serial stream).
extern std::atomic<int32_t> g_fastCapableFlag;
