#include "model_steps.h"

#include "isp_protocol.h"
#include "host_wait.h"

namespace {

constexpr uint32_t kMaxEepromPage = 8;
constexpr uint8_t kBusyBit = 0x01; // Poll RDY/BSY: 1 while a write is under way

uint32_t WholeMs(uint32_t us) {
    return (us + 999) / 1000;
}

} // namespace

EngineResult SelectFlashSegment(uint32_t deviceIndex, const McuInfo& model, uint32_t offset,
                                int hardware, int32_t* segment, const IspLink& link) {
    if (!NeedsExtendedAddress(model)) return kResultOk;
    const int32_t wanted = static_cast<int32_t>(offset / kFlashSegmentBytes);
    if (wanted == *segment) return kResultOk;
    uint8_t load[4] = {0x4D, 0x00, static_cast<uint8_t>(wanted), 0x00};
    if (!link.avrTransfer(deviceIndex, 4, load, hardware)) return kResultTransferFailed;
    *segment = wanted;
    return kResultOk;
}

EngineResult PollUntil(uint32_t deviceIndex, int hardware, const uint8_t instruction[4],
                       bool (*done)(uint8_t answer), uint32_t limit, uint32_t pauseMs, const IspLink& link) {
    for (uint32_t polls = 1;; ++polls) {
        uint8_t poll[4] = {instruction[0], instruction[1], instruction[2], instruction[3]};
        if (!link.avrTransfer(deviceIndex, 4, poll, hardware)) return kResultTransferFailed;
        if (done(poll[3])) return kResultOk;
        if (polls >= limit) return kResultVerifyFailed;
        if (pauseMs != 0) SleepMs(pauseMs);
    }
}

namespace {
bool Ready(uint8_t answer) {
    return (answer & kBusyBit) == 0;
}
} // namespace

EngineResult WaitReady(uint32_t deviceIndex, int hardware, uint32_t us, bool poll,
                       const IspLink& link) {
    if (!poll) {
        SleepMs(WholeMs(us));
        return kResultOk;
    }
    SleepMs(us / 1000);
    const uint8_t readyPoll[4] = {0xF0, 0x00, 0x00, kNoValue};
    return PollUntil(deviceIndex, hardware, readyPoll, Ready, kReadyPolls, 1, link);
}

EngineResult WaitSelfTimed(uint32_t deviceIndex, const McuInfo& model, uint32_t us, int hardware,
                           const IspLink& link) {
    return WaitReady(deviceIndex, hardware, us, model.readyPoll, link);
}

EngineResult WaitFor(uint32_t deviceIndex, const WriteWait& wait, int hardware,
                     const IspLink& link) {
    return WaitReady(deviceIndex, hardware, wait.us, wait.rule == kWaitReadyPoll, link);
}

EngineResult WriteEepromPage(uint32_t deviceIndex, const McuInfo& model, uint32_t address,
                             const uint8_t* image, uint32_t count, int hardware,
                             const IspLink& link) {
    const uint32_t size = model.eepromPageBytes;
    if (size == 0 || size > kMaxEepromPage || count == 0 || count > size ||
        address % size + count > size)
        return kResultUnsupported;
    const IspEeprom& eeprom = *kAvrIspProtocol.eeprom;
    uint8_t instructions[4 * (kMaxEepromPage + 1)];
    uint32_t length = 0;
    for (uint32_t k = 0; k < count; ++k, length += 4)
        eeprom.putLoad(&instructions[length], (address + k) % size, image[k]);
    eeprom.putPageWrite(&instructions[length], address & ~(size - 1));
    length += 4;
    if (hardware) {
        if (!link.avrTransfer(deviceIndex, length, instructions, 1)) return kResultTransferFailed;
    } else {
        for (uint32_t at = 0; at < length; at += 4)
            if (!link.avrTransfer(deviceIndex, 4, instructions + at, 0))
                return kResultTransferFailed;
    }
    return WaitFor(deviceIndex, model.eepromWait, hardware, link);
}
