// The simulated UPDI chips, each row from its data sheet (named in the row):
// the memory sizes and pages, where the memories sit in the UPDI's address
// space, the signature, and the NVM controller's self-timed operations
// (the data sheets' "Flash programming time" tables). Written independently
// of the engine's table, so that a wrong row on either side fails a test.
#include "updi_target.h"

namespace serialsim {

namespace {
constexpr const char* kTiny0 = "ATtiny202/204/402/404/406 data sheet (tinyAVR 0-series)";
constexpr const char* kTiny412 = "ATtiny212/214/412/414/416 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny814 = "ATtiny814/816/817 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny1614 = "ATtiny1614/1616/1617 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny3217 = "ATtiny3216/3217 data sheet (tinyAVR 1-series)";
constexpr const char* kTiny424 = "ATtiny424/426/427/824/826/827 data sheet (tinyAVR 2-series)";
constexpr const char* kTiny1624 = "ATtiny1624/1626/1627 data sheet (tinyAVR 2-series)";
constexpr const char* kTiny3224 = "ATtiny3224/3226/3227 data sheet (tinyAVR 2-series)";
constexpr const char* kMega808 = "ATmega808/809/1608/1609 data sheet (megaAVR 0-series)";
constexpr const char* kMega3208 = "ATmega3208/3209 data sheet (megaAVR 0-series)";
constexpr const char* kMega0 = "ATmega4808/4809 data sheet (megaAVR 0-series)";
constexpr const char* kDa32 = "AVR32DA28/32/48 data sheet (AVR DA family)";
constexpr const char* kDa64 = "AVR64DA28/32/48/64 data sheet (AVR DA family)";
constexpr const char* kDa = "AVR128DA28/32/48/64 data sheet (AVR DA family)";
constexpr const char* kDb32 = "AVR32DB28/32/48 data sheet (AVR DB family)";
constexpr const char* kDb64 = "AVR64DB28/32/48/64 data sheet (AVR DB family)";
constexpr const char* kDb128 = "AVR128DB28/32/48/64 data sheet (AVR DB family)";
constexpr const char* kDd16 = "AVR16DD14/20/28/32 data sheet (AVR DD family)";
constexpr const char* kDd32 = "AVR32DD14/20/28/32 data sheet (AVR DD family)";
constexpr const char* kDd64 = "AVR64DD14/20/28/32 data sheet (AVR DD family)";
} // namespace

// tinyAVR 0/1/2 and megaAVR 0: NVMCTRL version 0; signature row 0x1100,
// fuses 0x1280, LOCKBIT 0x128A, user row 0x1300, EEPROM 0x1400, the flash
// mapped at 0x8000 (tinyAVR) or 0x4000 (megaAVR 0). Page write 2 ms, page
// erase 2 ms, chip erase 4 ms, EEPROM page erase-write 4 ms.
// AVR DA, DB and DD: NVMCTRL version 2, one command set on all three (their
// NVMCTRL chapters agree); lock key 0x1040 (4 bytes), fuses 0x1050, user row
// 0x1080 (32 bytes), EEPROM 0x1400 written by the byte (512 bytes on DA and
// DB, 256 on DD), the flash at 0x800000 in the 24-bit UPDI space, 512-byte
// pages; page erase 10 ms, chip erase 10 ms, EEPROM byte erase-write 11 ms.
const UpdiPartFacts kUpdiParts[] = {
    {"attiny202", kTiny0, "tinyAVR", 0, {0x1E, 0x91, 0x23}, 0x8000, 2048, 64, 64, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny0},
    {"attiny402", kTiny0, "tinyAVR", 0, {0x1E, 0x92, 0x27}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny0},
    {"attiny412", kTiny412, "tinyAVR", 0, {0x1E, 0x92, 0x23}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny414", kTiny412, "tinyAVR", 0, {0x1E, 0x92, 0x22}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny416", kTiny412, "tinyAVR", 0, {0x1E, 0x92, 0x21}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny814", kTiny814, "tinyAVR", 0, {0x1E, 0x93, 0x22}, 0x8000, 8192, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny816", kTiny814, "tinyAVR", 0, {0x1E, 0x93, 0x21}, 0x8000, 8192, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny1614", kTiny1614, "tinyAVR", 0, {0x1E, 0x94, 0x22}, 0x8000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny1616", kTiny1614, "tinyAVR", 0, {0x1E, 0x94, 0x21}, 0x8000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny3216", kTiny3217, "tinyAVR", 0, {0x1E, 0x95, 0x21}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny3217", kTiny3217, "tinyAVR", 0, {0x1E, 0x95, 0x22}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Tiny1},
    {"attiny424", kTiny424, "tinyAVR", 0, {0x1E, 0x92, 0x2C}, 0x8000, 4096, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"attiny824", kTiny424, "tinyAVR", 0, {0x1E, 0x93, 0x29}, 0x8000, 8192, 64, 128, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"attiny1624", kTiny1624, "tinyAVR", 0, {0x1E, 0x94, 0x2A}, 0x8000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"attiny3224", kTiny3224, "tinyAVR", 0, {0x1E, 0x95, 0x28}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"attiny3226", kTiny3224, "tinyAVR", 0, {0x1E, 0x95, 0x27}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"attiny3227", kTiny3224, "tinyAVR", 0, {0x1E, 0x95, 0x26}, 0x8000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Tiny2},
    {"atmega808", kMega808, "megaAVR", 0, {0x1E, 0x93, 0x26}, 0x4000, 8192, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega809", kMega808, "megaAVR", 0, {0x1E, 0x93, 0x2A}, 0x4000, 8192, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega1608", kMega808, "megaAVR", 0, {0x1E, 0x94, 0x27}, 0x4000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega1609", kMega808, "megaAVR", 0, {0x1E, 0x94, 0x26}, 0x4000, 16384, 64, 256, 32,
     0x1280, 9, 0x128A, 1, 0x1300, 32, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega3208", kMega3208, "megaAVR", 0, {0x1E, 0x95, 0x30}, 0x4000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega3209", kMega3208, "megaAVR", 0, {0x1E, 0x95, 0x31}, 0x4000, 32768, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega4808", kMega0, "megaAVR", 0, {0x1E, 0x96, 0x50}, 0x4000, 49152, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"atmega4809", kMega0, "megaAVR", 0, {0x1E, 0x96, 0x51}, 0x4000, 49152, 128, 256, 64,
     0x1280, 9, 0x128A, 1, 0x1300, 64, 2000, 2000, 4000, 4000, 0x10, Series::Mega0},
    {"avr32da48", kDa32, "AVR    ", 2, {0x1E, 0x95, 0x32}, 0x800000, 32768, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Da},
    {"avr64da48", kDa64, "AVR    ", 2, {0x1E, 0x96, 0x13}, 0x800000, 65536, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Da},
    {"avr128da48", kDa, "AVR    ", 2, {0x1E, 0x97, 0x08}, 0x800000, 131072, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Da},
    {"avr32db48", kDb32, "AVR    ", 2, {0x1E, 0x95, 0x35}, 0x800000, 32768, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Db},
    {"avr64db48", kDb64, "AVR    ", 2, {0x1E, 0x96, 0x17}, 0x800000, 65536, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Db},
    {"avr128db48", kDb128, "AVR    ", 2, {0x1E, 0x97, 0x0C}, 0x800000, 131072, 512, 512, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Db},
    {"avr16dd32", kDd16, "AVR    ", 2, {0x1E, 0x94, 0x31}, 0x800000, 16384, 512, 256, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Dd},
    {"avr32dd32", kDd32, "AVR    ", 2, {0x1E, 0x95, 0x38}, 0x800000, 32768, 512, 256, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Dd},
    {"avr64dd32", kDd64, "AVR    ", 2, {0x1E, 0x96, 0x1A}, 0x800000, 65536, 512, 256, 1,
     0x1050, 9, 0x1040, 4, 0x1080, 32, 0, 10000, 10000, 11000, 0x30, Series::Dd},
};
const size_t kUpdiPartCount = sizeof(kUpdiParts) / sizeof(kUpdiParts[0]);

const UpdiPartFacts* FindUpdiPart(const std::string& name) {
    for (const UpdiPartFacts& part : kUpdiParts)
        if (name == part.name)
            return &part;
    return nullptr;
}

} // namespace serialsim
