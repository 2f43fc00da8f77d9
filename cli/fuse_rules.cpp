#include "fuse_rules.h"

#include <cstring>

const char* const kMegaByteWords[kMegaByteCount] = {"lock", "ext", "high", "low"};

const char* RiskyFuseSetting(const McuInfo& model, MegaByte byte, uint8_t value) {
    // The byte alone against erased others, so that only what this value
    // programs counts (an erased low fuse selects no external clock).
    MegaConfig probe = {{0xFF, 0xFF, 0xFF, 0xFF}, {}};
    probe.value[byte] = value;
    const uint8_t hazards = MegaConfigHazards(model, probe);
    if (hazards & kHazardResetDisabled) return "RSTDISBL";
    if (hazards & kHazardDebugWire) return "DWEN";
    if (hazards & kHazardExternalClock) {
        // The ATtiny13A has two clock select bits.
        const char* bit3 = ConfigBitName(model, kMegaLowFuse, 3);
        return bit3 != nullptr && std::strcmp(bit3, "CKSEL3") == 0 ? "CKSEL=0000" : "CKSEL=00";
    }
    return nullptr;
}

const char* RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value) {
    if (mcuIndex < 0 || mcuIndex >= kMcuCount) return nullptr;
    return RiskyFuseSetting(kMcuList[mcuIndex], byte, value);
}
