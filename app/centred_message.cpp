#include "centred_message.h"

#include "window_handles.h"

namespace {

HHOOK g_hook; // one box at a time, on the window's thread only
HWND g_box;   // that box, from its activation until it has returned

LRESULT CALLBACK CentreOnActivate(int code, WPARAM wParam, LPARAM lParam) noexcept {
    HHOOK hook = g_hook;
    if (code == HCBT_ACTIVATE) {
        g_box = reinterpret_cast<HWND>(wParam);
        CentreOverMainWindow(g_box);
        UnhookWindowsHookEx(hook);
        g_hook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

} // namespace

void CentreOverMainWindow(HWND window) {
    if (IsIconic(g_mainWindow)) ShowWindow(g_mainWindow, SW_RESTORE);
    RECT m, d, w;
    GetWindowRect(g_mainWindow, &m);
    GetWindowRect(GetDesktopWindow(), &d);
    GetWindowRect(window, &w);
    int width = w.right - w.left;
    int height = w.bottom - w.top;
    int x = m.left + (m.right - m.left) / 2 - width / 2;
    int y = m.top + (m.bottom - m.top) / 2 - height / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + width > d.right) x = d.right - width;
    if (y + height > d.bottom) y = d.bottom - height;
    MoveWindow(window, x, y, width, height, TRUE);
}

int ShowCentredMessage(HWND owner, const char* text, const char* caption, UINT type) {
    g_hook = SetWindowsHookExA(WH_CBT, CentreOnActivate, g_moduleInstance, GetCurrentThreadId());
    const int answer = MessageBoxA(owner, text, caption, type);
    g_box = nullptr;
    return answer;
}

void AnswerCentredMessage(int id) {
    // The box ends its modal loop with the button's identifier.
    if (g_box != nullptr) SendMessageA(g_box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}
