// The chips that the serial protocols program: UPDI parts and ATmegas behind
// their bootloader, each row from its data sheet (the README's table names
// the documents).
#pragma once

#include <cstdint>

// The families whose NVM controllers, fuses and pins differ.
enum class UpdiFamily { Tiny0, Tiny1, Tiny2, Mega0, Da, Db, Dd };

struct UpdiChip {
    const char* name;
    uint8_t signature[3];
    int nvmVersion; // 0: tinyAVR 0/1/2, megaAVR 0; 2: AVR Dx (24-bit addresses)
    uint32_t flashBase, flashBytes, flashPage;
    uint32_t eepromBytes, eepromPage; // EEPROM at 0x1400
    uint32_t fuseBase, fuseCount, lockAddress;
    // Self-timed NVM operations, microseconds.
    uint32_t pageWriteUs, pageEraseUs, chipEraseUs, eepromWriteUs;
    UpdiFamily family;
    uint32_t lockBytes;                 // 1 (LOCKBIT) or 4 (the Dx lock key)
    uint32_t userRowBase, userRowBytes; // the user row (USERROW)
    const char* datasheet;
};

struct BootloaderChip {
    const char* name;
    uint8_t signature[3];
    uint32_t flashBytes, flashPage, eepromBytes;
    uint32_t bootBytes; // the bootloader's own section at the top of the flash
    int stkVersion;     // what its bootloader speaks: STK500 version 1 or 2
};

extern const UpdiChip kUpdiChips[];
extern const int kUpdiChipCount;
extern const BootloaderChip kBootloaderChips[];
extern const int kBootloaderChipCount;

const UpdiChip* FindUpdiChip(const char* name);
const UpdiChip* FindUpdiChipBySignature(const uint8_t signature[3]);
const BootloaderChip* FindBootloaderChipBySignature(const uint8_t signature[3]);
