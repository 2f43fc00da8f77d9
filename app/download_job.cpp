#include "download_job.h"

#include <atomic>
#include <cstring>

#include "app_state.h"
#include "download_steps.h"
#include "engine_state.h"
#include "main_window.h"
#include "mcu_catalogue.h"
#include "progress.h"
#include "resource.h"
#include "texts.h"

namespace {

// Fixed when the job starts, on the window's thread: 1 programs EEPROM, 0 flash.
std::atomic<int32_t> g_eepromFlag{0};
// When the running job was started (GetTickCount); the window's thread only.
DWORD g_jobStartTick = 0;

void EnableItem(HWND window, int id, bool enable) {
    EnableWindow(GetDlgItem(window, id), enable);
}

} // namespace

void SetJobControls(int busy) {
    HWND window = g_mainWindow;
    HWND eeprom = GetDlgItem(window, IDC_MAIN_EEPROM);
    if (busy == 1) {
        EnableWindow(eeprom, FALSE);
        EnableItem(window, IDC_MAIN_CONFIGURE, false);
        EnableItem(window, IDC_MAIN_BROWSE, false);
        EnableItem(window, IDC_MAIN_RESET, false);
        SetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, kTextStopButton);
        return;
    }
    EnableWindow(eeprom, TRUE);
    LRESULT selection = SendDlgItemMessageA(window, IDC_MAIN_MCU_LIST, CB_GETCURSEL, 0, 0);
    if (!OffersEeprom(static_cast<int32_t>(selection))) EnableWindow(eeprom, FALSE);
    EnableItem(window, IDC_MAIN_CONFIGURE, true);
    EnableItem(window, IDC_MAIN_BROWSE, true);
    EnableItem(window, IDC_MAIN_RESET, true);
    SetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, kTextDownloadButton);
    if (GetForegroundWindow() != window) FlashWindow(window, TRUE);
}

void StartDownloadJob(HWND window) {
    g_mcuIndex = McuSelection(window);
    g_eepromFlag = IsDlgButtonChecked(window, IDC_MAIN_EEPROM) == BST_CHECKED ? 1 : 0;
    g_stopFlag = 0;
    g_jobStartTick = GetTickCount();
    // The worker's first step already waits on this thread (its controls belong
    // to the window), so the mark below is stored before the worker can end.
    HANDLE thread = CreateThread(nullptr, 0, RunDownloadJob, window, 0, nullptr);
    if (thread == nullptr) {
        SetStatusLine(kTextThreadFailed);
        g_jobHandle = -1;
        return;
    }
    g_jobHandle = reinterpret_cast<intptr_t>(thread);
    CloseHandle(thread);
}

void RequestJobStop(HWND window) {
    // The second click of a double click on 下载 reaches the button that its
    // first click has just turned into the stop button. A request counts only
    // once the button reads "停止" and the double-click time has passed.
    char text[8] = "";
    GetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, text, sizeof(text));
    if (std::strcmp(text, kTextStopButton) != 0 ||
        GetTickCount() - g_jobStartTick < GetDoubleClickTime())
        return;
    g_stopFlag = 1;
    SetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, kTextDownloadButton);
}

DWORD WINAPI RunDownloadJob(void* mainWindow) noexcept {
    HWND window = static_cast<HWND>(mainWindow);
    SetJobControls(1);
    ProgressSetPosition(g_progressRange.low);
    RunDownloadSteps(g_eepromFlag);
    ProgressSetPosition(g_progressRange.low);
    SetJobControls(0);
    g_jobHandle = -1;
    PostMessageA(window, kMsgJobEnded, 0, 0);
    return 0;
}
