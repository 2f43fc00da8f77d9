#include "at89_isp.h"

#include "host_wait.h"
#include "model_steps.h"

namespace {

constexpr uint32_t kLockWaitMs = 5;
constexpr uint32_t kMaxPage = kMaxFlashPageBytes;

bool Exchange(const EngineJob& job, uint32_t outCount, const uint8_t* out, uint32_t inCount,
              uint8_t* in) {
    return JobLink(job).at89Exchange(job.device, outCount, out, inCount, in) != 0;
}

EngineResult Identify(const EngineJob& job, const McuInfo* model, const RowList&,
                      const McuInfo** found) {
    // No detection: the model is chosen.
    if (model == nullptr) return kResultUnsupported;
    const IspLink& link = JobLink(job);
    if (!link.at89LinesLow(job.device)) return kResultTransferFailed;
    SleepMs(1);
    if (!link.at89HoldReset(job.device)) return kResultTransferFailed;
    SleepMs(100);

    const uint8_t enable[3] = {0xAC, 0x53, 0x00};
    uint8_t answer = 0;
    if (!Exchange(job, 3, enable, 1, &answer)) return kResultTransferFailed;
    if (answer != 0x69) return kResultNoAnswer;
    SleepMs(20);

    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t read[3] = {0x28, i, 0x00};
        uint8_t value = 0;
        if (!Exchange(job, 3, read, 1, &value)) return kResultTransferFailed;
        if (value != model->signature[i]) return i == 0 ? kResultNoAnswer : kResultWrongModel;
    }
    *found = model;
    return kResultOk;
}

EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]) {
    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t read[3] = {0x28, i, 0x00};
        if (!Exchange(job, 3, read, 1, &signature[i])) return kResultTransferFailed;
    }
    return kResultOk;
}

int LetRun(const EngineJob& job) {
    return JobLink(job).at89Release(job.device);
}

EngineResult EraseChip(const EngineJob& job, const McuInfo& model) {
    const uint8_t erase[4] = {0xAC, 0x80, kNoValue, kNoValue};
    if (!JobLink(job).at89Send(job.device, 4, erase)) return kResultTransferFailed;
    return WaitFor(job.device, model.eraseWait, 0, JobLink(job));
}

// Every page is written, erased bytes included: the page write's delays pace it.
EngineResult WriteFlashPage(const EngineJob& job, const McuInfo& model, uint32_t number, uint32_t,
                            const uint8_t* page, int32_t*) {
    const uint32_t size = model.flashPageBytes;
    uint8_t command[2 + kMaxPage];
    command[0] = 0x50;
    command[1] = static_cast<uint8_t>(number);
    for (uint32_t k = 0; k < size; ++k)
        command[2 + k] = page[k];
    return JobLink(job).at89Send(job.device, 2 + size, command) ? kResultOk
                                                                  : kResultTransferFailed;
}

EngineResult ReadFlashPage(const EngineJob& job, const McuInfo& model, uint32_t offset,
                           uint8_t* page, int32_t*) {
    const uint32_t size = model.flashPageBytes;
    const uint8_t read[2] = {0x30, static_cast<uint8_t>(offset / size)};
    return Exchange(job, 2, read, size, page) ? kResultOk : kResultTransferFailed;
}

EngineResult ReadLock(const EngineJob& job, const McuInfo& model, MemoryLock* lock) {
    *lock = MemoryLock{false, false, 0xFF, 0};
    uint8_t bits = 0;
    const EngineResult read = ReadAt89LockBits(job, &bits);
    lock->lockByte = bits;
    lock->at89Mode = At89LockModeOf(bits);
    lock->writeDisabled = (bits & model.locks.writeLockedBy) != 0;
    lock->readDisabled = (bits & model.locks.readLockedBy) != 0;
    return read;
}

EngineJob DeviceJob(uint32_t deviceIndex) {
    EngineJob job{deviceIndex, nullptr, nullptr, nullptr, nullptr};
    job.protocol = &kAt89IspProtocol;
    return job;
}

} // namespace

const IspProtocol kAt89IspProtocol = {
    "AT89S5x serial programming",
    Identify,
    ReadSignature,
    LetRun,
    EraseChip,
    WriteFlashPage,
    ReadFlashPage,
    ReadLock,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kConfigLockMode,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

EngineResult ReadAt89LockBits(const EngineJob& job, uint8_t* bits) {
    const uint8_t instruction[3] = {0x24, kNoValue, kNoValue};
    uint8_t value = 0;
    if (!Exchange(job, 3, instruction, 1, &value)) return kResultTransferFailed;
    // Here a 1 bit is a lock bit in force.
    *bits = static_cast<uint8_t>(value & (kAt89Lb1 | kAt89Lb2 | kAt89Lb3));
    return kResultOk;
}

EngineResult ReadAt89LockBits(uint32_t deviceIndex, uint8_t* bits) {
    return ReadAt89LockBits(DeviceJob(deviceIndex), bits);
}

int32_t At89LockModeOf(uint8_t bits) {
    return (bits & kAt89Lb3) ? 3 : (bits & kAt89Lb2) ? 2 : (bits & kAt89Lb1) ? 1 : 0;
}

uint8_t At89LockModeBits(int32_t lockMode) {
    const uint8_t bits[kAt89LockModeCount] = {0, kAt89Lb1, kAt89Lb1 | kAt89Lb2,
                                              kAt89Lb1 | kAt89Lb2 | kAt89Lb3};
    return lockMode >= 0 && lockMode < kAt89LockModeCount ? bits[lockMode] : 0;
}

EngineResult WriteAt89Lock(const EngineJob& job, int32_t lockMode) {
    if (lockMode < 0 || lockMode >= kAt89LockModeCount) return kResultUnsupported;
    for (int32_t j = 0; j <= lockMode; ++j) {
        const uint8_t instruction[4] = {0xAC, static_cast<uint8_t>(0xE0 + j), kNoValue, kNoValue};
        if (!JobLink(job).at89Send(job.device, 4, instruction)) return kResultTransferFailed;
        SleepMs(kLockWaitMs);
    }
    return kResultOk;
}

EngineResult WriteAt89Lock(uint32_t deviceIndex, int32_t lockMode) {
    return WriteAt89Lock(DeviceJob(deviceIndex), lockMode);
}
