// The guard for UPDI fuses and locks, over tables of values per family
// written here from the data sheets' fuse chapters (SYSCFG0, BOOTEND/APPEND,
// BOOTSIZE/CODESIZE, LOCKBIT, LOCK.KEY), not from the guard's constants.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "protocols/updi_guard.h"

namespace {

using R = UpdiGuardRule;

struct GuardCase {
    const char* chip;
    std::vector<std::pair<uint32_t, uint8_t>> fuses; // offset, value written
    std::vector<uint8_t> lock;                       // empty: no lock write
    uint32_t imageBytes;
    std::vector<R> expected;
};

std::vector<R> Check(const GuardCase& c, std::vector<UpdiGuardFinding>* details = nullptr) {
    const UpdiChip* chip = FindUpdiChip(c.chip);
    EXPECT_NE(chip, nullptr) << c.chip;
    if (chip == nullptr)
        return {};
    UpdiConfigWrite write;
    for (auto [offset, value] : c.fuses) {
        write.fuses[offset] = value;
        write.fusesWritten |= uint16_t(1u << offset);
    }
    for (size_t i = 0; i < c.lock.size(); i++)
        write.lock[i] = c.lock[i];
    write.lockCount = uint8_t(c.lock.size());
    write.imageBytes = c.imageBytes;
    UpdiGuardFinding findings[8];
    const int n = UpdiGuardCheck(*chip, write, findings, 8);
    std::vector<R> rules;
    for (int i = 0; i < n && i < 8; i++) {
        rules.push_back(findings[i].rule);
        if (details)
            details->push_back(findings[i]);
    }
    return rules;
}

// SYSCFG0 (offset 5). tinyAVR 0/1/2: CRCSRC bits 7:6 (3 = NOCRC),
// RSTPINCFG bits 3:2 (0 GPIO, 1 UPDI, 2 RESET, 3 reserved), EESAVE bit 0.
// megaAVR 0: RSTPINCFG bit 3 (GPIO or RESET on PF6; UPDI has its own pin).
// AVR DA/DB: CRCSEL bit 5, RSTPINCFG bits 3:2 (PF6 input or reset).
// AVR DD: UPDIPINCFG bit 4 (0 GPIO, 1 UPDI), RSTPINCFG bit 3.
TEST(UpdiGuard, Syscfg0PerFamily) {
    const GuardCase cases[] = {
        // tinyAVR: the UPDI pin is the reset pin.
        {"ATtiny202", {{5, 0xF6}}, {}, 0, {}},                      // UPDI, no CRC: the factory value
        {"ATtiny202", {{5, 0xF2}}, {}, 0, {R::UpdiPinGivenAway}},   // GPIO
        {"ATtiny1614", {{5, 0xF8}}, {}, 0, {R::UpdiPinGivenAway}},  // RESET
        {"ATtiny1614", {{5, 0xFE}}, {}, 0, {R::ReservedPinSetting}},
        {"ATtiny3217", {{5, 0xF7}}, {}, 0, {}},                     // EESAVE alone
        {"ATtiny424", {{5, 0xC4}}, {}, 0, {}},
        {"ATtiny3227", {{5, 0xC8}}, {}, 0, {R::UpdiPinGivenAway}},
        {"ATtiny824", {{5, 0x04}}, {}, 0, {R::CrcCheck}},           // CRC of the whole flash
        {"ATtiny816", {{5, 0x40}}, {}, 0, {R::UpdiPinGivenAway, R::CrcCheck}}, // BOOT CRC, GPIO
        // megaAVR 0: a UPDI pin of its own; RSTPINCFG is free.
        {"ATmega4809", {{5, 0xC0}}, {}, 0, {}},
        {"ATmega4809", {{5, 0xC8}}, {}, 0, {}},
        {"ATmega808", {{5, 0x89}}, {}, 0, {R::CrcCheck}},           // BOOTAPP CRC
        // AVR DA/DB: UPDI on its own pin too.
        {"AVR128DA48", {{5, 0xC0}}, {}, 0, {}},
        {"AVR32DA48", {{5, 0xC8}}, {}, 0, {}},
        {"AVR64DB48", {{5, 0xE0}}, {}, 0, {}},                      // CRC32 chosen, no CRC source
        {"AVR128DB48", {{5, 0x20}}, {}, 0, {R::CrcCheck}},
        // AVR DD: UPDI shares PF7 with a GPIO.
        {"AVR64DD32", {{5, 0xD0}}, {}, 0, {}},                      // the factory value
        {"AVR16DD32", {{5, 0xD8}}, {}, 0, {}},
        {"AVR32DD32", {{5, 0xC8}}, {}, 0, {R::UpdiPinGivenAway}},
        {"AVR32DD32", {{5, 0x00}}, {}, 0, {R::UpdiPinGivenAway, R::CrcCheck}},
        // A write that leaves SYSCFG0 alone is not judged by what it holds.
        {"ATtiny1614", {{0, 0x00}}, {}, 0, {}},
    };
    for (const GuardCase& c : cases)
        EXPECT_EQ(Check(c), c.expected) << c.chip << " SYSCFG0 " << int(c.fuses[0].second);
}

// LOCKBIT (tinyAVR, megaAVR 0): 0xC5 no lock, anything else locks.
// LOCK.KEY (Dx, 4 bytes, least significant first): 0x5CC5C55C no lock.
TEST(UpdiGuard, LockValues) {
    const GuardCase cases[] = {
        {"ATtiny1614", {}, {0xC5}, 0, {}},
        {"ATtiny1614", {}, {0x00}, 0, {R::Locks}},
        {"ATtiny202", {}, {0xC4}, 0, {R::Locks}},
        {"ATmega4809", {}, {0x3A}, 0, {R::Locks}},
        {"AVR128DA48", {}, {0x5C, 0xC5, 0xC5, 0x5C}, 0, {}},
        {"AVR128DA48", {}, {0x00, 0x00, 0x00, 0x00}, 0, {R::Locks}},
        {"AVR64DB48", {}, {0x5C, 0xC5, 0xC5, 0x5D}, 0, {R::Locks}},
        {"AVR16DD32", {}, {0xC5}, 0, {R::Locks}}, // one byte is no Dx key
    };
    for (const GuardCase& c : cases)
        EXPECT_EQ(Check(c), c.expected) << c.chip << " lock " << int(c.lock[0]);
}

// BOOTEND (offset 8), APPEND (offset 7) in 256-byte blocks on tinyAVR and
// megaAVR 0; BOOTSIZE (8), CODESIZE (7) in 512-byte blocks on Dx.
TEST(UpdiGuard, FlashSections) {
    const GuardCase cases[] = {
        // BOOTEND 0: the whole flash is boot, whatever APPEND says.
        {"ATtiny1614", {{8, 0x00}, {7, 0x00}}, {}, 16384, {}},
        {"ATtiny1614", {{8, 0x00}, {7, 0x10}}, {}, 16384, {}},
        // A bootloader's layout without an image: legal.
        {"ATtiny1614", {{8, 0x02}, {7, 0x00}}, {}, 0, {}},
        {"ATtiny1614", {{8, 0x02}, {7, 0x40}}, {}, 0, {}},   // APPEND at the flash's end (16 KiB)
        {"ATtiny1614", {{8, 0x41}}, {}, 0, {R::BootBeyondFlash}},
        {"ATtiny1614", {{8, 0x02}, {7, 0x41}}, {}, 0, {R::CodeBeyondFlash}},
        {"ATtiny1614", {{8, 0x04}, {7, 0x04}}, {}, 0, {R::NoApplicationCode}},
        {"ATtiny1614", {{8, 0x04}, {7, 0x02}}, {}, 0, {R::NoApplicationCode}},
        // With an image from address 0.
        {"ATtiny1614", {{8, 0x02}}, {}, 2000, {R::BootUnderImage}},
        {"ATtiny1614", {{8, 0x02}, {7, 0x08}}, {}, 2049, {R::BootUnderImage, R::ImageBeyondCode}},
        {"ATtiny1614", {{8, 0x02}, {7, 0x08}}, {}, 2048, {R::BootUnderImage}},
        {"ATmega4809", {{8, 0xC1}}, {}, 0, {R::BootBeyondFlash}},      // 48 KiB = 0xC0 blocks
        {"ATmega4809", {{8, 0xC0}}, {}, 0, {}},
        // Dx: 512-byte blocks.
        {"AVR128DA48", {{8, 0xFF}}, {}, 0, {}},                        // 127.5 KiB of 128
        {"AVR32DA48", {{8, 0x41}}, {}, 0, {R::BootBeyondFlash}},       // 32 KiB = 0x40 blocks
        {"AVR32DA48", {{8, 0x40}}, {}, 0, {}},
        {"AVR16DD32", {{8, 0x02}, {7, 0x21}}, {}, 0, {R::CodeBeyondFlash}}, // 16 KiB = 0x20
        {"AVR64DB48", {{8, 0x04}, {7, 0x08}}, {}, 4097, {R::BootUnderImage, R::ImageBeyondCode}},
        {"AVR64DB48", {{8, 0x04}, {7, 0x03}}, {}, 0, {R::NoApplicationCode}},
        {"AVR64DB48", {{7, 0x03}}, {}, 4097, {}},                      // BOOTSIZE 0: all boot
    };
    for (const GuardCase& c : cases)
        EXPECT_EQ(Check(c), c.expected) << c.chip << " BOOTEND " << int(c.fuses[0].second);
}

TEST(UpdiGuard, EveryFindingNamesItsFieldAndReason) {
    std::vector<UpdiGuardFinding> details;
    const GuardCase all = {"ATtiny1614",
                           {{5, 0x00}, {8, 0x04}, {7, 0x02}}, {0x00}, 1024, {}};
    const std::vector<R> rules = Check(all, &details);
    EXPECT_EQ(rules, (std::vector<R>{R::UpdiPinGivenAway, R::Locks, R::CrcCheck, R::BootUnderImage,
                                     R::NoApplicationCode}));
    const char* const fields[] = {"SYSCFG0.RSTPINCFG", "LOCKBIT", "SYSCFG0.CRCSRC", "BOOTEND", "APPEND"};
    ASSERT_EQ(details.size(), 5u);
    for (size_t i = 0; i < details.size(); i++) {
        EXPECT_STREQ(details[i].field, fields[i]);
        EXPECT_STRNE(UpdiGuardRuleText(details[i].rule), "?");
    }
    EXPECT_EQ(details[1].offset, 0x0Au); // LOCKBIT at 0x128A, 10 past the fuses
    // The count is the whole count even when fewer findings fit.
    UpdiConfigWrite write;
    write.fuses[5] = 0x00;
    write.fusesWritten = 1u << 5;
    UpdiGuardFinding one[1];
    EXPECT_EQ(UpdiGuardCheck(*FindUpdiChip("ATtiny1614"), write, one, 1), 2);
    EXPECT_EQ(one[0].rule, R::UpdiPinGivenAway);
}

} // namespace
