#include "device_connection.h"

#include <atomic>

#include "app_state.h"
#include "bridge_open.h"
#include "engine_state.h"
#include "plug_notices.h"
#include "window_handles.h"

namespace {

// The window that notices are posted to; written on the window's thread
// (cleared when it starts closing), read by the library's thread.
std::atomic<HWND> g_noticeWindow{nullptr};

// Notices kept while a job or a window command uses the device; the window's thread only.
HeldPlugNotices g_heldNotices;

void NotifyRoutine(uint32_t eventCode, bool) {
    OnDeviceNotify(eventCode);
}

// After a removal: is the open device still the one that was opened? A
// bridge pulled out and plugged back in has its name again, but has forgotten
// its opening and its stream mode, and fails every call. One harmless call
// tells; a dead connection is closed and the device opened and prepared again.
ConnectionChange CheckOpenDevice() {
    if (g_deviceOpenFlag != 1) return kConnectionUnchanged;
    uint32_t index = static_cast<uint32_t>(g_deviceIndex.load());
    if (BridgeStillOpen(index)) return kConnectionUnchanged;
    CloseBridge(index);
    return OpenDeviceConnection();
}

ConnectionChange RunPlugStep(PlugStep step) {
    if (step == kPlugStepArrival && g_deviceOpenFlag == 0) return ScanForDevice();
    if (step == kPlugStepCheckDevice) return CheckOpenDevice();
    return kConnectionUnchanged;
}

} // namespace

ConnectionChange OpenDeviceConnection() {
    uint32_t version = 0;
    if (!OpenBridge(static_cast<uint32_t>(g_deviceIndex.load()), &version)) {
        g_deviceOpenFlag = 0;
        return kConnectionLost;
    }
    g_fastCapableFlag = 0;
    // The stream mode's result is not looked at: a bridge that refused it
    // fails its first fast transfer, and the job ends with that failure.
    if (version >= kBridgeVersionFast) {
        g_fastCapableFlag = 1;
    } else {
        // This chip has no hardware stream: every fast transfer would fail.
        g_fastSerialMode = 0;
    }
    g_deviceOpenFlag = 1;
    return kConnectionOpened;
}

ConnectionChange ScanForDevice() {
    for (int32_t index = 0; index < kBridgeIndexes; ++index) {
        g_deviceIndex = index;
        if (OpenDeviceConnection() == kConnectionOpened) return kConnectionOpened;
    }
    return kConnectionLost;
}

bool RegisterDeviceNotices(HWND window) {
    g_noticeWindow = window;
    return WatchBridges(NotifyRoutine);
}

void OnDeviceNotify(uint32_t eventCode) {
    HWND window = g_noticeWindow;
    if (window != nullptr) PostMessageA(window, kMsgDeviceNotice, eventCode, 0);
}

ConnectionChange HandleDeviceNotice(uint32_t eventCode, bool watching, bool busy) {
    return RunPlugStep(TakePlugNotice(&g_heldNotices, watching && g_noticeWindow.load() != nullptr,
                                      busy, IsBridgeArrival(eventCode)));
}

ConnectionChange RunDeferredDeviceNotices(bool watching, bool busy) {
    PlugStep steps[2];
    const int count = ReplayPlugNotices(&g_heldNotices,
                                        watching && g_noticeWindow.load() != nullptr, busy, steps);
    // The check of the removal first, then the arrival: the last change made is
    // what the window has.
    ConnectionChange last = kConnectionUnchanged;
    for (int i = 0; i < count; ++i) {
        const ConnectionChange change = RunPlugStep(steps[i]);
        if (change != kConnectionUnchanged) last = change;
    }
    return last;
}

void StopDeviceNotices() {
    g_noticeWindow = nullptr;
}

void CloseDeviceConnection() {
    if (g_deviceOpenFlag == 1) CloseBridge(static_cast<uint32_t>(g_deviceIndex.load()));
}
