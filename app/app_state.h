// MORVANE's process-wide values that belong to the application (the engine's
// own are in engine_state.h).
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kProgramPathChars = 260; // with its terminating NUL

// The download job's thread handle as an integer, -1 while no job runs.
extern std::atomic<intptr_t> g_jobHandle;
// 1 when the command line asked for an action (g_actionWord).
extern std::atomic<int32_t> g_startActionFlag;
// "WF", "WE" or "RM", NUL-terminated.
extern char g_actionWord[3];
// 1 once a program file has been named (command line or browse).
extern std::atomic<int32_t> g_fileChosenFlag;
extern char g_programFilePath[kProgramPathChars];

// Puts every value above and the engine's MCU and device index to their start values.
void ResetStartupState();
