#include "job_steps.h"

#include <cstdio>

#include "identify.h"
#include "texts.h"

const char* ProgrammingResultText(uint8_t code, uint32_t byteCount, char* buffer, int size) {
    switch (code) {
    case kResultOk:
        std::snprintf(buffer, static_cast<size_t>(size), kTextDownloaded,
                      static_cast<int>(byteCount));
        return buffer;
    case kResultTransferFailed:
        return ResultText(kResultTransferFailed);
    case kResultStopped:
    case kResultTooLarge:
    case kResultVerifyFailed:
        return ResultText(code);
    default:
        return kTextUnknownError;
    }
}

uint8_t ReportIdentification(const EngineJob& job, uint8_t identified) {
    const char* failure = IdentificationFailureText(identified);
    if (failure != nullptr) JobStatus(job, failure);
    return identified;
}

uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                       const McuInfo** found) {
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu(job, rows, count, found));
}

uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                       const McuInfo** found) {
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu(job, rows, count, found));
}

bool IdentificationFailed(uint8_t code) {
    return IdentificationFailureText(code) != nullptr;
}
