#include "programming.h"

#include <algorithm>
#include <cstring>

#include "host_wait.h"
#include "isp_protocol.h"
#include "memory_read.h"
#include "model_steps.h"

namespace {

constexpr uint8_t kErased = 0xFF;

constexpr uint32_t kSpan = kProgressSpan;
constexpr int32_t kProgressFill = kProgressSpan - 1;
constexpr uint32_t kProgressUnit = 256;      // flash bytes per progress unit
constexpr uint32_t kEepromProgressUnit = 16; // EEPROM bytes per progress unit


int Fast(const EngineJob& job) {
    return JobFast(job) ? 1 : 0;
}

bool Send(const EngineJob& job, uint8_t* instruction, int hardware) {
    return JobLink(job).avrTransfer(job.device, 4, instruction, hardware) != 0;
}

// Moves the bar by `step` every `per` units.
class Ticker {
  public:
    Ticker(const EngineJob& job, uint32_t per, int32_t step) : job_(job), per_(per), step_(step) {}
    void Tick() {
        if (++count_ < per_) return;
        JobAdvance(job_, step_);
        count_ = 0;
    }

  private:
    const EngineJob& job_;
    uint32_t per_;
    int32_t step_;
    uint32_t count_ = 0;
};

void StartVerification(const EngineJob& job, const ProgressRange& range) {
    JobStatus(job, kVerificationStatusText);
    JobSetPosition(job, range.low);
}

// The page at `offset` as it is programmed: the image up to n, erased bytes after.
void TakePage(const uint8_t* image, uint32_t n, uint32_t offset, uint32_t size, uint8_t* page) {
    const uint32_t have = offset < n ? (n - offset < size ? n - offset : size) : 0;
    if (have) std::memcpy(page, image + offset, have);
    std::memset(page + have, kErased, size - have);
}

uint32_t After(uint32_t remaining, uint32_t page) {
    return remaining > page ? remaining - page : 0;
}

// The pages of an erased chip's flash through the job's protocol, then their
// verification: one walk over the pages for each, the verification in the
// protocol's read spans (several pages where it reads in blocks of its own).
EngineResult ProgramPages(const EngineJob& job, const ProgressRange& range, const uint8_t* image,
                          uint32_t n, const McuInfo& model) {
    const IspProtocol& protocol = JobProtocol(job);
    const uint32_t size = model.flashPageBytes;
    // A page larger than the unit moves the bar as one unit of its own.
    const uint32_t unit = size > kProgressUnit ? size : kProgressUnit;
    const uint32_t units = (n + unit - 1) / unit;
    const int32_t step = static_cast<int32_t>(kSpan / units);
    const uint32_t per = size < kProgressUnit ? kProgressUnit / size : 1;
    uint8_t page[kMaxFlashPageBytes];

    Ticker ticker(job, per, step);
    uint32_t remaining = n;
    int32_t segment = kNoSegment; // beyond 128 KiB: the flash segment the chip has selected
    for (uint32_t number = 0, offset = 0;; ++number, offset += size) {
        ticker.Tick();
        remaining = After(remaining, size);
        TakePage(image, n, offset, size, page);
        const EngineResult written =
            protocol.writeFlashPage(job, model, number, offset, page, &segment);
        if (written != kResultOk) return written;
        if (remaining == 0) break;
        if (JobStopRequested(job)) return kResultStopped;
    }

    StartVerification(job, range);
    Ticker verifyTicker(job, per, step);
    const uint32_t end = (n + size - 1) / size * size;
    const uint32_t most = FlashSpanBytes(protocol, model);
    uint8_t span[kMaxFlashPageBytes];
    for (uint32_t offset = 0; offset < end;) {
        const uint32_t count = end - offset < most ? end - offset : most;
        for (uint32_t at = 0; at < count; at += size)
            verifyTicker.Tick();
        const EngineResult read = ReadFlashSpan(job, model, offset, span, count, &segment);
        if (read != kResultOk) return read;
        for (uint32_t at = 0; at < count; at += size) {
            TakePage(image, n, offset + at, size, page);
            if (std::memcmp(span + at, page, size) != 0) return kResultVerifyFailed;
        }
        offset += count;
        if (offset < end && JobStopRequested(job)) return kResultStopped;
    }
    JobAdvance(job, kProgressFill);
    return kResultOk;
}

} // namespace

const char kVerificationStatusText[] = "开始检验下载数据...";

