// Runs MORVANE once the way a user would on the simulated bridge: a flash
// download of an example HEX file from the command line. Prints what the
// window showed and what the simulated chip holds afterwards, saves a
// screenshot, and closes the window. Output is code page 936.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../app/resource.h"
#include "hex_image.h"
#include "morvane_drive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: morvane_demo <HEX file> <screenshot.png (Linux path)>\n");
        return 2;
    }
    std::string hexPath = argv[1];
    morvane::ClearSettings();
    morvane::TestFolder folder = morvane::MakeTestFolder("demo");
    morvane::Instance app;
    // The simulator's default bridge: index 0, chip version 0x30, an erased ATmega16.
    if (!app.Start(folder, "bridge 0 version 0x30\ntarget atmega16", "MEGA WF \"" + hexPath + "\"")) {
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
                target != nullptr ? target->model.c_str() : "(无)", static_cast<unsigned>(programmed),
                static_cast<unsigned>(length));
    std::printf("芯片内容与映像%s\n", matches ? "一致" : "不一致");
    std::printf("协议违规: %u, 桥调用: %u\n", static_cast<unsigned>(dump.violations.size()),
                static_cast<unsigned>(dump.Counter("calls")));
    std::printf("MORVANE 退出码: %lu\n", exitCode);
    return matches && text.rfind("下载成功", 0) == 0 && exitCode == 0 ? 0 : 1;
}
