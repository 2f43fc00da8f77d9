// The ATmega security and configuration dialog (template 111) and the
// AT89S5x lock-bit dialog (template 113), opened by the configure command.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MegaConfigDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                      LPARAM lParam) noexcept;
INT_PTR CALLBACK At89LockDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept;

// Notification code of the read command that a dialog sends itself when it
// opens; a click never carries it.
constexpr WORD kOpeningRead = 0xFFFF;
