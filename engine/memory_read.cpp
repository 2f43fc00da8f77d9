#include "memory_read.h"

#include <cstring>

#include "bridge_streams.h"
#include "engine_state.h"
#include "programming.h"
#include "progress.h"

namespace {

constexpr uint32_t kProgressSpan = 1024;
constexpr uint32_t kAt89Page = 256;
constexpr uint32_t kMaxPage = 256;
constexpr uint32_t kEepromBatch = 256; // instructions per hardware stream call

uint32_t Device() {
    return static_cast<uint32_t>(g_deviceIndex.load());
}

// The bar at done/n of its span, from its lower limit.
void ShowDone(uint32_t done, uint32_t n) {
    const uint64_t part = n ? static_cast<uint64_t>(done) * kProgressSpan / n : kProgressSpan;
    ProgressSetPosition(g_progressRange.low + static_cast<int32_t>(part));
}

EngineResult ReadFlashPage(int32_t mcu, uint32_t size, uint32_t offset, uint8_t* page) {
    if (!IsAt89Index(mcu)) return ReadAvrFlashPage(size, offset, page);
    const uint8_t read[2] = {0x30, static_cast<uint8_t>(offset / kAt89Page)};
    return At89Exchange(Device(), 2, read, kAt89Page, page) ? kResultOk : kResultTransferFailed;
}

} // namespace

EngineResult ReadFlash(uint8_t* out, uint32_t n) {
    ProgressGetRange();
    const int32_t mcu = g_mcuIndex.load();
    if (mcu <= kMcuAuto || mcu >= kMcuCount) return kResultUnsupported;
    const McuInfo& model = kMcuList[mcu];
    if (n > model.flashBytes) return kResultTooLarge;
    const uint32_t size = IsAt89Index(mcu) ? kAt89Page : model.flashPageBytes;

    ShowDone(0, n);
    uint8_t page[kMaxPage];
    for (uint32_t offset = 0; offset < n; offset += size) {
        const EngineResult read = ReadFlashPage(mcu, size, offset, page);
        if (read != kResultOk) return read;
        const uint32_t take = n - offset < size ? n - offset : size;
        std::memcpy(out + offset, page, take);
        ShowDone(offset + take, n);
        if (offset + take < n && g_stopFlag.load() != 0) return kResultStopped;
    }
    return kResultOk;
}

EngineResult ReadEeprom(uint8_t* out, uint32_t n) {
    ProgressGetRange();
    const int32_t mcu = g_mcuIndex.load();
    if (!IsAvrModel(mcu) || kMcuList[mcu].eepromBytes == 0) return kResultUnsupported;
    if (n > kMcuList[mcu].eepromBytes) return kResultTooLarge;

    ShowDone(0, n);
    uint8_t instructions[4 * kEepromBatch];
    for (uint32_t a = 0; a < n;) {
        const int fast = g_fastSerialMode.load() != 0 ? 1 : 0;
        const uint32_t left = n - a;
        const uint32_t count = fast ? (left < kEepromBatch ? left : kEepromBatch) : 1;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t address = a + k;
            uint8_t* at = &instructions[4 * k];
            at[0] = 0xA0;
            at[1] = static_cast<uint8_t>(address >> 8);
            at[2] = static_cast<uint8_t>(address);
            at[3] = 0x00;
        }
        if (!AvrTransfer(Device(), 4 * count, instructions, fast)) return kResultTransferFailed;
        for (uint32_t k = 0; k < count; ++k)
            out[a + k] = instructions[4 * k + 3];
        a += count;
        ShowDone(a, n);
        if (a < n && g_stopFlag.load() != 0) return kResultStopped;
    }
    return kResultOk;
}
