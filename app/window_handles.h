// The main window's handles and private messages, for the modules that reach
// the window: the entry, the device connection, the download job and the
// centred message boxes. The window itself (main_window.cpp) sets them.
#pragma once

#include <windows.h>

extern HINSTANCE g_moduleInstance;
// Set when the window opens, on the window's thread.
extern HWND g_mainWindow;

// Private messages of the main window.
constexpr UINT kMsgDeviceNotice = WM_APP + 1; // posted; wParam: event code from the bridge library
constexpr UINT kMsgJobEnded = WM_APP + 2;     // posted by the download job at its very end
// Sent by the download job: wParam 1 at its start, 0 at its end (then lParam
// 1 when it succeeded); the window puts its controls into the job's look and back.
constexpr UINT kMsgJobControls = WM_APP + 3;
