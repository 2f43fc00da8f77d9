// The download job on its worker thread.
#pragma once

#include <windows.h>

#include <cstdint>

// Download command while no job runs: the MCU index and the EEPROM flag are
// fixed, the stop flag cleared and the worker started. False when the thread
// could not be created (the job handle stays -1).
bool StartDownloadJob(HWND window, int32_t eepromFlag);
// Download command while a job runs, once the window has found that it counts.
void RequestJobStop();
// The worker: sends the window kMsgJobControls at its first and last step,
// then marks the job ended and posts kMsgJobEnded.
DWORD WINAPI RunDownloadJob(void* mainWindow) noexcept;
