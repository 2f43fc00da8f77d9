// Code module Module1: the Windows functions that the program calls itself,
// declared by library file name, and the two procedures of the plug-in and
// pull-out notification.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "formrt/declare.h"

namespace Module1 {

extern formrt::Declare<HANDLE, const char*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                       HANDLE>
    CreateFileA;
extern formrt::Declare<BOOL, HANDLE> CloseHandle;
extern formrt::Declare<BOOL, HWND, UINT, WPARAM, LPARAM> PostMessageA;

// The port that the latest plug-in event reported as a KQ417 port, or empty.
// Shared by Form1's stop handler and HandlePortEvent; window thread only.
extern std::string RememberedPort;

// The library's notification routine: posts the code as a key-up message to
// the hidden button `notify` and returns at once. Any thread.
void WINAPI OnPortNotify(int32_t code);

// Turns one port event code into one line of `showinfo`. Window thread only.
void HandlePortEvent(int32_t code);

} // namespace Module1
