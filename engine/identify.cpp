#include "identify.h"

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
