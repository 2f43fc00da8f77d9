// Runs MORVANE once the way a user would on the simulated bridge: a flash
// download of an example HEX file from the command line. Prints what the
// window showed and what the simulated chip holds afterwards, saves a
// screenshot of the window, of the configuration dialog that the configure
// button opens for the MEGA16, of the command-line help's message box and of
// the open-file dialog, and closes them. Output is code page 936.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../app/resource.h"
#include "hex_image.h"
#include "morvane_drive.h"

namespace {

// Waits for the window that MORVANE's main window now opens, saves its
// screenshot, and closes it with the message given.
bool ShotOfOwnedWindow(morvane::Instance& app, const std::string& path, UINT close,
                       WPARAM closeParam) {
    HWND window = drive::WaitOwnedDialog(app.Pid(), app.Main());
    if (window == nullptr) {
        std::printf("截图: %s (窗口未出现)\n", path.c_str());
        return false;
    }
    Sleep(300); // let it paint
    bool saved = drive::SaveScreenshot(path, window);
    std::printf("%s: %s\n", drive::Text(window).c_str(), saved ? path.c_str() : "(截图失败)");
    PostMessageA(window, close, closeParam, 0);
    drive::WaitUntil([&] { return !IsWindow(window); });
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: morvane_demo <HEX file> <window.png> <folder>: the window's"
                             " screenshot and a folder for the others (Linux paths)\n");
        return 2;
    }
    const std::string shots = argv[3];
    std::string hexPath = argv[1];
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("demo");
    morvane::Instance app;
    // The simulator's default bridge: index 0, chip version 0x30, an ATmega16
    // that keeps its contents from one demo to the next in the demo's folder
    // (chip.state beside the screenshots; erased at the first demo).
    std::string state = "Z:" + shots + "/chip.state";
    for (char& c : state)
        if (c == '/') c = '\\';
    if (!app.Start(folder, "state " + state + "\nbridge 0 version 0x30\ntarget atmega16",
                   "MEGA WF \"" + hexPath + "\"")) {
        std::printf("MORVANE did not start\n");
        return 1;
    }
    std::string model;
    std::string text;
    drive::WaitUntil(
        [&] {
            text = app.Status();
            const std::string lead = "正在对";
            size_t end = text.find("的FLASH");
            if (text.rfind(lead, 0) == 0 && end != std::string::npos)
                model = text.substr(lead.size(), end - lead.size());
            return morvane::IsFinalJobText(text) &&
                   drive::ItemText(app.Main(), IDC_MAIN_DOWNLOAD) == "下载";
        },
        120000);
    std::printf("状态: %s\n", text.c_str());
    std::printf("识别的型号: %s\n", model.empty() ? "(未见)" : model.c_str());
    bool shot = drive::SaveScreenshot(argv[2], app.Main());
    std::printf("截图: %s\n", shot ? argv[2] : "(失败)");

    // The configuration dialog of the MEGA16 that has just been programmed.
    constexpr int kMega16 = 2; // its place in the MCU list
    SendMessageA(GetDlgItem(app.Main(), IDC_MAIN_MCU_LIST), CB_SETCURSEL, kMega16, 0);
    drive::PostCommand(app.Main(), IDC_MAIN_CONFIGURE);
    bool shotsSaved = ShotOfOwnedWindow(app, shots + "/config-mega16.png", WM_CLOSE, 0);
    // The command-line help, from the system menu, and the open-file dialog.
    PostMessageA(app.Main(), WM_SYSCOMMAND, IDM_COMMAND_HELP, 0);
    shotsSaved = ShotOfOwnedWindow(app, shots + "/help.png", WM_COMMAND, IDOK) && shotsSaved;
    drive::PostCommand(app.Main(), IDC_MAIN_BROWSE);
    shotsSaved =
        ShotOfOwnedWindow(app, shots + "/open-file.png", WM_COMMAND, IDCANCEL) && shotsSaved;
    DWORD exitCode = app.Close();

    kq417sim::Dump dump;
    std::string error;
    if (!app.ReadDump(&dump, &error)) {
        std::printf("模拟器转储: %s\n", error.c_str());
        return 1;
    }
    const kq417sim::DumpTarget* target = dump.Target(0);
    std::ifstream in(hexPath, std::ios::binary);
    std::stringstream hex;
    hex << in.rdbuf();
    std::string hexText = hex.str();
    static uint8_t image[kImageBytes];
    uint32_t length = 0;
    bool converted = HexToImage(reinterpret_cast<const uint8_t*>(hexText.data()),
                                static_cast<uint32_t>(hexText.size()), image, &length) == 1;
    size_t programmed = 0;
    bool matches = converted && target != nullptr && target->memories.flash.size() >= length;
    if (target != nullptr) {
        for (size_t i = 0; i < target->memories.flash.size(); ++i) {
            if (target->memories.flash[i] != 0xFF) ++programmed;
            uint8_t want = i < length ? image[i] : 0xFF;
            if (target->memories.flash[i] != want) matches = false;
        }
    }
    std::printf("模拟芯片: %s, 闪存中非 0xFF 字节 %u 个, 映像长度 %u 字节\n",
                target != nullptr ? target->model.c_str() : "(无)",
                static_cast<unsigned>(programmed), static_cast<unsigned>(length));
    std::printf("芯片内容与映像%s\n", matches ? "一致" : "不一致");
    std::printf("协议违规: %u, 桥调用: %u\n", static_cast<unsigned>(dump.violations.size()),
                static_cast<unsigned>(dump.Counter("calls")));
    std::printf("MORVANE 退出码: %lu\n", exitCode);
    return matches && text.rfind("下载成功", 0) == 0 && exitCode == 0 && shot && shotsSaved ? 0 : 1;
}
