#include "fuse_rules.h"

#include <cstring>

namespace {

constexpr uint8_t kClockSelectBits = 0x0F;

} // namespace

const char* const kMegaByteWords[kMegaByteCount] = {"lock", "ext", "high", "low"};

const char* RiskyFuseSetting(int32_t mcuIndex, MegaByte byte, uint8_t value) {
    for (const ConfigBox& box : kConfigBoxes) {
        if (box.byte != byte || ((value >> box.bit) & 1) != 0) continue;
        const char* name = ConfigBoxCaption(box, mcuIndex);
        if (std::strcmp(name, "RSTDISBL") == 0 || std::strcmp(name, "DWEN") == 0) return name;
    }
    if (byte == kMegaLowFuse && (value & kClockSelectBits) == 0) return "CKSEL=0000";
    return nullptr;
}

uint8_t WrittenBitsMask(int32_t mcuIndex, MegaByte byte) {
    uint8_t mask = 0;
    for (const ConfigBox& box : kConfigBoxes)
        if (box.byte == byte && box.writes && ConfigBoxEnabled(box, mcuIndex))
            mask = static_cast<uint8_t>(mask | (1u << box.bit));
    return mask;
}
