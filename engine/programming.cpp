#include "programming.h"

#include <algorithm>
#include <cstring>

#include "bridge_streams.h"
#include "engine_state.h"
#include "host_wait.h"
#include "model_steps.h"

namespace {

constexpr uint8_t kErased = 0xFF;

constexpr uint32_t kSpan = kProgressSpan;
constexpr int32_t kProgressFill = kProgressSpan - 1;
constexpr uint32_t kProgressUnit = 256;      // flash bytes per progress unit
constexpr uint32_t kEepromProgressUnit = 16; // EEPROM bytes per progress unit

constexpr uint32_t kPollReads = 101;

int Fast(const EngineJob& job) {
    return JobFast(job) ? 1 : 0;
}

bool Avr(const EngineJob& job, uint8_t* instruction, int hardware) {
    return AvrTransfer(job.device, 4, instruction, hardware) != 0;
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

void PutInstruction(uint8_t* at, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at[3] = d;
}

bool Programmed(uint8_t answer) {
    return answer != kErased;
}

// Loads the page buffer, writes the page and polls its first programmed byte.
EngineResult WriteAvrPage(const EngineJob& job, const uint8_t* page, uint32_t size, uint32_t number,
                          uint32_t offset) {
    const McuInfo& model = *job.model;
    const uint32_t words = size / 2;
    uint8_t instructions[4 * kMaxFlashPageBytes];
    for (uint32_t j = 0; j < words; ++j) {
        PutInstruction(&instructions[8 * j], 0x40, 0x00, static_cast<uint8_t>(j), page[2 * j]);
        PutInstruction(&instructions[8 * j + 4], 0x48, 0x00, static_cast<uint8_t>(j),
                       page[2 * j + 1]);
    }
    if (!AvrSendInstructions(job, 2 * words, instructions)) return kResultTransferFailed;

    const uint32_t shift = CountBits(words - 1);
    uint8_t write[4] = {0x4C, static_cast<uint8_t>(number >> (8 - shift)),
                        static_cast<uint8_t>(number << shift), kNoValue};
    if (!Avr(job, write, Fast(job))) return kResultTransferFailed;
    // The record's wait: Poll RDY/BSY where the datasheet allows nothing else
    // until the page is written; MORVANE's rows read the page's first
    // programmed byte back until it is no longer 0xFF.
    if (model.pageWait.rule != kWaitValuePoll)
        return WaitFor(job.device, model.pageWait, Fast(job));

    uint32_t first = 0;
    while (page[first] == kErased)
        ++first;
    const uint32_t word = offset / 2 + first / 2;
    const uint8_t poll[4] = {static_cast<uint8_t>(first & 1 ? 0x28 : 0x20),
                             static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), kNoValue};
    return PollUntil(job.device, Fast(job), poll, Programmed, kPollReads, 0);
}

// The chip erase and its wait; always bit-banged.
EngineResult EraseFlash(const EngineJob& job, const McuInfo& model) {
    if (model.family == kFamilyAt89) {
        const uint8_t erase[4] = {0xAC, 0x80, kNoValue, kNoValue};
        if (!At89Send(job.device, 4, erase)) return kResultTransferFailed;
        return WaitFor(job.device, model.eraseWait, 0);
    }
    uint8_t erase[4] = {0xAC, 0x80, 0xFF, kNoValue};
    if (!Avr(job, erase, 0)) return kResultTransferFailed;
    return WaitFor(job.device, model.eraseWait, 0);
}

// The pages of an erased ATmega's flash, then their verification.
EngineResult ProgramAvrPages(const EngineJob& job, const ProgressRange& range, const uint8_t* image,
                             uint32_t n, const McuInfo& model) {
    const uint32_t size = model.flashPageBytes;
    const uint32_t units = (n + kProgressUnit - 1) / kProgressUnit;
    const int32_t step = static_cast<int32_t>(kSpan / units);
    const uint32_t per = kProgressUnit / size;
    uint8_t page[kMaxFlashPageBytes];

    Ticker ticker(job, per, step);
    uint32_t remaining = n;
    int32_t segment = kNoSegment; // beyond 128 KiB: the flash segment the chip has selected
    for (uint32_t number = 0, offset = 0;; ++number, offset += size) {
        ticker.Tick();
        remaining = After(remaining, size);
        TakePage(image, n, offset, size, page);
        bool blank = true;
        for (uint32_t k = 0; k < size && blank; ++k)
            blank = page[k] == kErased;
        if (!blank) {
            const EngineResult selected =
                SelectFlashSegment(job.device, model, offset, Fast(job), &segment);
            if (selected != kResultOk) return selected;
            const EngineResult written = WriteAvrPage(job, page, size, number, offset);
            if (written != kResultOk) return written;
        }
        if (remaining == 0) break;
        if (JobStopRequested(job)) return kResultStopped;
    }

    StartVerification(job, range);
    Ticker verifyTicker(job, per, step);
    remaining = n;
    uint8_t expected[kMaxFlashPageBytes];
    for (uint32_t offset = 0;; offset += size) {
        verifyTicker.Tick();
        remaining = After(remaining, size);
        const EngineResult selected =
            SelectFlashSegment(job.device, model, offset, Fast(job), &segment);
        if (selected != kResultOk) return selected;
        const EngineResult read = ReadAvrFlashPage(job, size, offset, page);
        if (read != kResultOk) return read;
        TakePage(image, n, offset, size, expected);
        if (std::memcmp(page, expected, size) != 0) return kResultVerifyFailed;
        if (remaining == 0) break;
        if (JobStopRequested(job)) return kResultStopped;
    }
    JobAdvance(job, kProgressFill);
    return kResultOk;
}

EngineResult ProgramAt89Pages(const EngineJob& job, const ProgressRange& range,
                              const uint8_t* image, uint32_t n, const McuInfo& model) {
    const uint32_t size = model.flashPageBytes;
    const uint32_t pages = (n + size - 1) / size;
    const int32_t step = static_cast<int32_t>(kSpan / pages);
    uint8_t command[2 + kMaxFlashPageBytes];

    uint32_t remaining = n;
    for (uint32_t number = 0, offset = 0;; ++number, offset += size) {
        JobAdvance(job, step);
        remaining = After(remaining, size);
        command[0] = 0x50;
        command[1] = static_cast<uint8_t>(number);
        TakePage(image, n, offset, size, command + 2);
        if (!At89Send(job.device, 2 + size, command)) return kResultTransferFailed;
        if (remaining == 0) break;
        if (JobStopRequested(job)) return kResultStopped;
    }

    StartVerification(job, range);
    remaining = n;
    uint8_t page[kMaxFlashPageBytes], expected[kMaxFlashPageBytes];
    for (uint32_t number = 0, offset = 0;; ++number, offset += size) {
        JobAdvance(job, step);
        remaining = After(remaining, size);
        const uint8_t read[2] = {0x30, static_cast<uint8_t>(number)};
        if (!At89Exchange(job.device, 2, read, size, page)) return kResultTransferFailed;
        TakePage(image, n, offset, size, expected);
        if (std::memcmp(page, expected, size) != 0) return kResultVerifyFailed;
        if (remaining == 0) break;
        if (JobStopRequested(job)) return kResultStopped;
    }
    JobAdvance(job, kProgressFill);
    return kResultOk;
}

} // namespace

