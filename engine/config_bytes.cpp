#include "config_bytes.h"

#include <cstring>

#include "clock_table.h"
#include "fuse_layout.h"
#include "isp_protocol.h"
#include "host_wait.h"
#include "model_steps.h"

namespace {

// A resolved row whose protocol has lock and fuse bytes (the ATmega's).
bool HasConfigBytes(const McuInfo& model) {
    return model.flashBytes != 0 && ProtocolOfRow(&model).readConfigByte != nullptr;
}

EngineJob DeviceJob(uint32_t deviceIndex, const McuInfo& model) {
    return EngineJob{deviceIndex, &model, nullptr, nullptr, nullptr};
}

// A resolved ATmega or ATtiny record with its bits by name.
bool Named(const McuInfo& model) {
    return HasConfigBytes(model) && model.fuses != nullptr;
}

bool ModelHas(const McuInfo& model, int byte) {
    return Named(model) && (byte == kMegaLock || FuseLayoutHasByte(*model.fuses, byte));
}

// The list's row at a position; the automatic detection's row (no model) for one outside it.
const McuInfo& ListRow(int32_t mcuIndex) {
    return kMcuList[mcuIndex >= 0 && mcuIndex < kMcuCount ? mcuIndex : kMcuAuto];
}

} // namespace

bool HasExtendedFuse(const McuInfo& model) {
    return ModelHas(model, kMegaExtFuse);
}

EngineResult ReadMegaConfig(uint32_t deviceIndex, const McuInfo& model, MegaConfig* config) {
    std::memset(config, 0, sizeof(*config));
    if (!HasConfigBytes(model)) return kResultUnsupported;
    const EngineJob job = DeviceJob(deviceIndex, model);
    const IspProtocol& protocol = JobProtocol(job);
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!ModelHas(model, byte)) continue;
        if (protocol.readConfigByte(job, byte, &config->value[byte]) != kResultOk)
            return kResultTransferFailed;
        config->read[byte] = true;
    }
    return kResultOk;
}

EngineResult WriteMegaConfig(uint32_t deviceIndex, const McuInfo& model, const MegaConfig& config,
                             MegaByte* failed) {
    if (!HasConfigBytes(model)) return kResultUnsupported;
    // The lock byte goes last: once Lock1 is programmed the chip takes no
    // further fuse writes, and those would be lost without a word.
    static const int kWriteOrder[kMegaByteCount] = {kMegaExtFuse, kMegaHighFuse, kMegaLowFuse,
                                                    kMegaLock};
    const EngineJob job = DeviceJob(deviceIndex, model);
    const IspProtocol& protocol = JobProtocol(job);
    for (int byte : kWriteOrder) {
        if (!ModelHas(model, byte)) continue;
        if (protocol.writeConfigByte(job, byte, config.value[byte]) != kResultOk) {
            if (failed) *failed = static_cast<MegaByte>(byte);
            return kResultTransferFailed;
        }
        const EngineResult waited = WaitFor(deviceIndex, model.configWait, 0);
        if (waited != kResultOk) {
            if (failed) *failed = static_cast<MegaByte>(byte);
            return waited;
        }
    }
    return kResultOk;
}

EngineResult ReadAt89Lock(uint32_t deviceIndex, int32_t* lockMode) {
    uint8_t bits = 0;
    const EngineResult read = ReadAt89LockBits(deviceIndex, &bits);
    if (read == kResultOk) *lockMode = At89LockModeOf(bits);
    return read;
}

EngineResult ReadMemoryLock(const EngineJob& job, MemoryLock* lock) {
    *lock = MemoryLock{false, false, 0xFF, 0};
    if (job.model == nullptr) return kResultUnsupported;
    return JobProtocol(job).readLock(job, *job.model, lock);
}

EngineResult ReadMemoryLock(uint32_t deviceIndex, const McuInfo& model, MemoryLock* lock) {
    return ReadMemoryLock(DeviceJob(deviceIndex, model), lock);
}

