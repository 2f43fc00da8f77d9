// The connection to one KQ417 and the following of plug events.
#pragma once

#include <cstdint>

void OpenDeviceConnection();
// Tries device indexes 0..15 until one opens; true when one did.
bool ScanForDevice();
// Registers the plug notices and writes the status line accordingly.
void RegisterDeviceNotices();
// Called by the bridge library, possibly on its own thread: hands the code to
// the window's thread.
void OnDeviceNotify(uint32_t eventCode);
// The window's thread: acts on a notice now, or keeps it until the work that
// uses the device has ended (see RunDeferredDeviceNotices).
void HandleDeviceNotice(uint32_t eventCode);
void RunDeferredDeviceNotices();
// From the window's close on: notices no longer reach the window.
void StopDeviceNotices();
void CloseDeviceConnection();

// 1 while a command of the window's thread (identification, reset,
// configuration) works with the device; the window's thread only.
extern int32_t g_windowCommandBusy;
