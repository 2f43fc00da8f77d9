#include "memory_read.h"

#include <cstring>

#include "isp_protocol.h"
#include "model_steps.h"
#include "programming.h"

namespace {

constexpr uint32_t kEepromBatch = 256; // instructions per hardware stream call

// The bar at done/n of its span, from its lower limit.
void ShowDone(const EngineJob& job, const ProgressRange& range, uint32_t done, uint32_t n) {
    const uint64_t span = kProgressSpan;
    const uint64_t part = n ? static_cast<uint64_t>(done) * span / n : span;
    JobSetPosition(job, range.low + static_cast<int32_t>(part));
}

} // namespace

EngineResult WalkFlash(const EngineJob& job, uint32_t n, FlashPageVisitor visit, void* context) {
    const McuInfo* model = job.model;
    if (model == nullptr || !HasFlashPages(*model)) return kResultUnsupported;
    if (n > model->flashBytes) return kResultTooLarge;
    const uint32_t size = model->flashPageBytes;
    uint8_t page[kMaxFlashPageBytes];
    const IspProtocol& protocol = JobProtocol(job);
    int32_t segment = kNoSegment; // beyond 128 KiB: the flash segment the chip has selected
    for (uint32_t offset = 0; offset < n; offset += size) {
        const EngineResult read = protocol.readFlashPage(job, *model, offset, page, &segment);
        if (read != kResultOk) return read;
        const uint32_t take = n - offset < size ? n - offset : size;
        if (!visit(context, offset, page, take)) return kResultOk;
        if (offset + take < n && JobStopRequested(job)) return kResultStopped;
    }
    return kResultOk;
}

namespace {
struct Reading {
    const EngineJob& job;
    ProgressRange range;
    uint8_t* out;
    uint32_t n;
};
bool KeepPage(void* context, uint32_t offset, const uint8_t* page, uint32_t count) {
    Reading& r = *static_cast<Reading*>(context);
    std::memcpy(r.out + offset, page, count);
    ShowDone(r.job, r.range, offset + count, r.n);
    return true;
}
} // namespace

EngineResult ReadFlash(const EngineJob& job, uint8_t* out, uint32_t n) {
    Reading reading{job, JobProgressRange(job), out, n};
    if (job.model != nullptr && HasFlashPages(*job.model) && n <= job.model->flashBytes)
        ShowDone(job, reading.range, 0, n);
    return WalkFlash(job, n, KeepPage, &reading);
}

EngineResult ReadEeprom(const EngineJob& job, uint8_t* out, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    const McuInfo* model = job.model;
    const IspProtocol& protocol = JobProtocol(job);
    const IspEeprom* eeprom = protocol.eeprom;
    if (model == nullptr || (eeprom == nullptr && protocol.readEepromBytes == nullptr) ||
        model->eepromBytes == 0)
        return kResultUnsupported;
    if (n > model->eepromBytes) return kResultTooLarge;

    ShowDone(job, range, 0, n);
    // A protocol that reads the EEPROM in blocks of its own.
    for (uint32_t a = 0; protocol.readEepromBytes != nullptr && a < n;) {
        const uint32_t count = n - a < kEepromBatch ? n - a : kEepromBatch;
        const EngineResult read = protocol.readEepromBytes(job, a, out + a, count);
        if (read != kResultOk) return read;
        a += count;
        ShowDone(job, range, a, n);
        if (a < n && JobStopRequested(job)) return kResultStopped;
    }
    if (protocol.readEepromBytes != nullptr) return kResultOk;
    uint8_t instructions[4 * kEepromBatch];
    for (uint32_t a = 0; a < n;) {
        const bool many = JobFast(job) || job.batchBitBang;
        const uint32_t left = n - a;
        const uint32_t count = many ? (left < kEepromBatch ? left : kEepromBatch) : 1;
        for (uint32_t k = 0; k < count; ++k)
            eeprom->putRead(&instructions[4 * k], a + k, 0x00);
        if (!AvrSendInstructions(job, count, instructions)) return kResultTransferFailed;
        for (uint32_t k = 0; k < count; ++k)
            out[a + k] = instructions[4 * k + 3];
        a += count;
        ShowDone(job, range, a, n);
        if (a < n && JobStopRequested(job)) return kResultStopped;
    }
    return kResultOk;
}
