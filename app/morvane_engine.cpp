#include "morvane_engine.h"

EngineResult IdentifyMcu() {
    const int32_t mcu = g_mcuIndex.load();
    EngineJob job = MorvaneJob();
    // An index outside the list is taken as the last AT89S5x row.
    job.model = IsAvrIndex(mcu) ? McuRowOf(mcu)
                                : &kMcuList[mcu >= 0 && mcu < kMcuCount ? mcu : kMcuAt89S52];
    const McuInfo* found = nullptr;
    const EngineResult result = IdentifyMcu(job, kMcuList, kMcuCount, &found);
    if (result == kResultOk && job.model == nullptr)
        g_mcuIndex.store(static_cast<int32_t>(found - kMcuList));
    return result;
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

EngineResult ReadFlash(uint8_t* out, uint32_t n) {
    return ReadFlash(MorvaneJob(), out, n);
}

EngineResult ReadEeprom(uint8_t* out, uint32_t n) {
    return ReadEeprom(MorvaneJob(), out, n);
}
