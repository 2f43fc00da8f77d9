// The connection to one KQ417 and the following of plug events.
#pragma once

#include <cstdint>

// What an opening that succeeds writes on the status line.
enum StatusOnReopen : uint8_t {
    kAnnounceOpening, // "成功打开KQ417设备"
    kKeepStatusLine,  // the text that is there stays
};

// Opens the device at g_deviceIndex and prepares it (exclusive use, the
// hardware stream where the chip has one); a failure greys the buttons and
// writes "与KQ417设备失去连接" whatever `status` says.
void OpenDeviceConnection(StatusOnReopen status = kAnnounceOpening);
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
// Once the job or window command has ended: acts on the notices kept
// meanwhile. A device that it opens again leaves the command's last text on
// the status line.
void RunDeferredDeviceNotices();
// From the window's close on: notices no longer reach the window.
void StopDeviceNotices();
void CloseDeviceConnection();

// 1 while a command of the window's thread (identification, reset,
// configuration) works with the device; the window's thread only.
extern int32_t g_windowCommandBusy;
