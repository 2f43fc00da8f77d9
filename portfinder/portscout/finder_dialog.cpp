#include "finder_dialog.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "kq417pt.h"
#include "resource.h"

namespace {

constexpr int kLastPort = 20; // the lookups ask about COM1 .. COM20

// The dialog window handle. FinderDialogProc stores it first on every message
// until the dialog closes, then clears it for good; OnPortNotify reads it on
// the library's thread and posts nothing once it is cleared, so that no
// notice reaches a window that is going or gone.
std::atomic<HWND> g_dialog{nullptr};
bool g_closed = false; // window thread only

// The port that the latest plug-in event reported as a KQ417 port, or empty.
// Window thread only (HandlePortEvent).
std::string g_rememberedPort;

// "COM" and the number in decimal; a pull-out code of -2147483648 names COM2147483648.
std::string PortName(long long number) {
    char name[32];
    std::snprintf(name, sizeof(name), "COM%lld", number);
    return name;
}

std::string DevicePath(const std::string& portName) {
    return "\\\\.\\" + portName;
}

void AddLine(HWND dialog, const std::string& text) {
    SendDlgItemMessageA(dialog, IDC_FINDER_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(text.c_str()));
}

std::string EventLine(const char* format, const std::string& portName) {
    char line[128];
    std::snprintf(line, sizeof(line), format, portName.c_str());
    return line;
}

// The template gives the version number 10 dialog units, room for two digits:
// a longer number widens its control to the right, over the free end of its
// row, so that it is shown whole.
void FitWidthToText(HWND control) {
    char text[32];
    const int length = GetWindowTextA(control, text, sizeof(text));
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE extent = {};
    GetTextExtentPoint32A(dc, text, length, &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT r;
    GetWindowRect(control, &r);
    if (extent.cx > r.right - r.left)
        SetWindowPos(control, nullptr, 0, 0, extent.cx, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OnInitDialog(HWND dialog) {
    char version[16];
    std::snprintf(version, sizeof(version), "%d", static_cast<int>(KQ417PtGetVersion()));
    SetDlgItemTextA(dialog, IDC_FINDER_VERSION, version);
    FitWidthToText(GetDlgItem(dialog, IDC_FINDER_VERSION));
}

void OnFindByHandle(HWND dialog) {
    AddLine(dialog, "通过句柄找到KQ417串口为:");
    for (int number = 1; number <= kLastPort; ++number) {
        std::string name = PortName(number);
        HANDLE port = CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) continue; // absent or held by another program
        if (KQ417PtHandleIsKQ417(port) != 0) AddLine(dialog, name);
        CloseHandle(port);
    }
}

void OnFindByName(HWND dialog) {
    AddLine(dialog, "通过名称找到KQ417串口为");
    for (int number = 1; number <= kLastPort; ++number) {
        std::string name = PortName(number);
        if (KQ417PtNameIsKQ417(DevicePath(name).c_str()) != 0) AddLine(dialog, name);
    }
}

void OnStartMonitoring(HWND dialog) {
    if (KQ417PtSetDevNotify(nullptr, OnPortNotify) != 0)
        AddLine(dialog, "开始监视KQ417串口插拔");
    else
        AddLine(dialog, "设置KQ417串口监视失败");
}

void OnStopMonitoring(HWND dialog) {
    if (KQ417PtSetDevNotify(nullptr, nullptr) != 0) AddLine(dialog, "停止监视KQ417串口插拔");
}

void OnClear(HWND dialog) {
    SendDlgItemMessageA(dialog, IDC_FINDER_LIST, LB_RESETCONTENT, 0, 0);
}

// From here on no notice is posted to the dialog.
void ForgetDialog() {
    g_closed = true;
    g_dialog.store(nullptr);
}

// The Esc key or the close box. The quit message ends the modal loop.
void OnClose() {
    ForgetDialog();
    KQ417PtSetDevNotify(nullptr, nullptr);
    PostQuitMessage(0);
}

} // namespace

// The notice travels as WM_KEYUP with the port event code in wParam, as
// PortSentinel's does to its hidden button: a message that the dialog itself
// otherwise gets only for a key released while it, not a control, has the
// focus. It is the program's notice path, not keyboard handling.
void WINAPI OnPortNotify(int32_t code) {
    HWND dialog = g_dialog.load();
    if (dialog != nullptr) PostMessageA(dialog, WM_KEYUP, static_cast<WPARAM>(code), 0);
}

// PortSentinel's twin (portfinder/portsentinel/Module1.cpp) differs on
// purpose, and each program's lines are what the scripts that read its list
// expect: PortScout puts a blank between the port name and 已插入/已拔出 and
// looks up COM1..COM20, PortSentinel writes no blank, looks up COM1..COM21
// and forgets the remembered port when a stop is accepted. Keep them apart.
void HandlePortEvent(HWND dialog, int32_t code) {
    if (code == 0) return;
    if (code > 0) {
        std::string name = PortName(code);
        if (KQ417PtNameIsKQ417(DevicePath(name).c_str()) != 0) {
            g_rememberedPort = name;
            AddLine(dialog, EventLine("KQ417串口 %s 已插入", g_rememberedPort));
        } else {
            AddLine(dialog, EventLine("串口 %s 已插入", name));
        }
        return;
    }
    std::string name = PortName(-static_cast<long long>(code));
    if (name == g_rememberedPort) {
        AddLine(dialog, EventLine("KQ417串口 %s 已拔出", name));
        g_rememberedPort.clear();
    } else {
        AddLine(dialog, EventLine("串口 %s 已拔出", name));
    }
}

INT_PTR CALLBACK FinderDialogProc(HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) noexcept {
    if (!g_closed) g_dialog.store(window);
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(window);
        return 0; // no initial focus
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL:
            OnClose();
            return 0;
        case IDC_FINDER_BY_HANDLE:
            OnFindByHandle(window);
            return 0;
        case IDC_FINDER_BY_NAME:
            OnFindByName(window);
            return 0;
        case IDC_FINDER_START:
            OnStartMonitoring(window);
            return 0;
        case IDC_FINDER_STOP:
            OnStopMonitoring(window);
            return 0;
        case IDC_FINDER_CLEAR:
            OnClear(window);
            return 0;
        default:
            // Any other command (IDOK from Enter, the list box's notices) goes
            // to DefWindowProcA, whose answer is returned, as this program has
            // always done: a dialog procedure rarely calls it, but here it is
            // harmless (it does nothing with WM_COMMAND and returns 0, which
            // leaves the dialog manager's own handling in place).
            return DefWindowProcA(window, message, wParam, lParam);
        }
    case WM_KEYUP:
        // Notices still queued when the dialog closed are dropped.
        if (!g_closed) HandlePortEvent(window, static_cast<int32_t>(wParam));
        return 0;
    case WM_DESTROY:
        ForgetDialog();
        PostQuitMessage(0);
        return 0;
    default:
        return 0;
    }
}
