// The connection to one KQ417 and the following of plug events. It opens,
// prepares, checks and closes the device and reports what changed; the main
// window decides what its controls and its status line show for it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "window_rules.h"

// Opens the device at g_deviceIndex and prepares it (exclusive use, the
// hardware stream where the chip has one): kConnectionOpened, or
// kConnectionLost with the device-open flag 0.
ConnectionChange OpenDeviceConnection();
// Tries device indexes 0..15 until one opens.
ConnectionChange ScanForDevice();
// Registers the plug notices, posted to `window` from now on; false when the
// library refuses them.
bool RegisterDeviceNotices(HWND window);
// Called by the bridge library, possibly on its own thread: hands the code to
// the window's thread.
void OnDeviceNotify(uint32_t eventCode);
// The window's thread. watching: the window has not started closing; busy: a
// job or a device command uses the device, and the notice waits for its end.
ConnectionChange HandleDeviceNotice(uint32_t eventCode, bool watching, bool busy);
// Once the job or device command has ended: the notices kept meanwhile.
ConnectionChange RunDeferredDeviceNotices(bool watching, bool busy);
// From the window's close on: notices no longer reach the window.
void StopDeviceNotices();
void CloseDeviceConnection();
