#include "Module1.h"

#include "Form1.h"
#include "KQ417PTDLL.h"

namespace Module1 {

formrt::Declare<HANDLE, const char*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE>
    CreateFileA("kernel32", "CreateFileA");
formrt::Declare<BOOL, HANDLE> CloseHandle("kernel32", "CloseHandle");
formrt::Declare<BOOL, HWND, UINT, WPARAM, LPARAM> PostMessageA("user32", "PostMessageA");

std::string RememberedPort;

void WINAPI OnPortNotify(int32_t code) {
    // Null once Form1 has started to close: the notice then goes nowhere.
    HWND target = Form1["notify"].hWnd();
    if (target != nullptr) PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(code), 0);
}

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
