#include "identify.h"

#include "bridge_streams.h"
#include "engine_state.h"
#include "host_wait.h"

namespace {

// rowAt(k): the k-th candidate row of count.
template <typename RowAt>
EngineResult IdentifyAvr(uint32_t device, const McuInfo* model, RowAt rowAt, int32_t count,
                         const McuInfo** found) {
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
        if (i == 1 && model != nullptr && signature[1] != model->signature[1])
            return kResultWrongModel;
    }
    if (model != nullptr) {
        if (signature[2] != model->signature[2]) return kResultWrongModel;
        *found = model;
        return kResultOk;
    }

    for (int32_t k = 0; k < count; ++k) {
        const McuInfo& row = rowAt(k);
        if (IsAvrRow(row) && row.signature[1] == signature[1] && row.signature[2] == signature[2]) {
            *found = &row;
            return kResultOk;
        }
    }
    return kResultUnsupported;
}

EngineResult IdentifyAt89(uint32_t device, const McuInfo& model, const McuInfo** found) {
    if (!At89LinesLow(device)) return kResultTransferFailed;
    SleepMs(1);
    if (!At89HoldReset(device)) return kResultTransferFailed;
    SleepMs(100);

    const uint8_t enable[3] = {0xAC, 0x53, 0x00};
    uint8_t answer = 0;
    if (!At89Exchange(device, 3, enable, 1, &answer)) return kResultTransferFailed;
    if (answer != 0x69) return kResultNoAnswer;
    SleepMs(20);

    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t read[3] = {0x28, i, 0x00};
        uint8_t value = 0;
        if (!At89Exchange(device, 3, read, 1, &value)) return kResultTransferFailed;
        if (value != model.signature[i]) return i == 0 ? kResultNoAnswer : kResultWrongModel;
    }
    *found = &model;
    return kResultOk;
}

} // namespace

EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]) {
    const bool at89 = job.model != nullptr && job.model->family == kFamilyAt89;
    for (uint8_t i = 0; i < 3; ++i) {
        if (at89) {
            const uint8_t read[3] = {0x28, i, 0x00};
            if (!At89Exchange(job.device, 3, read, 1, &signature[i])) return kResultTransferFailed;
        } else {
            uint8_t read[4] = {0x30, 0x00, i, kNoValue};
            if (!AvrTransfer(job.device, 4, read, 0)) return kResultTransferFailed;
            signature[i] = read[3];
        }
    }
    return kResultOk;
}

namespace {

template <typename RowAt>
EngineResult Identify(const EngineJob& job, RowAt rowAt, int32_t count, const McuInfo** found) {
    const McuInfo* model = job.model;
    const McuInfo* unused = nullptr;
    if (found == nullptr) found = &unused;
    return model == nullptr || model->family == kFamilyAvr
               ? IdentifyAvr(job.device, model, rowAt, count, found)
               : IdentifyAt89(job.device, *model, found);
}

} // namespace

EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                         const McuInfo** found) {
    return Identify(
        job, [rows](int32_t k) -> const McuInfo& { return rows[k]; }, count, found);
}

EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                         const McuInfo** found) {
    return Identify(
        job, [rows](int32_t k) -> const McuInfo& { return *rows[k]; }, count, found);
}

EngineResult IdentifyMcu() {
    const int32_t mcu = g_mcuIndex.load();
    EngineJob job = MorvaneJob();
    // An index outside the list is taken as the last AT89S5x row.
    job.model = IsAvrIndex(mcu) ? McuRowOf(mcu)
                                : &kMcuList[mcu >= 0 && mcu < kMcuCount ? mcu : kMcuAt89S52];
    const McuInfo* found = nullptr;
    const EngineResult result = IdentifyMcu(job, kMcuList, kMcuCount, &found);
    if (result == kResultOk && job.model == nullptr)
        g_mcuIndex.store(static_cast<int32_t>(found - kMcuList));
    return result;
}