// clang-format off
const ConfigBox kConfigBoxes[kConfigBoxCount] = {
    // byte          bit writes  template caption
    {kMegaLock,     5, true,  "BootLock12"},
    {kMegaLock,     4, true,  "BootLock11"},
    {kMegaLock,     3, true,  "BootLock02"},
    {kMegaLock,     2, true,  "BootLock01"},
    {kMegaLock,     1, true,  "Lock2"},
    {kMegaLock,     0, true,  "Lock1"},

    {kMegaHighFuse, 7, true,  "RSTDISBL"},
    {kMegaHighFuse, 6, true,  "WDTON"},
    {kMegaHighFuse, 5, false, "SPIEN"},
    {kMegaHighFuse, 4, true,  "CKOPT"},
    {kMegaHighFuse, 3, true,  "EESAVE"},
    {kMegaHighFuse, 2, true,  "BOOTSZ1"},
    {kMegaHighFuse, 1, true,  "BOOTSZ0"},
    {kMegaHighFuse, 0, true,  "BOOTRST"},

    {kMegaLowFuse,  7, true,  "BODLEVEL"},
    {kMegaLowFuse,  6, true,  "BODEN"},
    {kMegaLowFuse,  5, true,  "SUT1"},
    {kMegaLowFuse,  4, true,  "SUT0"},
    {kMegaLowFuse,  3, true,  "CKSEL3"},
    {kMegaLowFuse,  2, true,  "CKSEL2"},
    {kMegaLowFuse,  1, true,  "CKSEL1"},
    {kMegaLowFuse,  0, true,  "CKSEL0"},

    {kMegaExtFuse,  2, true,  "2"},
    {kMegaExtFuse,  1, true,  "1"},
    {kMegaExtFuse,  0, true,  "0"},
};
// clang-format on

const char* ConfigBoxCaption(const ConfigBox& box, const McuInfo& model) {
    if (Named(model))
        if (const char* name = FuseBitName(*model.fuses, box.byte, box.bit)) return name;
    return box.templateCaption;
}

bool ConfigBoxRelabelled(const ConfigBox& box, const McuInfo& model) {
    return box.byte == kMegaExtFuse ||
           std::strcmp(ConfigBoxCaption(box, model), box.templateCaption) != 0;
}

bool ConfigBoxEnabled(const ConfigBox& box, const McuInfo& model) {
    const char* caption = ConfigBoxCaption(box, model);
    return !(caption[0] >= '0' && caption[0] <= '9');
}

bool ConfigBoxChecked(const ConfigBox& box, const MegaConfig& config) {
    return ((config.value[box.byte] >> box.bit) & 1) == 0;
}

MegaConfig ComposeMegaConfig(const bool checked[kConfigBoxCount]) {
    MegaConfig config{};
    std::memset(config.value, 0xFF, sizeof(config.value));
    for (int i = 0; i < kConfigBoxCount; ++i) {
        const ConfigBox& box = kConfigBoxes[i];
        if (checked[i] && box.writes)
            config.value[box.byte] =
                static_cast<uint8_t>(config.value[box.byte] & ~(1u << box.bit));
    }
    return config;
}

uint8_t MegaVerifiedBits(const McuInfo& model, MegaByte byte) {
    if (!ModelHas(model, byte)) return 0;
    uint8_t bits = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const char* name = FuseBitName(*model.fuses, byte, bit);
        if (name != nullptr && std::strcmp(name, "SPIEN") != 0)
            bits = static_cast<uint8_t>(bits | (1u << bit));
    }
    return bits;
}

bool CompareMegaConfig(const McuInfo& model, const MegaConfig& written, const MegaConfig& readBack,
                       uint8_t differing[kMegaByteCount]) {
    bool same = true;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        const uint8_t bits = MegaVerifiedBits(model, static_cast<MegaByte>(byte));
        differing[byte] =
            readBack.read[byte]
                ? static_cast<uint8_t>((written.value[byte] ^ readBack.value[byte]) & bits)
                : 0;
        same = same && differing[byte] == 0;
    }
    return same;
}

EngineResult VerifyMegaConfig(uint32_t deviceIndex, const McuInfo& model, const MegaConfig& written,
                              MegaConfig* readBack, uint8_t differing[kMegaByteCount]) {
    std::memset(differing, 0, kMegaByteCount);
    EngineResult result = ReadMegaConfig(deviceIndex, model, readBack);
    if (result != kResultOk) return result;
    return CompareMegaConfig(model, written, *readBack, differing) ? kResultOk
                                                                   : kResultVerifyFailed;
}

