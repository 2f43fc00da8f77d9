#include "memory_update.h"

#include <cstring>

#include "bridge_streams.h"
#include "engine_state.h"
#include "host_wait.h"
#include "memory_read.h"
#include "programming.h"
#include "progress.h"

namespace {

constexpr uint32_t kProgressSpan = 1024;
constexpr uint32_t kMaxFlashPage = 256;
constexpr uint32_t kAt89Page = 256;
constexpr uint32_t kMaxEeprom = 65536;
constexpr uint32_t kMaxEepromPage = 8;
// RDY/BSY polls after the write's time has passed, before a write counts as hung.
constexpr uint32_t kReadyPolls = 50;
constexpr const char* kVerifyText = "开始检验下载数据...";

// The chip's EEPROM as read before writing and again to verify.
uint8_t g_chip[kMaxEeprom];

struct FactsRow {
    const char* listName;
    EepromWriteFacts facts;
};
// tWD_EEPROM from each datasheet's table "Minimum Wait Delay Before Writing
// the Next Flash or EEPROM Location": ATmega8 (Atmel 2486), ATmega16 (2466),
// ATmega32 (2503), ATmega64 (2490), ATmega8515 (2512), ATmega8535 (2502):
// 9.0 ms; ATmega128 (8151, ATmega128A): 10 ms. ATmega48/88/168 (2545): 3.6 ms,
// Poll RDY/BSY, and 4-byte EEPROM pages.
const FactsRow kFacts[] = {
    {"MEGA8", {9000, false, 0}},    {"MEGA16", {9000, false, 0}},   {"MEGA32", {9000, false, 0}},
    {"MEGA64", {9000, false, 0}},   {"MEGA128", {10000, false, 0}}, {"MEGA8515", {9000, false, 0}},
    {"MEGA8535", {9000, false, 0}}, {"MEGA48", {3600, true, 4}},    {"MEGA88", {3600, true, 4}},
    {"MEGA168", {3600, true, 4}},
};

uint32_t Device() {
    return static_cast<uint32_t>(g_deviceIndex.load());
}
int Fast() {
    return g_fastSerialMode.load() != 0 ? 1 : 0;
}
bool StopRequested() {
    return g_stopFlag.load() != 0;
}

void Put(uint8_t* at, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at[3] = d;
}

// Instructions of 4 bytes: one hardware stream call, or bit-banged two per call.
bool Send(uint8_t* instructions, uint32_t count) {
    if (Fast()) return AvrTransfer(Device(), 4 * count, instructions, 1) != 0;
    for (uint32_t k = 0; k < count; k += 2) {
        const uint32_t bytes = count - k >= 2 ? 8 : 4;
        if (!AvrTransfer(Device(), bytes, instructions + 4 * k, 0)) return false;
    }
    return true;
}

// Waits until the write just issued is done: the whole milliseconds of its
// time on the host, then RDY/BSY until it reads ready; without the poll, the
// write time rounded up.
EngineResult AwaitWrite(const EepromWriteFacts& facts) {
    if (!facts.pollReady) {
        SleepMs((facts.writeUs + 999) / 1000);
        return kResultOk;
    }
    SleepMs(facts.writeUs / 1000);
    for (uint32_t polls = 0; polls < kReadyPolls; ++polls) {
        uint8_t poll[4] = {0xF0, 0x00, 0x00, kNoValue};
        if (!AvrTransfer(Device(), 4, poll, Fast())) return kResultTransferFailed;
        if ((poll[3] & 1) == 0) return kResultOk;
    }
    return kResultVerifyFailed;
}

void ShowDone(uint32_t done, uint32_t n) {
    const uint64_t part = n ? static_cast<uint64_t>(done) * kProgressSpan / n : kProgressSpan;
    ProgressSetPosition(g_progressRange.low + static_cast<int32_t>(part));
}

EngineResult WriteBytes(const uint8_t* image, uint32_t n, bool rewrite,
                        const EepromWriteFacts& facts, UpdateReport* report) {
    for (uint32_t a = 0; a < n; ++a) {
        if (!rewrite && g_chip[a] == image[a]) continue;
        uint8_t write[4];
        Put(write, 0xC0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), image[a]);
        if (!Send(write, 1)) return kResultTransferFailed;
        ++report->bytesWritten;
        const EngineResult done = AwaitWrite(facts);
        if (done != kResultOk) return done;
        ShowDone(a + 1, n);
        if (StopRequested()) return kResultStopped;
    }
    return kResultOk;
}

