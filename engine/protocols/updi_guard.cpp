#include "protocols/updi_guard.h"

namespace {

constexpr uint8_t kCrcSrcMask = 0xC0, kCrcSrcNone = 0xC0;
// tinyAVR: RSTPINCFG in bits 3:2; 0x1 is UPDI.
constexpr uint8_t kTinyRstPinMask = 0x0C, kTinyRstPinUpdi = 0x04, kTinyRstPinReserved = 0x0C;
// AVR DD: UPDIPINCFG in bit 4; 1 is UPDI.
constexpr uint8_t kDdUpdiPinUpdi = 0x10;
constexpr uint8_t kLockOpenV0 = 0xC5;
constexpr uint8_t kLockOpenV2[4] = {0x5C, 0xC5, 0xC5, 0x5C};

bool Tiny(const UpdiChip& chip) {
    return chip.family == UpdiFamily::Tiny0 || chip.family == UpdiFamily::Tiny1 ||
           chip.family == UpdiFamily::Tiny2;
}
bool Dx(const UpdiChip& chip) {
    return chip.family == UpdiFamily::Da || chip.family == UpdiFamily::Db ||
           chip.family == UpdiFamily::Dd;
}

struct Findings {
    UpdiGuardFinding* out;
    int max, count;
    void add(UpdiGuardRule rule, const char* field, uint32_t offset, uint8_t value) {
        if (count < max)
            out[count] = {rule, field, offset, value};
        count++;
    }
};

} // namespace

int UpdiGuardCheck(const UpdiChip& chip, const UpdiConfigWrite& write, UpdiGuardFinding* findings,
                   int maxFindings) {
    Findings found{findings, maxFindings, 0};
    auto written = [&](uint32_t offset) {
        return offset < chip.fuseCount && (write.fusesWritten & (1u << offset)) != 0;
    };
    const uint8_t syscfg0 = write.fuses[kUpdiFuseSyscfg0];
    if (written(kUpdiFuseSyscfg0)) {
        if (Tiny(chip) && (syscfg0 & kTinyRstPinMask) == kTinyRstPinReserved)
            found.add(UpdiGuardRule::ReservedPinSetting, "SYSCFG0.RSTPINCFG", kUpdiFuseSyscfg0, syscfg0);
        else if (Tiny(chip) && (syscfg0 & kTinyRstPinMask) != kTinyRstPinUpdi)
            found.add(UpdiGuardRule::UpdiPinGivenAway, "SYSCFG0.RSTPINCFG", kUpdiFuseSyscfg0, syscfg0);
        if (chip.family == UpdiFamily::Dd && !(syscfg0 & kDdUpdiPinUpdi))
            found.add(UpdiGuardRule::UpdiPinGivenAway, "SYSCFG0.UPDIPINCFG", kUpdiFuseSyscfg0, syscfg0);
    }
    if (write.lockCount > 0) {
        const uint32_t at = chip.lockAddress - chip.fuseBase;
        if (write.lockCount != chip.lockBytes || !UpdiLockOpen(chip, write.lock))
            found.add(UpdiGuardRule::Locks, UpdiLockName(chip), at, write.lock[0]);
    }
    if (written(kUpdiFuseSyscfg0) && (syscfg0 & kCrcSrcMask) != kCrcSrcNone)
        found.add(UpdiGuardRule::CrcCheck, "SYSCFG0.CRCSRC", kUpdiFuseSyscfg0, syscfg0);

    if (written(kUpdiFuseBootend) || written(kUpdiFuseAppend)) {
        const uint32_t block = Dx(chip) ? 512 : 256;
        const char* bootName = Dx(chip) ? "BOOTSIZE" : "BOOTEND";
        const char* codeName = Dx(chip) ? "CODESIZE" : "APPEND";
        const uint8_t bootend = write.fuses[kUpdiFuseBootend], append = write.fuses[kUpdiFuseAppend];
        const uint32_t boot = bootend * block, code = append * block;
        if (bootend != 0) {
            // BOOTEND = 0: the whole flash is the boot section, APPEND unused.
            if (boot > chip.flashBytes)
                found.add(UpdiGuardRule::BootBeyondFlash, bootName, kUpdiFuseBootend, bootend);
            if (code > chip.flashBytes)
                found.add(UpdiGuardRule::CodeBeyondFlash, codeName, kUpdiFuseAppend, append);
            if (write.imageBytes > 0)
                found.add(UpdiGuardRule::BootUnderImage, bootName, kUpdiFuseBootend, bootend);
            if (append != 0 && append <= bootend)
                found.add(UpdiGuardRule::NoApplicationCode, codeName, kUpdiFuseAppend, append);
            else if (append != 0 && write.imageBytes > code)
                found.add(UpdiGuardRule::ImageBeyondCode, codeName, kUpdiFuseAppend, append);
        }
    }
    return found.count;
}

const char* UpdiGuardRuleText(UpdiGuardRule rule) {
    switch (rule) {
    case UpdiGuardRule::UpdiPinGivenAway:
        return "the UPDI pin becomes a GPIO or the reset pin at the next reset: only a high-voltage "
               "pulse brings UPDI back";
    case UpdiGuardRule::ReservedPinSetting:
        return "a reserved reset pin setting";
    case UpdiGuardRule::Locks:
        return "the chip is locked: only a chip erase, which erases the flash, opens it again";
    case UpdiGuardRule::CrcCheck:
        return "the chip checks a CRC over the flash at every reset and does not start when the "
               "image lacks it";
    case UpdiGuardRule::BootBeyondFlash:
        return "the boot section ends past the end of the flash";
    case UpdiGuardRule::CodeBeyondFlash:
        return "the code sections end past the end of the flash";
    case UpdiGuardRule::BootUnderImage:
        return "a boot section under an image written from address 0: the interrupt vectors move to "
               "the boot section's end, away from the image's table";
    case UpdiGuardRule::NoApplicationCode:
        return "no application code section: the flash after the boot section is application data, "
               "where code cannot write flash or EEPROM";
    case UpdiGuardRule::ImageBeyondCode:
        return "the image runs on past the code sections' end into the application data section, "
               "where code cannot write flash or EEPROM";
    }
    return "?";
}

const char* UpdiFuseName(const UpdiChip& chip, uint32_t offset) {
    switch (offset) {
    case 0: return "WDTCFG";
    case 1: return "BODCFG";
    case 2: return "OSCCFG";
    case 4: return chip.family == UpdiFamily::Tiny1 ? "TCD0CFG" : nullptr;
    case kUpdiFuseSyscfg0: return "SYSCFG0";
    case 6: return "SYSCFG1";
    case kUpdiFuseAppend: return Dx(chip) ? "CODESIZE" : "APPEND";
    case kUpdiFuseBootend: return Dx(chip) ? "BOOTSIZE" : "BOOTEND";
    }
    return nullptr;
}

const char* UpdiLockName(const UpdiChip& chip) {
    return chip.lockBytes == 1 ? "LOCKBIT" : "LOCK.KEY";
}

bool UpdiLockOpen(const UpdiChip& chip, const uint8_t* lock) {
    for (uint32_t i = 0; i < chip.lockBytes; i++)
        if (lock[i] != (chip.lockBytes == 1 ? kLockOpenV0 : kLockOpenV2[i])) return false;
    return true;
}
