#include "device_connection.h"

#include <windows.h>

#include <atomic>

#include "app_state.h"
#include "bridge_open.h"
#include "engine_state.h"
#include "kq417dll.h"
#include "main_window.h"
#include "plug_notices.h"
#include "resource.h"
#include "texts.h"

int32_t g_windowCommandBusy = 0;

namespace {

// The window that notices are posted to; written on the window's thread
// (cleared when it starts closing), read by the library's thread.
std::atomic<HWND> g_noticeWindow{nullptr};

// Notices kept while a job or a window command uses the device; the window's thread only.
HeldPlugNotices g_heldNotices;

void EnableButton(int id, bool enable) {
    EnableWindow(GetDlgItem(g_mainWindow, id), enable);
}

void KQ417API NotifyRoutine(uint32_t eventCode) {
    OnDeviceNotify(eventCode);
}

// After a removal: is the open device still the one that was opened? A
// bridge pulled out and plugged back in has its name again, but has forgotten
// its opening and its stream mode, and fails every call. One harmless call
// tells; a dead connection is closed and the device opened and prepared again.
void CheckOpenDevice(StatusOnReopen status) {
    if (g_deviceOpenFlag != 1) return;
    uint32_t index = static_cast<uint32_t>(g_deviceIndex.load());
    if (KQ417GetDeviceName(index) != nullptr && KQ417GetVerIC(index) != 0) return;
    KQ417CloseDevice(index);
    OpenDeviceConnection(status);
}

void RunPlugStep(PlugStep step, StatusOnReopen status) {
    if (step == kPlugStepArrival && g_deviceOpenFlag == 0) ScanForDevice();
    if (step == kPlugStepCheckDevice) CheckOpenDevice(status);
}

bool DeviceInUse() {
    return g_jobHandle != -1 || g_windowCommandBusy != 0;
}

} // namespace

void OpenDeviceConnection(StatusOnReopen status) {
    uint32_t version = 0;
    if (!OpenBridge(static_cast<uint32_t>(g_deviceIndex.load()), &version)) {
        EnableButton(IDC_MAIN_DOWNLOAD, false);
        EnableButton(IDC_MAIN_CONFIGURE, false);
        EnableButton(IDC_MAIN_RESET, false);
        EnableButton(IDC_MAIN_BROWSE, false);
        SetStatusLine(kTextDeviceLost);
        g_deviceOpenFlag = 0;
        return;
    }
    g_fastCapableFlag = 0;
    if (version >= kKq417ChipVersionFast) {
        g_fastCapableFlag = 1;
    } else {
        // This chip has no hardware stream: every fast transfer would fail.
        g_fastSerialMode = 0;
    }
    PrepareFastSerialItem();
    if (g_fastCapableFlag == 1) ApplySavedFastSerialMode();
    EnableButton(IDC_MAIN_CONFIGURE, true);
    EnableButton(IDC_MAIN_RESET, true);
    EnableButton(IDC_MAIN_BROWSE, true);
    EnableButton(IDC_MAIN_DOWNLOAD, g_fileChosenFlag == 1);
    if (status == kAnnounceOpening) SetStatusLine(kTextDeviceOpened);
    g_deviceOpenFlag = 1;
}

bool ScanForDevice() {
    for (int32_t index = 0; index < kKq417DeviceIndexes; ++index) {
        g_deviceIndex = index;
        OpenDeviceConnection();
        if (g_deviceOpenFlag == 1) return true;
    }
    return false;
}

void RegisterDeviceNotices() {
    g_noticeWindow = g_mainWindow;
    if (KQ417SetDeviceNotify(0, nullptr, NotifyRoutine) == 0) {
        SetStatusLine(kTextNoticesFailed);
        return;
    }
    if (g_deviceOpenFlag == 0) SetStatusLine(kTextWatchingDevice);
}

void OnDeviceNotify(uint32_t eventCode) {
    HWND window = g_noticeWindow;
    if (window != nullptr) PostMessageA(window, kMsgDeviceNotice, eventCode, 0);
}

void HandleDeviceNotice(uint32_t eventCode) {
    RunPlugStep(TakePlugNotice(&g_heldNotices, g_noticeWindow.load() != nullptr, DeviceInUse(),
                               eventCode == kKq417EventArrival),
                kAnnounceOpening);
}

void RunDeferredDeviceNotices() {
    PlugStep steps[2];
    const int count =
        ReplayPlugNotices(&g_heldNotices, g_noticeWindow.load() != nullptr, DeviceInUse(), steps);
    // The work's own last text ("数据传输失败" after a job that the replug
    // broke) is what the user must read; a device found working again after
    // it is said by the enabled buttons. A device that stays lost says so.
    for (int i = 0; i < count; ++i)
        RunPlugStep(steps[i], kKeepStatusLine);
}

void StopDeviceNotices() {
    g_noticeWindow = nullptr;
}

void CloseDeviceConnection() {
    if (g_deviceOpenFlag == 1) KQ417CloseDevice(static_cast<uint32_t>(g_deviceIndex.load()));
}
