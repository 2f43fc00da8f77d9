// The chips that the serial protocols program: UPDI parts and ATmegas behind
// their bootloader, each row from its data sheet (the README's table names
// the documents).
#pragma once

#include <cstdint>

struct UpdiChip {
    const char* name;
    uint8_t signature[3];
    int nvmVersion; // 0: tinyAVR 0/1/2, megaAVR 0; 2: AVR Dx (24-bit addresses)
    uint32_t flashBase, flashBytes, flashPage;
    uint32_t eepromBytes, eepromPage; // EEPROM at 0x1400
    uint32_t fuseBase, fuseCount, lockAddress;
    // Self-timed NVM operations, microseconds.
    uint32_t pageWriteUs, pageEraseUs, chipEraseUs, eepromWriteUs;
};

struct BootloaderChip {
    const char* name;
    uint8_t signature[3];
    uint32_t flashBytes, flashPage, eepromBytes;
    uint32_t bootBytes; // the bootloader's own section at the top of the flash
};

extern const UpdiChip kUpdiChips[];
extern const int kUpdiChipCount;
extern const BootloaderChip kBootloaderChips[];
extern const int kBootloaderChipCount;

const UpdiChip* FindUpdiChip(const char* name);
const UpdiChip* FindUpdiChipBySignature(const uint8_t signature[3]);
const BootloaderChip* FindBootloaderChipBySignature(const uint8_t signature[3]);