const char kVerificationStatusText[] = "开始检验下载数据...";

uint32_t CountBits(uint32_t value) {
    uint32_t count = 0;
    for (; value != 0; value &= value - 1)
        ++count;
    return count;
}

EngineResult ReadAvrFlashPage(const EngineJob& job, uint32_t size, uint32_t offset, uint8_t* page) {
    const uint32_t words = size / 2;
    uint32_t word = offset / 2;
    uint8_t instructions[4 * kMaxFlashPageBytes];
    for (uint32_t j = 0; j < words; ++j, ++word) {
        const uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word);
        PutInstruction(&instructions[8 * j], 0x20, high, low, kNoValue);
        PutInstruction(&instructions[8 * j + 4], 0x28, high, low, kNoValue);
    }
    if (!AvrSendInstructions(job, 2 * words, instructions)) return kResultTransferFailed;
    for (uint32_t k = 0; k < size; ++k)
        page[k] = instructions[4 * k + 3];
    return kResultOk;
}

bool AvrSendInstructions(const EngineJob& job, uint32_t count, uint8_t* instructions) {
    if (Fast(job)) return AvrTransfer(job.device, 4 * count, instructions, 1) != 0;
    if (job.batchBitBang) return AvrBitBangBatch(job.device, count, instructions) != 0;
    for (uint32_t k = 0; k < count; ++k)
        if (!Avr(job, instructions + 4 * k, 0)) return false;
    return true;
}

