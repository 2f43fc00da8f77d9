#include "fuse_rules.h"

#include <cstring>

const char* const kMegaByteWords[kMegaByteCount] = {"lock", "ext", "high", "low"};

namespace {

constexpr const char* kCutOff = "serial programming could no longer reach the chip";

std::string Cksel(uint8_t low) {
    std::string bits = "CKSEL=";
    for (int bit = 3; bit >= 0; --bit)
        bits += ((low >> bit) & 1) ? '1' : '0';
    return bits;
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
    if (hazards & kHazardExternalClock) {
        // The ATtiny13A has two clock select bits.
        const char* bit3 = ConfigBitName(model, kMegaLowFuse, 3);
        return {bit3 != nullptr && std::strcmp(bit3, "CKSEL3") == 0 ? "CKSEL=0000" : "CKSEL=00",
                kCutOff};
    }
    if (hazards & kHazardSlowClock) {
        // CKDIV8, where the model has it, is bit 7 of the low fuse byte.
        const char* bit7 = ConfigBitName(model, kMegaLowFuse, 7);
        const bool divided =
            bit7 != nullptr && std::strcmp(bit7, "CKDIV8") == 0 && (value & 0x80) == 0;
        return {(divided ? "CKDIV8+" : "") + Cksel(value),
                "a clock of 500 kHz or less, too slow for the bridge's serial clock: serial "
                "programming could no longer reach the chip"};
    }
    if (hazards & kHazardClockPart)
        return {Cksel(value), "a clock source that runs only with a part a board may lack (an "
                              "external RC network, a 32.768 kHz crystal) or a reserved value: "
                              "serial programming may no longer reach the chip"};
    return {"", nullptr};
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
