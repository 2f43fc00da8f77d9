#include "serial_chips.h"

#include <cstring>

namespace {

// The data sheets, by title.
constexpr const char* kDocTiny0 = "ATtiny202/204/402/404/406 data sheet (tinyAVR 0-series)";
constexpr const char* kDocTiny412 = "ATtiny212/214/412/414/416 data sheet (tinyAVR 1-series)";
constexpr const char* kDocTiny814 = "ATtiny814/816/817 data sheet (tinyAVR 1-series)";
constexpr const char* kDocTiny1614 = "ATtiny1614/1616/1617 data sheet (tinyAVR 1-series)";
constexpr const char* kDocTiny3217 = "ATtiny3216/3217 data sheet (tinyAVR 1-series)";
constexpr const char* kDocTiny424 = "ATtiny424/426/427/824/826/827 data sheet (tinyAVR 2-series)";
constexpr const char* kDocTiny1624 = "ATtiny1624/1626/1627 data sheet (tinyAVR 2-series)";
constexpr const char* kDocTiny3224 = "ATtiny3224/3226/3227 data sheet (tinyAVR 2-series)";
constexpr const char* kDocMega808 = "ATmega808/809/1608/1609 data sheet (megaAVR 0-series)";
constexpr const char* kDocMega3208 = "ATmega3208/3209 data sheet (megaAVR 0-series)";
constexpr const char* kDocMega4808 = "ATmega4808/4809 data sheet (megaAVR 0-series)";
constexpr const char* kDocDa32 = "AVR32DA28/32/48 data sheet (AVR DA family)";
constexpr const char* kDocDa64 = "AVR64DA28/32/48/64 data sheet (AVR DA family)";
constexpr const char* kDocDa128 = "AVR128DA28/32/48/64 data sheet (AVR DA family)";
constexpr const char* kDocDb32 = "AVR32DB28/32/48 data sheet (AVR DB family)";
constexpr const char* kDocDb64 = "AVR64DB28/32/48/64 data sheet (AVR DB family)";
constexpr const char* kDocDb128 = "AVR128DB28/32/48/64 data sheet (AVR DB family)";
constexpr const char* kDocDd16 = "AVR16DD14/20/28/32 data sheet (AVR DD family)";
constexpr const char* kDocDd32 = "AVR32DD14/20/28/32 data sheet (AVR DD family)";
constexpr const char* kDocDd64 = "AVR64DD14/20/28/32 data sheet (AVR DD family)";

// tinyAVR 0/1/2 and megaAVR 0 (NVMCTRL version 0): the signature row at
// 0x1100, fuses at 0x1280, LOCKBIT 0x128A, the user row at 0x1300 (one
// EEPROM page long), EEPROM at 0x1400, the flash mapped at 0x8000 (tinyAVR)
// or 0x4000 (megaAVR 0); page write 2 ms, page erase 2 ms, chip erase 4 ms,
// EEPROM page erase-write 4 ms.
constexpr UpdiChip Version0(const char* name, uint8_t s1, uint8_t s2, UpdiFamily family,
                            uint32_t flashBytes, uint32_t flashPage, uint32_t eepromBytes,
                            uint32_t eepromPage, const char* datasheet) {
    return {name, {0x1E, s1, s2}, 0,
            family == UpdiFamily::Mega0 ? 0x4000u : 0x8000u, flashBytes, flashPage,
            eepromBytes, eepromPage, 0x1280, 9, 0x128A,
            2000, 2000, 4000, 4000,
            family, 1, 0x1300, eepromPage, datasheet};
}
// AVR DA, DB and DD (NVMCTRL version 2, the same commands on all three): the
// flash at 0x800000 in the 24-bit UPDI space in 512-byte pages, the lock key
// at 0x1040 (4 bytes), fuses at 0x1050, the user row at 0x1080 (32 bytes),
// EEPROM at 0x1400 written by the byte in 11 ms; page and chip erase 10 ms.
// DA and DB have 512 bytes of EEPROM, DD 256.
constexpr UpdiChip Version2(const char* name, uint8_t s1, uint8_t s2, UpdiFamily family,
                            uint32_t flashBytes, const char* datasheet) {
    return {name, {0x1E, s1, s2}, 2,
            0x800000, flashBytes, 512,
            family == UpdiFamily::Dd ? 256u : 512u, 1, 0x1050, 9, 0x1040,
            0, 10000, 10000, 11000,
            family, 4, 0x1080, 32, datasheet};
}

using F = UpdiFamily;

} // namespace

