// The simulated UPDI chips, each row from its data sheet (named in the row):
// the memory sizes and pages, where the memories sit in the UPDI's address
// space, the signature, and the NVM controller's self-timed operations
// (the data sheets' "Flash programming time" tables). Written independently
// of the engine's table, so that a wrong row on either side fails a test.
#include "updi_target.h"

namespace serialsim {

namespace {
constexpr const char* kTiny0 = "ATtiny202/204/402/404/406 data sheet (tinyAVR 0-series)";
constexpr const char* kTiny814 = "ATtiny814/816/817 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny1614 = "ATtiny1614/1616/1617 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny3217 = "ATtiny3216/3217 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny424 = "ATtiny424/426/427/824/826/827 data sheet (tinyAVR 2-series)";
constexpr const char* kTiny3224 = "ATtiny3224/3226/3227 data sheet (tinyAVR 2-series)";
constexpr const char* kMega0 = "ATmega4808/4809 data sheet (megaAVR 0-series)";
constexpr const char* kDa = "AVR128DA28/32/48/64 data sheet (AVR DA family)";
} // namespace

// tinyAVR 0/1/2 and megaAVR 0: NVMCTRL version 0; signature row 0x1100,
// fuses 0x1280, LOCKBIT 0x128A, user row 0x1300, EEPROM 0x1400, the flash
// mapped at 0x8000 (tinyAVR) or 0x4000 (megaAVR 0). Page write 2 ms, page
// erase 2 ms, chip erase 4 ms, EEPROM page erase-write 4 ms.
// AVR DA: NVMCTRL version 2; lock key 0x1040 (4 bytes), fuses 0x1050, user
// row 0x1080, EEPROM 0x1400 written by the byte, the flash at 0x800000 in
// the 24-bit UPDI space, 512-byte pages; page erase 10 ms, chip erase 10 ms,
// EEPROM byte erase-write 11 ms.
const UpdiPartFacts kUpdiParts[] = {
    {"attiny202", kTiny0, "tinyAVR", 0, {0x1E, 0x91, 0x23}, 0x8000, 2048, 64, 64, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10},
    {"attiny402", kTiny0, "tinyAVR", 0, {0x1E, 0x92, 0x27}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10},
    {"attiny814", kTiny814, "tinyAVR", 0, {0x1E, 0x93, 0x22}, 0x8000, 8192, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10},
    {"attiny1614", kTiny1614, "tinyAVR", 0, {0x1E, 0x94, 0x22}, 0x8000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10},
    {"attiny3217", kTiny3217, "tinyAVR", 0, {0x1E, 0x95, 0x22}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10},
    {"attiny424", kTiny424, "tinyAVR", 0, {0x1E, 0x92, 0x2C}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10},
    {"attiny3224", kTiny3224, "tinyAVR", 0, {0x1E, 0x95, 0x28}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10},
    {"atmega4809", kMega0, "megaAVR", 0, {0x1E, 0x96, 0x51}, 0x4000, 49152, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10},
    {"atmega4808", kMega0, "megaAVR", 0, {0x1E, 0x96, 0x50}, 0x4000, 49152, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10},
    {"avr128da48", kDa, "AVR    ", 2, {0x1E, 0x97, 0x08}, 0x800000, 131072, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30},
};
const size_t kUpdiPartCount = sizeof(kUpdiParts) / sizeof(kUpdiParts[0]);

const UpdiPartFacts* FindUpdiPart(const std::string& name) {
    for (const UpdiPartFacts& part : kUpdiParts)
        if (name == part.name)
            return &part;
    return nullptr;
}

} // namespace serialsim
