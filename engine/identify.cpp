#include "identify.h"

#include "bridge_streams.h"
#include "engine_state.h"
#include "host_wait.h"

namespace {

EngineResult IdentifyAvr(uint32_t device, int32_t mcu) {
    if (!AvrHoldReset(device) || !AvrResetPulse(device)) return kResultTransferFailed;
    SleepMs(200);

    uint8_t enable[4] = {0xAC, 0x53, 0xFF, kNoValue};
    if (!AvrTransfer(device, 4, enable, 0)) return kResultTransferFailed;
    if (enable[2] != 0x53) return kResultNoAnswer;

    uint8_t signature[3];
    for (uint8_t i = 0; i < 3; ++i) {
        uint8_t read[4] = {0x30, 0x00, i, kNoValue};
        if (!AvrTransfer(device, 4, read, 0)) return kResultTransferFailed;
        signature[i] = read[3];
        if (i == 0 && signature[0] != 0x1E) return kResultWrongModel;
        if (i == 1 && mcu != kMcuAuto && signature[1] != kMcuList[mcu].signature[1])
            return kResultWrongModel;
    }
    if (mcu != kMcuAuto)
        return signature[2] == kMcuList[mcu].signature[2] ? kResultOk : kResultWrongModel;

    for (int32_t row = 1; row < kMcuCount; ++row) {
        if (IsAvrModel(row) && kMcuList[row].signature[1] == signature[1] &&
            kMcuList[row].signature[2] == signature[2]) {
            g_mcuIndex.store(row);
            return kResultOk;
        }
    }
    return kResultUnsupported;
}

EngineResult IdentifyAt89(uint32_t device, int32_t mcu) {
    if (!At89LinesLow(device)) return kResultTransferFailed;
    SleepMs(1);
    if (!At89HoldReset(device)) return kResultTransferFailed;
    SleepMs(100);

    const uint8_t enable[3] = {0xAC, 0x53, 0x00};
    uint8_t answer = 0;
    if (!At89Exchange(device, 3, enable, 1, &answer)) return kResultTransferFailed;
    if (answer != 0x69) return kResultNoAnswer;
    SleepMs(20);

    // An index outside the list is taken as the last AT89S5x entry.
    const uint8_t* expected = kMcuList[mcu >= 0 && mcu < kMcuCount ? mcu : kMcuAt89S52].signature;
    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t read[3] = {0x28, i, 0x00};
        uint8_t value = 0;
        if (!At89Exchange(device, 3, read, 1, &value)) return kResultTransferFailed;
        if (value != expected[i]) return i == 0 ? kResultNoAnswer : kResultWrongModel;
    }
    return kResultOk;
}

} // namespace

EngineResult IdentifyMcu() {
    const uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
    const int32_t mcu = g_mcuIndex.load();
    return IsAvrIndex(mcu) ? IdentifyAvr(device, mcu) : IdentifyAt89(device, mcu);
}
