#include "download_job.h"

#include <atomic>

#include "app_state.h"
#include "download_steps.h"
#include "engine_state.h"
#include "mcu_catalogue.h"
#include "progress.h"
#include "window_handles.h"

namespace {

// Fixed when the job starts, on the window's thread: 1 programs EEPROM, 0 flash.
std::atomic<int32_t> g_eepromFlag{0};

// The window's controls in the look of a running job (busy 1) or back;
// `succeeded` tells the window how the job ended.
void SetJobControls(HWND window, int busy, bool succeeded) {
    SendMessageA(window, kMsgJobControls, static_cast<WPARAM>(busy), succeeded ? 1 : 0);
}

} // namespace

bool StartDownloadJob(HWND window, int32_t eepromFlag) {
    g_eepromFlag = eepromFlag;
    g_stopFlag = 0;
    // The worker's first step already waits on this thread (its controls belong
    // to the window), so the mark below is stored before the worker can end.
    HANDLE thread = CreateThread(nullptr, 0, RunDownloadJob, window, 0, nullptr);
    if (thread == nullptr) {
        g_jobHandle = -1;
        return false;
    }
    g_jobHandle = reinterpret_cast<intptr_t>(thread);
    CloseHandle(thread);
    return true;
}

void RequestJobStop() {
    g_stopFlag = 1;
}

DWORD WINAPI RunDownloadJob(void* mainWindow) noexcept {
    HWND window = static_cast<HWND>(mainWindow);
    SetJobControls(window, 1, false);
    ProgressSetPosition(g_progressRange.low);
    const int result = RunDownloadSteps(g_eepromFlag);
    ProgressSetPosition(g_progressRange.low);
    SetJobControls(window, 0, result == kResultOk);
    g_jobHandle = -1;
    PostMessageA(window, kMsgJobEnded, 0, 0);
    return 0;
}
