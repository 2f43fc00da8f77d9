#include "Form1.h"

#include <string>

#include "KQ417PTDLL.h"
#include "Module1.h"
#include "formrt/text.h"

namespace {

using formrt::ControlKind;

constexpr int kLastPort = 21; // the lookups ask about COM1 .. COM21

const formrt::ControlDesign kControls[] = {
    {"showinfo", ControlKind::ListBox, "showinfo", nullptr, 90, 435, 3000, 3840, true},
    {"KQ417PTver", ControlKind::Label, "KQ417PT.DLL Ver:??", nullptr, 180, 180, 1620, 180, true},
    {"Frame1", ControlKind::Frame, "查找KQ417串口", nullptr, 3240, 435, 2130, 1290, true},
    {"PtHandleIsKQ417", ControlKind::CommandButton, "串口句柄查找", "Frame1", 180, 315, 1800, 360,
     true},
    {"PtNameIsKQ417", ControlKind::CommandButton, "串口名称查找", "Frame1", 180, 765, 1800, 360,
     true},
    {"Frame2", ControlKind::Frame, "插拔监视", nullptr, 3240, 2175, 2130, 1290, true},
    {"beginmonitor", ControlKind::CommandButton, "开始监视 KQ417串口", "Frame2", 180, 300, 1800,
     360, true},
    {"stopmonitor", ControlKind::CommandButton, "停止监视 KQ417串口", "Frame2", 165, 750, 1800, 360,
     true},
    {"clearshow", ControlKind::CommandButton, "清除显示", nullptr, 3225, 3960, 2175, 345, true},
    {"notify", ControlKind::CommandButton, "devnotify", nullptr, 3585, 3615, 1410, 240, false},
};

const formrt::FormDesign kForm1 = {
    "Form1", "PortSentinel", 5475, 4485, kControls, sizeof(kControls) / sizeof(kControls[0])};

std::string DevicePath(const std::string& portName) {
    return "\\\\.\\" + portName;
}

void Form_Load() {
    Form1["KQ417PTver"].SetCaption("KQ417PT.DLL Ver:" +
                                   formrt::Hex(KQ417PTDLL::KQ417PtGetVersion()));
    // 1620 twips hold "Ver:" and two digits at 96 dpi: a longer version widens the label.
    Form1["KQ417PTver"].FitWidthToCaption();
}

void PtHandleIsKQ417_Click() {
    formrt::Control& showinfo = Form1["showinfo"];
    showinfo.AddItem("通过句柄找到KQ417串口为:");
    for (int number = 1; number <= kLastPort; ++number) {
        std::string name = "COM" + std::to_string(number);
        HANDLE port = Module1::CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) continue; // absent or held by another program
        if (KQ417PTDLL::KQ417PtHandleIsKQ417(port) != 0) showinfo.AddItem(name);
        Module1::CloseHandle(port);
    }
}

void PtNameIsKQ417_Click() {
    formrt::Control& showinfo = Form1["showinfo"];
    showinfo.AddItem("通过名称找到KQ417串口为:");
    for (int number = 1; number <= kLastPort; ++number) {
        std::string name = "COM" + std::to_string(number);
        if (KQ417PTDLL::KQ417PtNameIsKQ417(DevicePath(name).c_str()) != 0) showinfo.AddItem(name);
    }
}

void beginmonitor_Click() {
    if (KQ417PTDLL::KQ417PtSetDevNotify(nullptr, Module1::OnPortNotify) != 0)
        Form1["showinfo"].AddItem("开始监视KQ417串口插拔");
    else
        Form1["showinfo"].AddItem("设置KQ417串口监视失败");
}

void stopmonitor_Click() {
    if (KQ417PTDLL::KQ417PtSetDevNotify(nullptr, nullptr) != 0) {
        Form1["showinfo"].AddItem("停止监视KQ417串口插拔");
        Module1::RememberedPort.clear();
    } else {
        Form1["showinfo"].AddItem("停止监视KQ417串口插拔失败");
    }
}

void clearshow_Click() {
    Form1["showinfo"].Clear();
}

void notify_KeyUp(int16_t keyCode, int16_t /*shift*/) {
    Module1::HandlePortEvent(keyCode);
}

} // namespace

// Made once and never destroyed: the library's notification thread may call
// OnPortNotify, which looks up `notify` in Form1, up to the moment the
// process ends, after every static object has gone.
formrt::Form& Form1 =
    *new formrt::Form(kForm1, {
                                  {"Form1", formrt::Event::Load, Form_Load},
                                  {"PtHandleIsKQ417", formrt::Event::Click, PtHandleIsKQ417_Click},
                                  {"PtNameIsKQ417", formrt::Event::Click, PtNameIsKQ417_Click},
                                  {"beginmonitor", formrt::Event::Click, beginmonitor_Click},
                                  {"stopmonitor", formrt::Event::Click, stopmonitor_Click},
                                  {"clearshow", formrt::Event::Click, clearshow_Click},
                                  {"notify", formrt::Event::KeyUp, notify_KeyUp},
                              });
