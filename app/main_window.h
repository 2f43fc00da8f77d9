// The main window, dialog template 101.
#pragma once

#include <windows.h>

extern HINSTANCE g_moduleInstance;

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
