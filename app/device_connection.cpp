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
// and a removal, after which the open device is checked.
bool g_arrivalDeferred = false;
bool g_removalDeferred = false;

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
void CheckOpenDevice() {
    if (g_deviceOpenFlag != 1) return;
    uint32_t index = static_cast<uint32_t>(g_deviceIndex.load());
    if (KQ417GetDeviceName(index) != nullptr && KQ417GetVerIC(index) != 0) return;
    KQ417CloseDevice(index);
    OpenDeviceConnection();
}

void ActOnNotice(uint32_t eventCode) {
    if (eventCode == kKq417EventArrival) {
        if (g_deviceOpenFlag == 0) ScanForDevice();
        return;
    }
    CheckOpenDevice();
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
        else
            g_removalDeferred = true;
        return;
    }
    ActOnNotice(eventCode);
}

void RunDeferredDeviceNotices() {
    if (g_noticeWindow.load() == nullptr || g_jobHandle != -1 || g_windowCommandBusy != 0) return;
    // The removal first: the check reopens the device if it is back; an
    // arrival then opens one if none is open.
    if (g_removalDeferred) {
        g_removalDeferred = false;
        CheckOpenDevice();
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
