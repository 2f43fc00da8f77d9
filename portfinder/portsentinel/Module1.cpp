#include "Module1.h"

#include "Form1.h"
#include "KQ417PTDLL.h"

namespace Module1 {

formrt::Declare<HANDLE, const char*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE>
    CreateFileA("kernel32", "CreateFileA");
formrt::Declare<BOOL, HANDLE> CloseHandle("kernel32", "CloseHandle");
formrt::Declare<BOOL, HWND, UINT, WPARAM, LPARAM> PostMessageA("user32", "PostMessageA");

std::string RememberedPort;

// The notice travels as WM_KEYUP posted to the hidden button `notify`, with
// the port event code in wParam: the form runtime hands it to Form1 as that
// button's KeyUp, the one event of a form that carries a number. It is the
// program's notice path, not keyboard handling.
void WINAPI OnPortNotify(int32_t code) {
    // Null once Form1 has started to close: the notice then goes nowhere.
    HWND target = Form1["notify"].hWnd();
    if (target != nullptr) PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(code), 0);
}

// PortScout's twin (portfinder/portscout/finder_dialog.cpp) differs on
// purpose, and each program's lines are what the scripts that read its list
// expect: PortSentinel writes no blank between the port name and
// 已插入/已拔出 and looks up COM1..COM21, and its accepted stop forgets the
// remembered port (Form1); PortScout keeps the blank, stops at COM20 and
// forgets the port only on its pull-out. Keep them apart.
void HandlePortEvent(int32_t code) {
    formrt::Control& showinfo = Form1["showinfo"];
    if (code == 0) return;
    if (code > 0) {
        std::string name = "COM" + std::to_string(code);
        if (KQ417PTDLL::KQ417PtNameIsKQ417(("\\\\.\\" + name).c_str()) != 0) {
            RememberedPort = name;
            showinfo.AddItem("KQ417串口 " + RememberedPort + "已插入");
        } else {
            showinfo.AddItem("串口 " + name + "已插入");
        }
        return;
    }
    std::string name = "COM" + std::to_string(-static_cast<int64_t>(code));
    if (name == RememberedPort) {
        showinfo.AddItem("KQ417串口 " + name + "已拔出");
        RememberedPort.clear();
    } else {
        showinfo.AddItem("串口 " + name + "已拔出");
    }
}

} // namespace Module1
