// The download job on its worker thread.
#pragma once

#include <windows.h>

// Download command while no job runs.
void StartDownloadJob(HWND window);
// Download command while a job runs: asks the job to stop, unless the request
// comes before the button reads "停止" or within the double-click time of the
// job's start.
void RequestJobStop(HWND window);
DWORD WINAPI RunDownloadJob(void* mainWindow) noexcept;
void SetJobControls(int busy);
