#include "mcu_catalogue.h"

const McuInfo kMcuList[kMcuCount] = {
    {"MEGA AUTO", {0x1E, 0x00, 0x00}, 0, 0, 0},
    {"MEGA8", {0x1E, 0x93, 0x07}, 8192, 64, 512},
    {"MEGA16", {0x1E, 0x94, 0x03}, 16384, 128, 512},
    {"MEGA32", {0x1E, 0x95, 0x02}, 32768, 128, 1024},
    {"MEGA64", {0x1E, 0x96, 0x02}, 65536, 256, 2048},
    {"MEGA128", {0x1E, 0x97, 0x02}, 131072, 256, 4096},
    {"MEGA8515", {0x1E, 0x93, 0x06}, 8192, 64, 512},
    {"MEGA8535", {0x1E, 0x93, 0x08}, 8192, 64, 512},
    {"MEGA48", {0x1E, 0x92, 0x05}, 4096, 64, 256},
    {"MEGA88", {0x1E, 0x93, 0x0A}, 8192, 64, 512},
    {"MEGA168", {0x1E, 0x94, 0x06}, 16384, 128, 512},
    {"AT89S51", {0x1E, 0x51, 0x06}, 4096, 256, 0},
    {"AT89S52", {0x1E, 0x52, 0x06}, 8192, 256, 0},
};

const char* ResultText(EngineResult code) {
    switch (code) {
    case kResultTransferFailed:
        return "数据传输失败";
    case kResultWrongModel:
        return "错误的MCU型号";
    case kResultStopped:
        return "用户终止";
    case kResultUnsupported:
        return "不支持此MCU";
    case kResultTooLarge:
        return "下载文件有效长度超出芯片容量";
    case kResultVerifyFailed:
        return "数据校验错误,请重新下载";
    case kResultNoAnswer:
        return "无法识别此MCU";
    default:
        return "未知错误";
    }
}
