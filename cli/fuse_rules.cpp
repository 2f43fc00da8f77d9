#include "fuse_rules.h"

#include <cstdio>
#include <cstring>

#include "clock_table.h"

const char* const kMegaByteWords[kMegaByteCount] = {"lock", "ext", "high", "low"};

namespace {

constexpr const char* kCutOff = "serial programming could no longer reach the chip";

// The clock select bits of a low fuse byte as the refusal names them:
// "CKSEL=0011", "CKSEL=11" on the ATtiny13A, "CKDIV8+" before them where
// CKDIV8 is programmed and the source's frequency counts.
std::string ClockSetting(const ClockTable& table, uint8_t low) {
    const ClockSelection clock = SelectedClock(table, low);
    const bool counts = clock.divided && clock.choice.source != kClockExternal &&
                        clock.choice.source != kClockExternalRc &&
                        clock.choice.source != kClockReserved;
    std::string bits = counts ? "CKDIV8+CKSEL=" : "CKSEL=";
    for (int bit = 3; bit >= 0; --bit)
        if ((table.selectMask >> bit) & 1) bits += ((low >> bit) & 1) ? '1' : '0';
    return bits;
}

std::string Frequency(uint32_t hz) {
    char text[32];
    if (hz >= 1000000)
        std::snprintf(text, sizeof(text), "%g MHz", hz / 1e6);
    else
        std::snprintf(text, sizeof(text), "%g kHz", hz / 1e3);
    return text;
}

// What the selected clock is, and why the bridge cannot reach it, with the
// datasheet the clock table comes from.
std::string ClockEffect(const ClockTable& table, uint8_t low) {
    const ClockSelection clock = SelectedClock(table, low);
    const std::string divided = clock.divided ? " (" + Frequency(clock.hz) + " with CKDIV8)" : "";
    const std::string slow = ", " + Frequency(kMinProgrammableClockHz) +
                             " or less: the bridge's slowest serial clock (" +
                             Frequency(kSlowestSckHz) +
                             ") must stay below a quarter of the chip's clock, so " + kCutOff;
    std::string effect;
    switch (clock.choice.source) {
    case kClockExternal:
        effect = "an external clock into XTAL1: without one " + std::string(kCutOff);
        break;
    case kClockReserved:
        effect = "a reserved value: " + std::string(kCutOff);
        break;
    case kClockExternalRc:
        effect = "an external RC oscillator, a part a board may lack: without it " +
                 std::string(kCutOff);
        break;
    case kClockLowFrequencyCrystal:
        effect = "a 32.768 kHz crystal" + divided + slow;
        break;
    case kClockCrystal:
        effect = "a crystal or resonator range from " + Frequency(clock.choice.hz) + divided +
                 slow + " at the range's lower end";
        break;
    default:
        effect = "the internal " + Frequency(clock.choice.hz) + " oscillator" + divided + slow;
        break;
    }
    return effect + " (" + table.document + ")";
}

} // namespace

FuseRisk RiskyFuseSetting(const McuInfo& model, MegaByte byte, uint8_t value) {
    // The byte alone against erased others, so that only what this value
    // programs counts (an erased low fuse selects no external clock).
    MegaConfig probe = {{0xFF, 0xFF, 0xFF, 0xFF}, {}};
    probe.value[byte] = value;
    const uint8_t hazards = MegaConfigHazards(model, probe);
    if (hazards & kHazardResetDisabled) return {"RSTDISBL", kCutOff};
    if (hazards & kHazardDebugWire) return {"DWEN", kCutOff};
    // The clock is the low fuse byte's alone (an erased one may select a slow
    // clock: the ATtiny13A's 128 kHz).
    if (byte != kMegaLowFuse || hazards == 0 || model.clocks == nullptr) return {"", ""};
    return {ClockSetting(*model.clocks, value), ClockEffect(*model.clocks, value)};
}

FuseRisk RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value) {
    if (mcuIndex < 0 || mcuIndex >= kMcuCount) return {"", nullptr};
    return RiskyFuseSetting(kMcuList[mcuIndex], byte, value);
}

bool ChipEraseClearsEeprom(const McuInfo& model, const MegaConfig& config) {
    for (int byte = 0; byte < kMegaByteCount; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const char* name = ConfigBitName(model, static_cast<MegaByte>(byte), bit);
            if (name == nullptr || std::strcmp(name, "EESAVE") != 0) continue;
            if (!config.read[byte]) return true;
            return (config.value[byte] >> bit & 1) != 0;
        }
    return true;
}
