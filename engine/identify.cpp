#include "identify.h"

#include "engine_state.h"
#include "isp_protocol.h"

EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]) {
    return JobProtocol(job).readSignature(job, signature);
}

namespace {
EngineResult Identify(const EngineJob& job, const RowList& rows, const McuInfo** found) {
    const McuInfo* unused = nullptr;
    return JobProtocol(job).identify(job, job.model, rows, found != nullptr ? found : &unused);
}
} // namespace

EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                         const McuInfo** found) {
    return Identify(job, RowList{rows, nullptr, count}, found);
}

EngineResult IdentifyMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                         const McuInfo** found) {
    return Identify(job, RowList{nullptr, rows, count}, found);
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
