#include "memory_update.h"

#include <cstring>

#include "host_wait.h"
#include "isp_protocol.h"
#include "memory_read.h"
#include "model_steps.h"
#include "programming.h"

namespace {

constexpr uint32_t kMaxEeprom = 65536;
constexpr uint32_t kMaxEepromPage = 8;
constexpr const char* kVerifyText = "开始检验下载数据...";

// The chip's EEPROM as read before writing and again to verify.
uint8_t g_chip[kMaxEeprom];


// Instructions of 4 bytes: one hardware stream call, or bit-banged two per call.
bool Send(const EngineJob& job, uint8_t* instructions, uint32_t count) {
    const IspLink& link = JobLink(job);
    if (JobFast(job)) return link.avrTransfer(job.device, 4 * count, instructions, 1) != 0;
    for (uint32_t k = 0; k < count; k += 2) {
        const uint32_t bytes = count - k >= 2 ? 8 : 4;
        if (!link.avrTransfer(job.device, bytes, instructions + 4 * k, 0)) return false;
    }
    return true;
}

// Waits until the write just issued is done, as the model's facts allow.
EngineResult AwaitWrite(const EngineJob& job, const EepromWriteFacts& facts) {
    return WaitReady(job.device, JobFast(job) ? 1 : 0, facts.writeUs, facts.pollReady,
                     JobLink(job));
}

void ShowDone(const EngineJob& job, int32_t low, uint32_t done, uint32_t n) {
    const uint64_t part = n ? static_cast<uint64_t>(done) * kProgressSpan / n : kProgressSpan;
    JobSetPosition(job, low + static_cast<int32_t>(part));
}

// What the writes work from: the job, the image at EEPROM address first, the
// chip's bytes as read, the bar's lower limit.
struct Writing {
    const EngineJob& job;
    const uint8_t* image;
    uint32_t n;
    uint32_t first;
    bool rewrite;
    EepromWriteFacts facts;
    const IspEeprom& eeprom;
    int32_t low;
    bool Differs(uint32_t k) const { return rewrite || g_chip[k] != image[k]; }
};

EngineResult WriteBytes(const Writing& w, UpdateReport* report) {
    for (uint32_t k = 0; k < w.n; ++k) {
        if (!w.Differs(k)) continue;
        const uint32_t a = w.first + k;
        uint8_t write[4];
        w.eeprom.putWrite(write, a, w.image[k]);
        if (!Send(w.job, write, 1)) return kResultTransferFailed;
        ++report->bytesWritten;
        const EngineResult done = AwaitWrite(w.job, w.facts);
        if (done != kResultOk) return done;
        ShowDone(w.job, w.low, k + 1, w.n);
        if (JobStopRequested(w.job)) return kResultStopped;
    }
    return kResultOk;
}

// Per page that holds a difference: its differing bytes loaded, one page write.
EngineResult WritePages(const Writing& w, UpdateReport* report) {
    const uint32_t size = w.facts.pageBytes;
    uint8_t instructions[4 * (kMaxEepromPage + 1)];
    const uint32_t end = w.first + w.n;
    for (uint32_t page = w.first / size * size; page < end; page += size) {
        uint32_t count = 0;
        for (uint32_t a = page < w.first ? w.first : page; a < page + size && a < end; ++a) {
            if (!w.Differs(a - w.first)) continue;
            w.eeprom.putLoad(&instructions[4 * count++], a - page, w.image[a - w.first]);
        }
        if (count == 0) continue;
        report->bytesWritten += count;
        w.eeprom.putPageWrite(&instructions[4 * count], page);
        if (!Send(w.job, instructions, count + 1)) return kResultTransferFailed;
        ++report->pagesWritten;
        const EngineResult done = AwaitWrite(w.job, w.facts);
        if (done != kResultOk) return done;
        ShowDone(w.job, w.low, (page + size < end ? page + size : end) - w.first, w.n);
        if (JobStopRequested(w.job)) return kResultStopped;
    }
    return kResultOk;
}

// The chip's EEPROM[first..first+n) into g_chip, as ReadEeprom reads it.
EngineResult ReadRange(const EngineJob& job, uint32_t first, uint32_t n) {
    if (first == 0) return ReadEeprom(job, g_chip, n);
    static uint8_t all[kMaxEeprom];
    const EngineResult read = ReadEeprom(job, all, first + n);
    if (read == kResultOk) std::memcpy(g_chip, all + first, n);
    return read;
}

// A protocol that writes the EEPROM in blocks of its own (reading back
// what it wrote): each run of differing bytes one block, then the whole
// range read back.
EngineResult UpdateEepromBlocks(const EngineJob& job, const IspProtocol& protocol,
                                const uint8_t* image, uint32_t n, bool rewrite,
                                UpdateReport* report, uint32_t first) {
    const McuInfo* model = job.model;
    if (model == nullptr || model->eepromBytes == 0) return kResultUnsupported;
    const uint32_t capacity = model->eepromBytes;
    if (first > capacity || n > capacity - first || first + n > kMaxEeprom) return kResultTooLarge;
    const int32_t low = JobProgressRange(job).low;
    if (!rewrite) {
        const EngineResult read = ReadRange(job, first, n);
        if (read != kResultOk) return read;
    }
    JobSetPosition(job, low);
    for (uint32_t k = 0; k < n;) {
        if (!rewrite && g_chip[k] == image[k]) {
            ++k;
            continue;
        }
        uint32_t end = k + 1;
        while (end < n && (rewrite || g_chip[end] != image[end]))
            ++end;
        const EngineResult written = protocol.writeEepromBytes(job, first + k, image + k, end - k);
        if (written != kResultOk) return written;
        report->bytesWritten += end - k;
        ++report->pagesWritten;
        ShowDone(job, low, end, n);
        k = end;
        if (k < n && JobStopRequested(job)) return kResultStopped;
    }
    JobStatus(job, kVerifyText);
    const EngineResult back = ReadRange(job, first, n);
    if (back != kResultOk) return back;
    return std::memcmp(g_chip, image, n) == 0 ? kResultOk : kResultVerifyFailed;
}

} // namespace

