// A hook procedure that a test installs on MORVANE's window thread
// (SetWindowsHookEx with this DLL) to hold that thread at a message of its
// choosing, so that input the test sends meanwhile waits in the thread's
// queue ahead of what the message's handler does. On the message
// "KitHoldAt" (wParam: the message to hold at, lParam: milliseconds) it
// arms itself; when the thread next takes that message from its queue it
// sets the event "KitThreadHeld-<process id>" and sleeps before the message
// is handled.
#include <windows.h>

#include <cstdio>

namespace {

// The hooked thread's own; one hold at a time.
UINT g_holdAt = 0;
DWORD g_holdMs = 0;

void SignalHeld() {
    char name[64];
    std::snprintf(name, sizeof(name), "KitThreadHeld-%lu", GetCurrentProcessId());
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    ThreadHoldHook(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT arm = RegisterWindowMessageA("KitHoldAt");
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        if (msg->message == arm) {
            g_holdAt = static_cast<UINT>(msg->wParam);
            g_holdMs = static_cast<DWORD>(msg->lParam);
            msg->message = WM_NULL;
        } else if (g_holdAt != 0 && msg->message == g_holdAt) {
            g_holdAt = 0;
            SignalHeld();
            Sleep(g_holdMs);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
