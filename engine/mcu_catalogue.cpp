#include "mcu_catalogue.h"

#include <cstring>

#include "clock_table.h"

// clang-format off
const McuInfo kMcuList[kMcuCount] = {
    // name       family       signature           flash  page EEPROM offered ext.fuse layout           clocks
    {"MEGA AUTO", kFamilyAvr,  {0x1E, 0x00, 0x00},      0,   0,    0, true,  false, kLayoutMega8, nullptr},
    {"MEGA8",     kFamilyAvr,  {0x1E, 0x93, 0x07},   8192,  64,  512, true,  false, kLayoutMega8, &kClocksMega8},
    {"MEGA16",    kFamilyAvr,  {0x1E, 0x94, 0x03},  16384, 128,  512, true,  false, kLayoutMega16, &kClocksMega16},
    {"MEGA32",    kFamilyAvr,  {0x1E, 0x95, 0x02},  32768, 128, 1024, true,  false, kLayoutMega16, &kClocksMega16},
    {"MEGA64",    kFamilyAvr,  {0x1E, 0x96, 0x02},  65536, 256, 2048, true,  true,  kLayoutMega64, &kClocksMega64},
    {"MEGA128",   kFamilyAvr,  {0x1E, 0x97, 0x02}, 131072, 256, 4096, true,  true,  kLayoutMega64, &kClocksMega64},
    {"MEGA8515",  kFamilyAvr,  {0x1E, 0x93, 0x06},   8192,  64,  512, true,  false, kLayoutMega8515, &kClocksMega8515},
    {"MEGA8535",  kFamilyAvr,  {0x1E, 0x93, 0x08},   8192,  64,  512, true,  false, kLayoutMega8535, &kClocksMega8515},
    {"MEGA48",    kFamilyAvr,  {0x1E, 0x92, 0x05},   4096,  64,  256, true,  true,  kLayoutMega48, &kClocksMega48},
    {"MEGA88",    kFamilyAvr,  {0x1E, 0x93, 0x0A},   8192,  64,  512, true,  true,  kLayoutMega88, &kClocksMega48},
    {"MEGA168",   kFamilyAvr,  {0x1E, 0x94, 0x06},  16384, 128,  512, true,  true,  kLayoutMega88, &kClocksMega48},
    {"AT89S51",   kFamilyAt89, {0x1E, 0x51, 0x06},   4096, 256,    0, false, false, kLayoutMega8, nullptr},
    {"AT89S52",   kFamilyAt89, {0x1E, 0x52, 0x06},   8192, 256,    0, false, false, kLayoutMega8, nullptr},
};
// clang-format on

int32_t McuIndexOfListName(const char* name) {
    for (int32_t index = 0; index < kMcuCount; ++index)
        if (std::strcmp(name, kMcuList[index].name) == 0) return index;
    return -1;
}
