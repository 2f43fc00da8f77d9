#include "device_connection.h"

#include <windows.h>

#include <atomic>

#include "app_state.h"
#include "engine_state.h"
#include "kq417dll.h"
#include "main_window.h"
#include "resource.h"
#include "settings.h"

int32_t g_windowCommandBusy = 0;

namespace {

constexpr int32_t kDeviceIndexes = 16;
constexpr uint32_t kChipVersionFast = 48;
constexpr uint32_t kStreamModeSpi = 0x81;

// The window that notices are posted to; cleared when the window starts closing.
std::atomic<HWND> g_noticeWindow{nullptr};

// Notices kept while a job or a window command uses the device: an arrival,
// and the open device found gone (it may be back by the time the work ends,
// but then it has to be opened and prepared again).
bool g_arrivalDeferred = false;
bool g_openDeviceLost = false;

void EnableButton(int id, bool enable) {
    EnableWindow(GetDlgItem(g_mainWindow, id), enable);
}

void KQ417API NotifyRoutine(uint32_t eventCode) {
    OnDeviceNotify(eventCode);
}

void ActOnNotice(uint32_t eventCode) {
    if (eventCode == kKq417EventArrival) {
        if (g_deviceOpenFlag == 0) ScanForDevice();
        return;
    }
    if (g_deviceOpenFlag == 1 && KQ417GetDeviceName(g_deviceIndex) == nullptr)
        OpenDeviceConnection();
}

} // namespace

void OpenDeviceConnection() {
    uint32_t index = static_cast<uint32_t>(g_deviceIndex.load());
    if (KQ417OpenDevice(index) == kKq417OpenFailed) {
        EnableButton(IDC_MAIN_DOWNLOAD, false);
        EnableButton(IDC_MAIN_CONFIGURE, false);
        EnableButton(IDC_MAIN_RESET, false);
        EnableButton(IDC_MAIN_BROWSE, false);
        SetStatusLine("与KQ417设备失去连接");
        g_deviceOpenFlag = 0;
        return;
    }
    KQ417SetExclusive(index, 1);
    g_fastCapableFlag = 0;
    if (KQ417GetVerIC(index) >= kChipVersionFast) {
        g_fastCapableFlag = 1;
        KQ417SetStream(index, kStreamModeSpi);
    } else {
        // This chip has no hardware stream: every fast transfer would fail.
        g_fastSerialMode = 0;
    }
    PrepareFastSerialItem();
    if (g_fastCapableFlag == 1) LoadFastSerialMode();
    EnableButton(IDC_MAIN_CONFIGURE, true);
    EnableButton(IDC_MAIN_RESET, true);
    EnableButton(IDC_MAIN_BROWSE, true);
    EnableButton(IDC_MAIN_DOWNLOAD, g_fileChosenFlag == 1);
    SetStatusLine("成功打开KQ417设备");
    g_deviceOpenFlag = 1;
}

bool ScanForDevice() {
    for (int32_t index = 0; index < kDeviceIndexes; ++index) {
        g_deviceIndex = index;
        OpenDeviceConnection();
        if (g_deviceOpenFlag == 1) return true;
    }
    return false;
}

void RegisterDeviceNotices() {
    g_noticeWindow = g_mainWindow;
    if (KQ417SetDeviceNotify(0, nullptr, NotifyRoutine) == 0) {
        SetStatusLine("设置KQ417设备监视失败");
        return;
    }
    if (g_deviceOpenFlag == 0) SetStatusLine("正在监视KQ417设备插拔...");
}

void OnDeviceNotify(uint32_t eventCode) {
    HWND window = g_noticeWindow;
    if (window != nullptr) PostMessageA(window, kMsgDeviceNotice, eventCode, 0);
}

void HandleDeviceNotice(uint32_t eventCode) {
    if (g_noticeWindow.load() == nullptr) return;
    if (g_jobHandle != -1 || g_windowCommandBusy != 0) {
        if (eventCode == kKq417EventArrival)
            g_arrivalDeferred = true;
        else if (g_deviceOpenFlag == 1 && KQ417GetDeviceName(g_deviceIndex) == nullptr)
            g_openDeviceLost = true;
        return;
    }
    ActOnNotice(eventCode);
}

void RunDeferredDeviceNotices() {
    if (g_noticeWindow.load() == nullptr || g_jobHandle != -1 || g_windowCommandBusy != 0) return;
    // The lost device first: reopening it tells whether it is back; an
    // arrival then opens one if none is open.
    if (g_openDeviceLost) {
        g_openDeviceLost = false;
        if (g_deviceOpenFlag == 1) OpenDeviceConnection();
    }
    if (g_arrivalDeferred) {
        g_arrivalDeferred = false;
        ActOnNotice(kKq417EventArrival);
    }
}

void StopDeviceNotices() {
    g_noticeWindow = nullptr;
}

void CloseDeviceConnection() {
    if (g_deviceOpenFlag == 1) KQ417CloseDevice(static_cast<uint32_t>(g_deviceIndex.load()));
}
