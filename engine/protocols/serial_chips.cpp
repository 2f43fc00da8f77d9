#include "serial_chips.h"

#include <cstring>

// tinyAVR 0/1/2 and megaAVR 0 (NVMCTRL version 0): fuses at 0x1280, LOCKBIT
// 0x128A, the flash mapped at 0x8000 (tinyAVR) or 0x4000 (megaAVR 0); page
// write 2 ms, page erase 2 ms, chip erase 4 ms, EEPROM erase-write 4 ms.
// AVR DA (version 2): the flash at 0x800000, 512-byte pages, fuses at 0x1050,
// the lock key at 0x1040, EEPROM written by the byte in 11 ms, page and chip
// erase 10 ms.
const UpdiChip kUpdiChips[] = {
    {"ATtiny202", {0x1E, 0x91, 0x23}, 0, 0x8000, 2048, 64, 64, 32, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny402", {0x1E, 0x92, 0x27}, 0, 0x8000, 4096, 64, 128, 32, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny814", {0x1E, 0x93, 0x22}, 0, 0x8000, 8192, 64, 128, 32, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny1614", {0x1E, 0x94, 0x22}, 0, 0x8000, 16384, 64, 256, 32, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny3217", {0x1E, 0x95, 0x22}, 0, 0x8000, 32768, 128, 256, 64, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny424", {0x1E, 0x92, 0x2C}, 0, 0x8000, 4096, 64, 128, 32, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATtiny3224", {0x1E, 0x95, 0x28}, 0, 0x8000, 32768, 128, 256, 64, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATmega4808", {0x1E, 0x96, 0x50}, 0, 0x4000, 49152, 128, 256, 64, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"ATmega4809", {0x1E, 0x96, 0x51}, 0, 0x4000, 49152, 128, 256, 64, 0x1280, 9, 0x128A, 2000, 2000, 4000, 4000},
    {"AVR128DA48", {0x1E, 0x97, 0x08}, 2, 0x800000, 131072, 512, 512, 1, 0x1050, 9, 0x1040, 0, 10000, 10000, 11000},
};
const int kUpdiChipCount = int(sizeof(kUpdiChips) / sizeof(kUpdiChips[0]));

// ATmega328P: 32 KiB in 128-byte pages, 1 KiB EEPROM; the bootloader in the
// 256-word boot section.
const BootloaderChip kBootloaderChips[] = {
    {"ATmega328P", {0x1E, 0x95, 0x0F}, 32768, 128, 1024, 512},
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
