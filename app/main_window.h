// The main window, dialog template 101, and the handles other modules reach it by.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

extern HINSTANCE g_moduleInstance;
// Set when the window opens, on the window's thread; the status line hangs off it.
extern HWND g_mainWindow;

// Private messages of the main window.
constexpr UINT kMsgDeviceNotice = WM_APP + 1; // wParam: event code from the bridge library
constexpr UINT kMsgJobEnded = WM_APP + 2;     // posted by the download job at its very end

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

void SetStatusLine(const char* text);
// The fast serial mode's system-menu item for the KQ417 just opened:
// unchecked, and enabled only for a chip with the hardware serial stream.
void PrepareFastSerialItem();
// The saved fast serial mode, put in force and shown by the item.
void ApplySavedFastSerialMode();
// The MCU list's selection. A list without one (emptied from outside) is
// taken as "MEGA AUTO": that entry is selected, so the list shows what is used.
int32_t McuSelection(HWND window);