const UpdiChip kUpdiChips[] = {
    Version0("ATtiny202", 0x91, 0x23, F::Tiny0, 2048, 64, 64, 32, kDocTiny0),
    Version0("ATtiny402", 0x92, 0x27, F::Tiny0, 4096, 64, 128, 32, kDocTiny0),
    Version0("ATtiny412", 0x92, 0x23, F::Tiny1, 4096, 64, 128, 32, kDocTiny412),
    Version0("ATtiny414", 0x92, 0x22, F::Tiny1, 4096, 64, 128, 32, kDocTiny412),
    Version0("ATtiny416", 0x92, 0x21, F::Tiny1, 4096, 64, 128, 32, kDocTiny412),
    Version0("ATtiny814", 0x93, 0x22, F::Tiny1, 8192, 64, 128, 32, kDocTiny814),
    Version0("ATtiny816", 0x93, 0x21, F::Tiny1, 8192, 64, 128, 32, kDocTiny814),
    Version0("ATtiny1614", 0x94, 0x22, F::Tiny1, 16384, 64, 256, 32, kDocTiny1614),
    Version0("ATtiny1616", 0x94, 0x21, F::Tiny1, 16384, 64, 256, 32, kDocTiny1614),
    Version0("ATtiny3216", 0x95, 0x21, F::Tiny1, 32768, 128, 256, 64, kDocTiny3217),
    Version0("ATtiny3217", 0x95, 0x22, F::Tiny1, 32768, 128, 256, 64, kDocTiny3217),
    Version0("ATtiny424", 0x92, 0x2C, F::Tiny2, 4096, 64, 128, 32, kDocTiny424),
    Version0("ATtiny824", 0x93, 0x29, F::Tiny2, 8192, 64, 128, 32, kDocTiny424),
    Version0("ATtiny1624", 0x94, 0x2A, F::Tiny2, 16384, 64, 256, 32, kDocTiny1624),
    Version0("ATtiny3224", 0x95, 0x28, F::Tiny2, 32768, 128, 256, 64, kDocTiny3224),
    Version0("ATtiny3226", 0x95, 0x27, F::Tiny2, 32768, 128, 256, 64, kDocTiny3224),
    Version0("ATtiny3227", 0x95, 0x26, F::Tiny2, 32768, 128, 256, 64, kDocTiny3224),
    Version0("ATmega808", 0x93, 0x26, F::Mega0, 8192, 64, 256, 32, kDocMega808),
    Version0("ATmega809", 0x93, 0x2A, F::Mega0, 8192, 64, 256, 32, kDocMega808),
    Version0("ATmega1608", 0x94, 0x27, F::Mega0, 16384, 64, 256, 32, kDocMega808),
    Version0("ATmega1609", 0x94, 0x26, F::Mega0, 16384, 64, 256, 32, kDocMega808),
    Version0("ATmega3208", 0x95, 0x30, F::Mega0, 32768, 128, 256, 64, kDocMega3208),
    Version0("ATmega3209", 0x95, 0x31, F::Mega0, 32768, 128, 256, 64, kDocMega3208),
    Version0("ATmega4808", 0x96, 0x50, F::Mega0, 49152, 128, 256, 64, kDocMega4808),
    Version0("ATmega4809", 0x96, 0x51, F::Mega0, 49152, 128, 256, 64, kDocMega4808),
    Version2("AVR32DA48", 0x95, 0x32, F::Da, 32768, kDocDa32),
    Version2("AVR64DA48", 0x96, 0x13, F::Da, 65536, kDocDa64),
    Version2("AVR128DA48", 0x97, 0x08, F::Da, 131072, kDocDa128),
    Version2("AVR32DB48", 0x95, 0x35, F::Db, 32768, kDocDb32),
    Version2("AVR64DB48", 0x96, 0x17, F::Db, 65536, kDocDb64),
    Version2("AVR128DB48", 0x97, 0x0C, F::Db, 131072, kDocDb128),
    Version2("AVR16DD32", 0x94, 0x31, F::Dd, 16384, kDocDd16),
    Version2("AVR32DD32", 0x95, 0x38, F::Dd, 32768, kDocDd32),
    Version2("AVR64DD32", 0x96, 0x1A, F::Dd, 65536, kDocDd64),
};
const int kUpdiChipCount = int(sizeof(kUpdiChips) / sizeof(kUpdiChips[0]));

// ATmega328P: 32 KiB in 128-byte pages, 1 KiB EEPROM; the bootloader (STK500
// version 1) in the 256-word boot section. ATmega2560 (ATmega640/1280/1281/
// 2560/2561 data sheet): 256 KiB in 256-byte pages, 4 KiB EEPROM; the
// bootloader (STK500 version 2) in the 4096-word boot section.
const BootloaderChip kBootloaderChips[] = {
    {"ATmega328P", {0x1E, 0x95, 0x0F}, 32768, 128, 1024, 512, 1},
    {"ATmega2560", {0x1E, 0x98, 0x01}, 262144, 256, 4096, 8192, 2},
};
const int kBootloaderChipCount = int(sizeof(kBootloaderChips) / sizeof(kBootloaderChips[0]));

const UpdiChip* FindUpdiChip(const char* name) {
    for (const UpdiChip& chip : kUpdiChips)
        if (std::strcmp(chip.name, name) == 0)
            return &chip;
    return nullptr;
}
const UpdiChip* FindUpdiChipBySignature(const uint8_t signature[3]) {
    for (const UpdiChip& chip : kUpdiChips)
        if (std::memcmp(chip.signature, signature, 3) == 0)
            return &chip;
    return nullptr;
}
const BootloaderChip* FindBootloaderChipBySignature(const uint8_t signature[3]) {
    for (const BootloaderChip& chip : kBootloaderChips)
        if (std::memcmp(chip.signature, signature, 3) == 0)
            return &chip;
    return nullptr;
}
