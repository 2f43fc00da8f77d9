// The ATmega security and configuration dialog (template 111) and the
// AT89S5x lock-bit dialog (template 113), opened by the configure command.
#pragma once

#include <windows.h>

#include <cstddef>

INT_PTR CALLBACK MegaConfigDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                      LPARAM lParam) noexcept;
INT_PTR CALLBACK At89LockDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept;

// Notification code of the read command that a dialog sends itself when it
// opens; a click never carries it.
constexpr WORD kOpeningRead = 0xFFFF;

// Shared by both dialogs: their messages (centred, captioned "MORVANE"), a
// message formatted with the model's name, and the caption an opening read sets.
void ShowConfigMessage(HWND dialog, const char* text, UINT icon);
// A centred message box of a dialog; while it is on screen the dialogs take
// no command (a command posted meanwhile would run a second write beside the
// first).
int ShowDialogMessage(HWND dialog, const char* text, UINT type);
bool DialogMessageShown();
// format holds one %s for the model's name in the MCU list.
void FormatWithModel(char* out, size_t size, const char* format);
void ShowModelMessage(HWND dialog, const char* format);
void ShowModelCaption(HWND dialog);