// Per page that holds a difference: its differing bytes loaded, one page write.
EngineResult WritePages(const uint8_t* image, uint32_t n, bool rewrite,
                        const EepromWriteFacts& facts, UpdateReport* report) {
    const uint32_t size = facts.pageBytes;
    uint8_t instructions[4 * (kMaxEepromPage + 1)];
    for (uint32_t first = 0; first < n; first += size) {
        uint32_t count = 0;
        for (uint32_t a = first; a < first + size && a < n; ++a) {
            if (!rewrite && g_chip[a] == image[a]) continue;
            Put(&instructions[4 * count++], 0xC1, 0x00, static_cast<uint8_t>(a - first), image[a]);
        }
        if (count == 0) continue;
        report->bytesWritten += count;
        Put(&instructions[4 * count], 0xC2, static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(first), kNoValue);
        if (!Send(instructions, count + 1)) return kResultTransferFailed;
        ++report->pagesWritten;
        const EngineResult done = AwaitWrite(facts);
        if (done != kResultOk) return done;
        ShowDone(first + size < n ? first + size : n, n);
        if (StopRequested()) return kResultStopped;
    }
    return kResultOk;
}

// Flash page `offset` of `size` bytes as read back.
EngineResult ReadPage(int32_t mcu, uint32_t size, uint32_t offset, uint8_t* page) {
    if (!IsAt89Index(mcu)) return ReadAvrFlashPage(size, offset, page);
    const uint8_t read[2] = {0x30, static_cast<uint8_t>(offset / kAt89Page)};
    return At89Exchange(Device(), 2, read, kAt89Page, page) ? kResultOk : kResultTransferFailed;
}

} // namespace

EepromWriteFacts EepromFactsOf(int32_t mcu) {
    if (IsAvrModel(mcu))
        for (const FactsRow& row : kFacts)
            if (std::strcmp(row.listName, kMcuList[mcu].name) == 0) return row.facts;
    return {0, false, 0};
}

EngineResult UpdateFlash(const uint8_t* image, uint32_t n, bool rewrite, UpdateReport* report) {
    report->flashSkipped = false;
    const int32_t mcu = g_mcuIndex.load();
    if (mcu <= kMcuAuto || mcu >= kMcuCount) return kResultUnsupported;
    const McuInfo& model = kMcuList[mcu];
    if (n > model.flashBytes) return kResultTooLarge;
    if (!rewrite && n > 0) {
        ProgressGetRange();
        const uint32_t size = IsAt89Index(mcu) ? kAt89Page : model.flashPageBytes;
        uint8_t page[kMaxFlashPage];
        bool same = true;
        for (uint32_t offset = 0; offset < n && same; offset += size) {
            const EngineResult read = ReadPage(mcu, size, offset, page);
            if (read != kResultOk) return read;
            const uint32_t take = n - offset < size ? n - offset : size;
            same = std::memcmp(page, image + offset, take) == 0;
            ShowDone(offset + take, n);
            if (same && offset + take < n && StopRequested()) return kResultStopped;
        }
        if (same) {
            report->flashSkipped = true;
            return kResultOk;
        }
        ProgressSetPosition(g_progressRange.low);
    }
    return ProgramFlash(image, n);
}

EngineResult UpdateEeprom(const uint8_t* image, uint32_t n, bool rewrite, UpdateReport* report) {
    *report = UpdateReport();
    ProgressGetRange();
    const int32_t mcu = g_mcuIndex.load();
    const EepromWriteFacts facts = EepromFactsOf(mcu);
    if (!IsAvrModel(mcu) || kMcuList[mcu].eepromBytes == 0 || facts.writeUs == 0)
        return kResultUnsupported;
    if (n > kMcuList[mcu].eepromBytes || n > kMaxEeprom) return kResultTooLarge;

    if (!rewrite) {
        const EngineResult read = ReadEeprom(g_chip, n);
        if (read != kResultOk) return read;
    }
    ProgressSetPosition(g_progressRange.low);
    const EngineResult written = facts.pageBytes ? WritePages(image, n, rewrite, facts, report)
                                                 : WriteBytes(image, n, rewrite, facts, report);
    if (written != kResultOk) return written;

    SetStatusText(kVerifyText);
    const EngineResult back = ReadEeprom(g_chip, n);
    if (back != kResultOk) return back;
    return std::memcmp(g_chip, image, n) == 0 ? kResultOk : kResultVerifyFailed;
}
