// The download job on its worker thread.
#pragma once

#include <windows.h>

// Download command while no job runs.
void StartDownloadJob(HWND window);
// Download command while a job runs.
void RequestJobStop(HWND window);
DWORD WINAPI RunDownloadJob(void* mainWindow) noexcept;
void SetJobControls(int busy);
