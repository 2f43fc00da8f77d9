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

uint32_t FlashSpanBytes(const IspProtocol& protocol, const McuInfo& model) {
    const uint32_t size = model.flashPageBytes;
    return protocol.readFlashBytes != nullptr ? kMaxFlashPageBytes / size * size : size;
}

EngineResult ReadFlashSpan(const EngineJob& job, const McuInfo& model, uint32_t offset,
                           uint8_t* out, uint32_t count, int32_t* segment) {
    const IspProtocol& protocol = JobProtocol(job);
    if (protocol.readFlashBytes != nullptr)
        return protocol.readFlashBytes(job, model, offset, out, count);
    for (uint32_t at = 0; at < count; at += model.flashPageBytes) {
        const EngineResult read = protocol.readFlashPage(job, model, offset + at, out + at, segment);
        if (read != kResultOk) return read;
    }
    return kResultOk;
}

EngineResult WalkFlash(const EngineJob& job, uint32_t n, FlashPageVisitor visit, void* context) {
    const McuInfo* model = job.model;
    if (model == nullptr || !HasFlashPages(*model)) return kResultUnsupported;
    if (n > model->flashBytes) return kResultTooLarge;
    const uint32_t size = model->flashPageBytes;
    const uint32_t most = FlashSpanBytes(JobProtocol(job), *model);
    uint8_t span[kMaxFlashPageBytes];
    int32_t segment = kNoSegment; // beyond 128 KiB: the flash segment the chip has selected
    // A comparison may end at its first page: the spans grow from one page.
    uint32_t want = size;
    for (uint32_t offset = 0; offset < n;) {
        const uint32_t left = (n - offset + size - 1) / size * size;
        const uint32_t count = left < want ? left : want;
        const EngineResult read = ReadFlashSpan(job, *model, offset, span, count, &segment);
        if (read != kResultOk) return read;
        for (uint32_t at = 0; at < count; at += size) {
            const uint32_t take = n - (offset + at) < size ? n - (offset + at) : size;
            if (!visit(context, offset + at, span + at, take)) return kResultOk;
        }
        offset += count;
        if (offset < n && JobStopRequested(job)) return kResultStopped;
        want = 2 * want < most ? 2 * want : most;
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