namespace {

// RSTDISBL and DWEN programmed, by the names of the record's bits.
uint8_t PinHazards(const McuInfo& model, const MegaConfig& config) {
    uint8_t hazards = 0;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (((config.value[byte] >> bit) & 1) != 0) continue;
            const char* name =
                ModelHas(model, byte) ? FuseBitName(*model.fuses, byte, bit) : nullptr;
            if (name == nullptr) continue;
            if (std::strcmp(name, "RSTDISBL") == 0) hazards |= kHazardResetDisabled;
            if (std::strcmp(name, "DWEN") == 0) hazards |= kHazardDebugWire;
        }
    }
    return hazards;
}

} // namespace

uint8_t ClockHazards(const McuInfo& model, uint8_t low) {
    if (!HasConfigBytes(model) || model.clocks == nullptr) return 0;
    const ClockSelection clock = SelectedClock(*model.clocks, low);
    const bool slow = clock.hz <= kMinProgrammableClockHz;
    switch (clock.choice.source) {
    case kClockExternal:
        return kHazardExternalClock;
    case kClockExternalRc:
    case kClockReserved:
        return kHazardClockPart;
    case kClockLowFrequencyCrystal:
        return kHazardClockPart | kHazardSlowClock;
    case kClockCrystal:
        return slow ? kHazardSlowCrystal : 0;
    case kClockInternalRc:
    case kClockInternal128k:
    case kClockPll:
        break;
    }
    return slow ? kHazardSlowClock : 0;
}

uint8_t MegaConfigHazards(const McuInfo& model, const MegaConfig& config) {
    if (!HasConfigBytes(model)) return 0;
    return PinHazards(model, config) | ClockHazards(model, config.value[kMegaLowFuse]);
}

const char* ConfigBitName(const McuInfo& model, MegaByte byte, int bit) {
    return ModelHas(model, byte) ? FuseBitName(*model.fuses, byte, bit) : nullptr;
}

EngineResult VerifyAt89Lock(uint32_t deviceIndex, int32_t written, int32_t* readBack) {
    EngineResult result = ReadAt89Lock(deviceIndex, readBack);
    if (result != kResultOk) return result;
    return *readBack == written ? kResultOk : kResultVerifyFailed;
}

const At89LockButton kAt89LockButtons[kAt89LockModeCount] = {
    {"No Lock Bit"},
    {"Lock LB1"},
    {"Lock LB1,LB2 "},
    {"Lock LB1,LB2,LB3"},
};

// ---- by the MCU list's position ----

bool HasExtendedFuse(int32_t mcuIndex) {
    return HasExtendedFuse(ListRow(mcuIndex));
}
EngineResult ReadMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, MegaConfig* config) {
    return ReadMegaConfig(deviceIndex, ListRow(mcuIndex), config);
}
EngineResult WriteMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, const MegaConfig& config,
                             MegaByte* failed) {
    return WriteMegaConfig(deviceIndex, ListRow(mcuIndex), config, failed);
}
uint8_t MegaVerifiedBits(int32_t mcuIndex, MegaByte byte) {
    return MegaVerifiedBits(ListRow(mcuIndex), byte);
}
bool CompareMegaConfig(int32_t mcuIndex, const MegaConfig& written, const MegaConfig& readBack,
                       uint8_t differing[kMegaByteCount]) {
    return CompareMegaConfig(ListRow(mcuIndex), written, readBack, differing);
}
EngineResult VerifyMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, const MegaConfig& written,
                              MegaConfig* readBack, uint8_t differing[kMegaByteCount]) {
    return VerifyMegaConfig(deviceIndex, ListRow(mcuIndex), written, readBack, differing);
}
uint8_t MegaConfigHazards(int32_t mcuIndex, const MegaConfig& config) {
    return MegaConfigHazards(ListRow(mcuIndex), config);
}
const char* ConfigBoxCaption(const ConfigBox& box, int32_t mcuIndex) {
    return ConfigBoxCaption(box, ListRow(mcuIndex));
}
bool ConfigBoxRelabelled(const ConfigBox& box, int32_t mcuIndex) {
    return ConfigBoxRelabelled(box, ListRow(mcuIndex));
}
bool ConfigBoxEnabled(const ConfigBox& box, int32_t mcuIndex) {
    return ConfigBoxEnabled(box, ListRow(mcuIndex));
}
