// The guard for a UPDI chip's fuses and lock: the values after which the
// chip could no longer be reached over UPDI, or would no longer run the
// image written. The caller asks it before any fuse or lock write and goes
// on only when it finds nothing, or when the user forces the write.
//
//   tinyAVR 0/1/2 (UPDI shares the pin with RESET): SYSCFG0.RSTPINCFG other
//     than UPDI (0x1) turns the pin into GPIO or RESET at the next reset;
//     only a 12 V pulse on the pin brings UPDI back.
//   AVR DD (UPDI shares PF7 with a GPIO): SYSCFG0.UPDIPINCFG = 0 makes PF7 a
//     GPIO; only a high-voltage pulse on RESET brings UPDI back.
//   megaAVR 0, AVR DA and DB have a UPDI pin of their own: RSTPINCFG there
//     only decides PF6 (reset or input), which UPDI does not need.
//   Every family: a lock value other than "no lock" (LOCKBIT 0xC5; the Dx
//     key 0x5CC5C55C) locks the chip, which only a chip erase opens;
//     SYSCFG0.CRCSRC other than NOCRC makes the chip check a CRC over flash
//     at every reset and not start when it fails; BOOTEND/APPEND
//     (tinyAVR, megaAVR 0: 256-byte blocks) or BOOTSIZE/CODESIZE (Dx:
//     512-byte blocks) that hide the application. With BOOTEND = 0 the
//     whole flash is the boot section and APPEND means nothing; with
//     BOOTEND > 0 the boot section is [0, BOOTEND), the application code
//     [BOOTEND, APPEND) (to the end of the flash when APPEND = 0) and the
//     rest application data, where code cannot write flash or EEPROM, and
//     the interrupt vectors move to the boot section's end (CPUINT.CTRLA
//     IVSEL = 0). Refused: sections past the end of the flash; a boot
//     section under an image written from address 0 (its vector table is no
//     longer the one used); APPEND not above BOOTEND (no application code
//     section); an image that runs on past APPEND into the data section.
#pragma once

#include <cstdint>

#include "protocols/serial_chips.h"

enum class UpdiGuardRule {
    UpdiPinGivenAway, // the pin becomes GPIO or RESET: UPDI only after a high-voltage pulse
    ReservedPinSetting, // a reserved RSTPINCFG value
    Locks,            // the lock value locks the chip
    CrcCheck,         // the CRC check at reset, which an image without its CRC fails
    BootBeyondFlash,  // the boot section ends past the flash
    CodeBeyondFlash,  // the code sections end past the flash
    BootUnderImage,   // a boot section under an image written from address 0
    NoApplicationCode, // APPEND/CODESIZE not above BOOTEND/BOOTSIZE: no application code section
    ImageBeyondCode,  // the image runs on into the application data section
};

// The fuse offsets the guard reads (from the chip's fuse base).
constexpr uint32_t kUpdiFuseSyscfg0 = 5, kUpdiFuseAppend = 7, kUpdiFuseBootend = 8;

// A write to be checked: the fuse bytes as they will stand after it (the
// chip's present values where it leaves them), which of them it writes, the
// lock bytes it writes, and the image that goes with it.
struct UpdiConfigWrite {
    uint8_t fuses[16] = {};
    uint16_t fusesWritten = 0; // bit n: the byte at offset n is written
    uint8_t lock[4] = {};
    uint8_t lockCount = 0;   // 0: the lock is not written; else the chip's lockBytes
    uint32_t imageBytes = 0; // the flash image's length; 0: none
};

struct UpdiGuardFinding {
    UpdiGuardRule rule;
    const char* field; // "SYSCFG0.RSTPINCFG", "LOCKBIT", ...
    uint32_t offset;   // the fuse offset; for the lock, the lock's offset from the fuse base
    uint8_t value;     // the byte written there
};

// The rules the write breaks, each once, in the order above: up to
// maxFindings of them into findings; returns how many it breaks (0: safe).
// A rule on a fuse is looked at only when the write writes that fuse (the
// section rules when it writes BOOTEND/BOOTSIZE or APPEND/CODESIZE).
int UpdiGuardCheck(const UpdiChip& chip, const UpdiConfigWrite& write, UpdiGuardFinding* findings,
                   int maxFindings);

// The reason, in a sentence for the user.
const char* UpdiGuardRuleText(UpdiGuardRule rule);

// The name of the fuse at offset from the chip's fuse base, as its data
// sheet's FUSE chapter gives it (WDTCFG ... BOOTEND; the Dx: CODESIZE,
// BOOTSIZE; TCD0CFG on the tinyAVR 1 alone); null for a reserved offset.
const char* UpdiFuseName(const UpdiChip& chip, uint32_t offset);
// The name of the chip's lock: LOCKBIT, or the Dx's LOCK.KEY.
const char* UpdiLockName(const UpdiChip& chip);
// Whether the lock bytes (chip.lockBytes of them) are the "no lock" value.
bool UpdiLockOpen(const UpdiChip& chip, const uint8_t* lock);