EepromWriteFacts EepromFactsOf(const McuInfo* model) {
    if (model == nullptr || model->flashBytes == 0 || ProtocolOfRow(model).eeprom == nullptr ||
        model->eepromBytes == 0)
        return {0, false, 0};
    // The chip's own facts, whatever waits its row's ProgramEeprom keeps.
    return {model->times.eepromUs, model->readyPoll, model->eepromPageBytes};
}

namespace {
// The comparison's state: the image, and the chip's whole flash against what a
// chip erase and a write of the image would leave (the image's bytes, 0xFF
// after its end).
struct Comparing {
    const EngineJob& job;
    const uint8_t* image;
    uint32_t n;
    uint32_t total;
    int32_t low;
    bool matching;
};
bool ComparePage(void* context, uint32_t offset, const uint8_t* page, uint32_t count) {
    Comparing& c = *static_cast<Comparing*>(context);
    for (uint32_t k = 0; k < count && c.matching; ++k) {
        const uint32_t address = offset + k;
        c.matching = page[k] == (address < c.n ? c.image[address] : 0xFF);
    }
    ShowDone(c.job, c.low, offset + count, c.total);
    return c.matching;
}
} // namespace

EngineResult FlashHoldsImage(const EngineJob& job, const uint8_t* image, uint32_t n, bool* same) {
    *same = false;
    const McuInfo* model = job.model;
    if (model == nullptr || model->flashBytes == 0 || !HasFlashPages(*model))
        return kResultUnsupported;
    if (n > model->flashBytes) return kResultTooLarge;
    if (n == 0) return kResultOk;
    Comparing comparing{job, image, n, model->flashBytes, JobProgressRange(job).low, true};
    const EngineResult walked = WalkFlash(job, model->flashBytes, ComparePage, &comparing);
    if (walked != kResultOk) return walked;
    *same = comparing.matching;
    if (!comparing.matching) JobSetPosition(job, comparing.low);
    return kResultOk;
}

EngineResult UpdateFlash(const EngineJob& job, const uint8_t* image, uint32_t n, bool rewrite,
                         UpdateReport* report) {
    report->flashSkipped = false;
    const McuInfo* model = job.model;
    if (model == nullptr || model->flashBytes == 0 || !HasFlashPages(*model))
        return kResultUnsupported;
    if (n > model->flashBytes) return kResultTooLarge;
    if (!rewrite && n > 0) {
        bool same = false;
        const EngineResult compared = FlashHoldsImage(job, image, n, &same);
        if (compared != kResultOk) return compared;
        if (same) {
            report->flashSkipped = true;
            return kResultOk;
        }
    }
    return ProgramFlash(job, image, n);
}

EngineResult UpdateEeprom(const EngineJob& job, const uint8_t* image, uint32_t n, bool rewrite,
                          UpdateReport* report, uint32_t first) {
    *report = UpdateReport();
    const IspProtocol& protocol = JobProtocol(job);
    if (protocol.writeEepromBytes != nullptr)
        return UpdateEepromBlocks(job, protocol, image, n, rewrite, report, first);
    const EepromWriteFacts facts = EepromFactsOf(job.model);
    const IspEeprom* eeprom = protocol.eeprom;
    if (facts.writeUs == 0 || eeprom == nullptr) return kResultUnsupported;
    const uint32_t capacity = job.model->eepromBytes;
    if (first > capacity || n > capacity - first || first + n > kMaxEeprom) return kResultTooLarge;
    const int32_t low = JobProgressRange(job).low;

    if (!rewrite) {
        const EngineResult read = ReadRange(job, first, n);
        if (read != kResultOk) return read;
    }
    JobSetPosition(job, low);
    const Writing w = {job, image, n, first, rewrite, facts, *eeprom, low};
    const bool pages = facts.pageBytes != 0 && facts.pageBytes <= kMaxEepromPage;
    const EngineResult written = pages ? WritePages(w, report) : WriteBytes(w, report);
    if (written != kResultOk) return written;

    JobStatus(job, kVerifyText);
    const EngineResult back = ReadRange(job, first, n);
    if (back != kResultOk) return back;
    return std::memcmp(g_chip, image, n) == 0 ? kResultOk : kResultVerifyFailed;
}
