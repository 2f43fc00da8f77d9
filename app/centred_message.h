// Message boxes and dialogs centred over the main window.
#pragma once

#include <windows.h>

void CentreOverMainWindow(HWND window);
// MessageBoxA with a one-shot activation hook that centres the box.
int ShowCentredMessage(HWND owner, const char* text, const char* caption, UINT type);
// Ends the box that ShowCentredMessage shows, if one is on screen, as its
// button `id` does; ShowCentredMessage then returns `id`.
void AnswerCentredMessage(int id);
