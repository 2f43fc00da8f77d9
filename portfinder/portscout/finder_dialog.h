// PortScout's only window: the finder dialog (template 129).
#pragma once

#include <windows.h>

#include <cstdint>

INT_PTR CALLBACK FinderDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// The library's notification routine: posts the port event code to the
// dialog as a key-up message (wParam the code) and returns at once.
void WINAPI OnPortNotify(int32_t code);

// Turns one port event code into one list line; window thread only.
void HandlePortEvent(HWND dialog, int32_t code);