EngineResult ProgramFlash(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    const McuInfo& model = *job.model;
    if (n > model.flashBytes) return kResultTooLarge;
    // A stop asked before the erase (during identification, say) leaves the
    // chip as it was.
    if (JobStopRequested(job)) return kResultStopped;
    const EngineResult erased = EraseFlash(job, model);
    if (erased != kResultOk || n == 0) return erased;
    return model.family == kFamilyAt89 ? ProgramAt89Pages(job, range, image, n, model)
                                       : ProgramAvrPages(job, range, image, n, model);
}

EngineResult EraseChip(const EngineJob& job) {
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    return EraseFlash(job, *job.model);
}

EngineResult ProgramErasedFlash(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    if (job.model == nullptr || !HasFlashPages(*job.model)) return kResultUnsupported;
    const McuInfo& model = *job.model;
    if (n > model.flashBytes) return kResultTooLarge;
    if (n == 0) return kResultOk;
    return model.family == kFamilyAt89 ? ProgramAt89Pages(job, range, image, n, model)
                                       : ProgramAvrPages(job, range, image, n, model);
}

EngineResult ProgramEeprom(const EngineJob& job, const uint8_t* image, uint32_t n) {
    const ProgressRange range = JobProgressRange(job);
    const McuInfo* model = job.model;
    if (model == nullptr || !IsAvrRow(*model) || model->eepromBytes == 0) return kResultUnsupported;
    if (n > model->eepromBytes) return kResultTooLarge;
    // A stop asked before the first byte leaves the EEPROM as it was.
    if (JobStopRequested(job)) return kResultStopped;

    const uint32_t units = (n + kEepromProgressUnit - 1) / kEepromProgressUnit;
    const int32_t step = units ? static_cast<int32_t>(kSpan / units) : 0;

    Ticker ticker(job, kEepromProgressUnit, step);
    const uint32_t pageBytes = model->eepromByPage ? model->eepromPageBytes : 0;
    for (uint32_t a = 0; a < n && pageBytes == 0; ++a) {
        ticker.Tick();
        uint8_t write[4] = {0xC0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), image[a]};
        if (!Avr(job, write, Fast(job))) return kResultTransferFailed;
        const EngineResult written = WaitFor(job.device, model->eepromWait, Fast(job));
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
            WriteEepromPage(job.device, *model, a, image + a, count, Fast(job));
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
            PutInstruction(&reads[4 * k], 0xA0, static_cast<uint8_t>((a + k) >> 8),
                           static_cast<uint8_t>(a + k), image[a + k]);
        }
        if (batch ? !AvrSendInstructions(job, count, reads) : !Avr(job, reads, Fast(job)))
            return kResultTransferFailed;
        for (uint32_t k = 0; k < count; ++k, ++a)
            if (reads[4 * k + 3] != image[a]) return kResultVerifyFailed;
        if (JobStopRequested(job)) return kResultStopped;
    }
    JobAdvance(job, kProgressFill);
    return kResultOk;
}

EngineResult ReadAvrFlashPage(uint32_t size, uint32_t offset, uint8_t* page) {
    return ReadAvrFlashPage(MorvaneJob(), size, offset, page);
}

EngineResult ProgramFlash(const uint8_t* image, uint32_t n) {
    return ProgramFlash(MorvaneJob(), image, n);
}

EngineResult ProgramEeprom(const uint8_t* image, uint32_t n) {
    return ProgramEeprom(MorvaneJob(), image, n);
}
