#include "stream_proof.h"

#include <cstring>

#include "isp_protocol.h"

namespace {

// Answer bytes 1 to 3: the echoes of the first two instruction bytes and the
// value. Byte 0 is what the chip shifted out before the instruction began.
bool SameAnswers(const uint8_t* a, const uint8_t* b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        if (std::memcmp(a + 4 * k + 1, b + 4 * k + 1, 3) != 0) return false;
    return true;
}

} // namespace

EngineResult ProveHardwareStream(const EngineJob& job, const McuInfo& model, bool* proven) {
    *proven = false;
    const IspProtocol& protocol = JobProtocol(job);
    if (protocol.streamProbes == nullptr) return kResultUnsupported;
    const IspLink& link = JobLink(job);
    const uint32_t deviceIndex = job.device;
    uint8_t probes[kMaxStreamProbes][4];
    const uint32_t count = protocol.streamProbes(model, probes);
    uint8_t banged[kMaxStreamProbes][4];
    std::memcpy(banged, probes, sizeof(probes));
    for (uint32_t k = 0; k < count; ++k)
        if (!link.avrTransfer(deviceIndex, 4, banged[k], 0)) return kResultTransferFailed;
    // One instruction first: a stream that garbles it stops here, before more
    // garbage can reach the chip.
    uint8_t first[4];
    std::memcpy(first, probes[0], 4);
    if (!link.avrTransfer(deviceIndex, 4, first, 1)) return kResultTransferFailed;
    if (!SameAnswers(first, banged[0], 1)) return kResultOk;
    uint8_t streamed[kMaxStreamProbes][4];
    std::memcpy(streamed, probes, sizeof(probes));
    if (!link.avrTransfer(deviceIndex, 4 * count, &streamed[0][0], 1)) return kResultTransferFailed;
    *proven = SameAnswers(&streamed[0][0], &banged[0][0], count);
    return kResultOk;
}

EngineResult ProveHardwareStream(uint32_t deviceIndex, const McuInfo& model, bool* proven) {
    return ProveHardwareStream(EngineJob{deviceIndex, &model, nullptr, nullptr, nullptr}, model,
                               proven);
}

bool StreamCarries(const EngineJob& job) {
    return JobFast(job) && job.model != nullptr && job.model->flashBytes != 0 &&
           JobProtocol(job).streamProbes != nullptr;
}

EngineResult ChooseTransferPath(EngineJob* job, bool* bitBanged) {
    *bitBanged = false;
    if (!StreamCarries(*job)) return kResultOk;
    bool proven = false;
    if (ProveHardwareStream(*job, *job->model, &proven) != kResultOk)
        return kResultTransferFailed;
    if (proven) return kResultOk;
    // The stream may have left the chip amid garbage instructions.
    job->fast = nullptr;
    *bitBanged = true;
    const McuInfo* found = nullptr;
    return JobProtocol(*job).identify(*job, job->model, RowList{job->model, nullptr, 1}, &found);
}
