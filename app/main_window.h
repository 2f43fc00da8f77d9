// The main window, dialog template 101, and the handles other modules reach it by.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

extern HINSTANCE g_moduleInstance;
// Set when the window opens; the status line, the bar and the system menu hang off it.
extern HWND g_mainWindow;
extern HWND g_progressBar;
extern HMENU g_systemMenu;

// Private messages of the main window.
constexpr UINT kMsgDeviceNotice = WM_APP + 1; // wParam: event code from the bridge library
constexpr UINT kMsgJobEnded = WM_APP + 2;     // posted by the download job at its very end

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

void SetStatusLine(const char* text);
// The MCU list's selection. A list without one (emptied from outside) is
// taken as "MEGA AUTO": that entry is selected, so the list shows what is used.
int32_t McuSelection(HWND window);