EngineResult ProgramFlash(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    const McuInfo& model = *job.model;
    if (n > model.flashBytes) return kResultTooLarge;
    // A stop asked before the erase (during identification, say) leaves the
    // chip as it was.
    if (JobStopRequested(job)) return kResultStopped;
    const EngineResult erased = EraseForImage(job, image, n);
    if (erased != kResultOk || n == 0) return erased;
    return ProgramPages(job, range, image, n, model);
}

EngineResult EraseChip(const EngineJob& job) {
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    return JobProtocol(job).eraseChip(job, *job.model);
}

EngineResult EraseForImage(const EngineJob& job, const uint8_t* image, uint32_t n) {
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    if (n > job.model->flashBytes) return kResultTooLarge;
    const IspProtocol& protocol = JobProtocol(job);
    if (protocol.eraseForImage == nullptr) return protocol.eraseChip(job, *job.model);
    return protocol.eraseForImage(job, *job.model, image, n);
}

EngineResult ProgramErasedFlash(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    const McuInfo& model = *job.model;
    if (n > model.flashBytes) return kResultTooLarge;
    if (n == 0) return kResultOk;
    return ProgramPages(job, range, image, n, model);
}

EngineResult ProgramEeprom(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    const McuInfo* model = job.model;
    const IspProtocol& protocol = JobProtocol(job);
    const IspEeprom* eeprom = protocol.eeprom;
    if (model == nullptr || (eeprom == nullptr && protocol.writeEepromBytes == nullptr) ||
        model->eepromBytes == 0)
        return kResultUnsupported;
    if (n > model->eepromBytes) return kResultTooLarge;
    // A stop asked before the first byte leaves the EEPROM as it was.
    if (JobStopRequested(job)) return kResultStopped;
    // A protocol that writes the EEPROM in blocks of its own reads them back itself.
    if (protocol.writeEepromBytes != nullptr) {
        StartVerification(job, range);
        const EngineResult written = n ? protocol.writeEepromBytes(job, 0, image, n) : kResultOk;
        if (written == kResultOk) JobAdvance(job, kProgressFill);
        return written;
    }

    const uint32_t units = (n + kEepromProgressUnit - 1) / kEepromProgressUnit;
    const int32_t step = units ? static_cast<int32_t>(kSpan / units) : 0;

    Ticker ticker(job, kEepromProgressUnit, step);
    const uint32_t pageBytes = model->eepromByPage ? model->eepromPageBytes : 0;
    for (uint32_t a = 0; a < n && pageBytes == 0; ++a) {
        ticker.Tick();
        uint8_t write[4];
        eeprom->putWrite(write, a, image[a]);
        if (!Send(job, write, Fast(job))) return kResultTransferFailed;
        const EngineResult written = WaitFor(job.device, model->eepromWait, Fast(job), JobLink(job));
        if (written != kResultOk) return written;
        if (JobStopRequested(job)) return kResultStopped;
    }
    // A row with the EEPROM page mode: a page at a time, then its datasheet's
    // time and ready poll.
    for (uint32_t a = 0; a < n && pageBytes != 0;) {
        const uint32_t inPage = pageBytes - a % pageBytes;
        const uint32_t count = n - a < inPage ? n - a : inPage;
        for (uint32_t k = 0; k < count; ++k)
            ticker.Tick();
        const EngineResult written =
            WriteEepromPage(job.device, *model, a, image + a, count, Fast(job), JobLink(job));
        if (written != kResultOk) return written;
        a += count;
        if (JobStopRequested(job)) return kResultStopped;
    }

    StartVerification(job, range);
    Ticker verifyTicker(job, kEepromProgressUnit, step);
    // Batched bit-banged, the reads of one progress unit go together; else one
    // transfer each, on the path the fast mode names at that byte.
    uint8_t reads[4 * kEepromProgressUnit];
    for (uint32_t a = 0; a < n;) {
        const bool batch = job.batchBitBang && !Fast(job);
        const uint32_t count = batch ? std::min(n - a, kEepromProgressUnit) : 1;
        for (uint32_t k = 0; k < count; ++k) {
            verifyTicker.Tick();
            eeprom->putRead(&reads[4 * k], a + k, image[a + k]);
        }
        if (batch ? !AvrSendInstructions(job, count, reads) : !Send(job, reads, Fast(job)))
            return kResultTransferFailed;
        for (uint32_t k = 0; k < count; ++k, ++a)
            if (reads[4 * k + 3] != image[a]) return kResultVerifyFailed;
        if (JobStopRequested(job)) return kResultStopped;
    }
    JobAdvance(job, kProgressFill);
    return kResultOk;
}
