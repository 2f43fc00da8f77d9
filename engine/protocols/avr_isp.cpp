#include "avr_isp.h"

#include <initializer_list>

#include "host_wait.h"
#include "model_steps.h"

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kPollReads = 101;
constexpr uint32_t kEnableWaitMs = 200;

// First two bytes of the read and write instructions, by MegaByte (lock,
// extended, high, low).
constexpr uint8_t kReadInstruction[4][2] = {{0x58, 0x00}, {0x50, 0x08}, {0x58, 0x08}, {0x50, 0x00}};
constexpr uint8_t kWriteInstruction[4][2] = {{0xAC, 0xE0}, {0xAC, 0xA4}, {0xAC, 0xA8}, {0xAC, 0xA0}};

int Fast(const EngineJob& job) {
    return JobFast(job) ? 1 : 0;
}

void Put(uint8_t* at, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at[3] = d;
}

bool Send(const EngineJob& job, uint8_t* instruction, int hardware) {
    return JobLink(job).avrTransfer(job.device, 4, instruction, hardware) != 0;
}

bool Programmed(uint8_t answer) {
    return answer != kErased;
}

EngineResult Identify(const EngineJob& job, const McuInfo* model, const RowList& rows,
                      const McuInfo** found) {
    const IspLink& link = JobLink(job);
    if (!link.avrHoldReset(job.device) || !link.avrResetPulse(job.device))
        return kResultTransferFailed;
    SleepMs(kEnableWaitMs);

    uint8_t enable[4] = {0xAC, 0x53, 0xFF, kNoValue};
    if (!Send(job, enable, 0)) return kResultTransferFailed;
    if (enable[2] != 0x53) return kResultNoAnswer;

    uint8_t signature[3];
    for (uint8_t i = 0; i < 3; ++i) {
        uint8_t read[4] = {0x30, 0x00, i, kNoValue};
        if (!Send(job, read, 0)) return kResultTransferFailed;
        signature[i] = read[3];
        if (i == 0 && signature[0] != 0x1E) return kResultWrongModel;
        if (i == 1 && model != nullptr && signature[1] != model->signature[1])
            return kResultWrongModel;
    }
    if (model != nullptr) {
        if (signature[2] != model->signature[2]) return kResultWrongModel;
        *found = model;
        return kResultOk;
    }
    // The first resolved row of this protocol with the signature.
    for (int32_t k = 0; k < rows.count; ++k) {
        const McuInfo& row = rows.At(k);
        if (&ProtocolOfRow(&row) == &kAvrIspProtocol && row.flashBytes != 0 &&
            row.signature[1] == signature[1] && row.signature[2] == signature[2]) {
            *found = &row;
            return kResultOk;
        }
    }
    return kResultUnsupported;
}

EngineResult ReadSignature(const EngineJob& job, uint8_t signature[3]) {
    for (uint8_t i = 0; i < 3; ++i) {
        uint8_t read[4] = {0x30, 0x00, i, kNoValue};
        if (!Send(job, read, 0)) return kResultTransferFailed;
        signature[i] = read[3];
    }
    return kResultOk;
}

int LetRun(const EngineJob& job) {
    return JobLink(job).avrRelease(job.device);
}

EngineResult EraseChip(const EngineJob& job, const McuInfo& model) {
    uint8_t erase[4] = {0xAC, 0x80, 0xFF, kNoValue};
    if (!Send(job, erase, 0)) return kResultTransferFailed;
    return WaitFor(job.device, model.eraseWait, 0, JobLink(job));
}

// A page write whose wait failed (a lost call, a chip that stayed busy) may
// still be running, and on a chip whose datasheet allows no other access
// until the page is written, the next instruction (an EEPROM put back after
// the failure, a retry) would cost the page and answer wrongly: the chip is
// left its page's write time first.
void LeaveThePageItsWriteTime(const McuInfo& model) {
    const uint32_t us = model.times.flashUs != 0 ? model.times.flashUs : 4500;
    SleepMs((us + 999) / 1000);
}

// Loads the page buffer, writes the page and waits for it.
EngineResult WriteFlashPage(const EngineJob& job, const McuInfo& model, uint32_t number,
                            uint32_t offset, const uint8_t* page, int32_t* segment) {
    const uint32_t size = model.flashPageBytes;
    bool blank = true;
    for (uint32_t k = 0; k < size && blank; ++k)
        blank = page[k] == kErased;
    // The erase left it so.
    if (blank) return kResultOk;
    const IspLink& link = JobLink(job);
    const EngineResult selected =
        SelectFlashSegment(job.device, model, offset, Fast(job), segment, link);
    if (selected != kResultOk) return selected;

    const uint32_t words = size / 2;
    uint8_t instructions[4 * kMaxFlashPageBytes];
    for (uint32_t j = 0; j < words; ++j) {
        Put(&instructions[8 * j], 0x40, 0x00, static_cast<uint8_t>(j), page[2 * j]);
        Put(&instructions[8 * j + 4], 0x48, 0x00, static_cast<uint8_t>(j), page[2 * j + 1]);
    }
    if (!AvrSendInstructions(job, 2 * words, instructions)) return kResultTransferFailed;

    const uint32_t shift = CountBits(words - 1);
    uint8_t write[4] = {0x4C, static_cast<uint8_t>(number >> (8 - shift)),
                        static_cast<uint8_t>(number << shift), kNoValue};
    const bool exclusive = model.pageWait.rule != kWaitValuePoll;
    if (!Send(job, write, Fast(job))) {
        if (exclusive) LeaveThePageItsWriteTime(model);
        return kResultTransferFailed;
    }
    // The record's wait: Poll RDY/BSY where the datasheet allows nothing else
    // until the page is written; MORVANE's rows read the page's first
    // programmed byte back until it is no longer 0xFF.
    if (exclusive) {
        const EngineResult waited = WaitFor(job.device, model.pageWait, Fast(job), link);
        if (waited != kResultOk) LeaveThePageItsWriteTime(model);
        return waited;
    }

    uint32_t first = 0;
    while (page[first] == kErased)
        ++first;
    const uint32_t word = offset / 2 + first / 2;
    const uint8_t poll[4] = {static_cast<uint8_t>(first & 1 ? 0x28 : 0x20),
                             static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), kNoValue};
    return PollUntil(job.device, Fast(job), poll, Programmed, kPollReads, 0, link);
}

EngineResult ReadFlashPage(const EngineJob& job, const McuInfo& model, uint32_t offset,
                           uint8_t* page, int32_t* segment) {
    const EngineResult selected =
        SelectFlashSegment(job.device, model, offset, Fast(job), segment, JobLink(job));
    if (selected != kResultOk) return selected;
    return ReadAvrFlashPage(job, model.flashPageBytes, offset, page);
}

EngineResult ReadConfigByte(const EngineJob& job, int byte, uint8_t* value) {
    uint8_t instruction[4] = {kReadInstruction[byte][0], kReadInstruction[byte][1], 0x00,
                              kNoValue};
    if (!Send(job, instruction, 0)) return kResultTransferFailed;
    *value = instruction[3];
    return kResultOk;
}

EngineResult WriteConfigByte(const EngineJob& job, int byte, uint8_t value) {
    uint8_t instruction[4] = {kWriteInstruction[byte][0], kWriteInstruction[byte][1], 0x00, value};
    return Send(job, instruction, 0) ? kResultOk : kResultTransferFailed;
}

EngineResult ReadLock(const EngineJob& job, const McuInfo& model, MemoryLock* lock) {
    *lock = MemoryLock{false, false, 0xFF, 0};
    if (model.flashBytes == 0) return kResultUnsupported;
    uint8_t value = 0xFF;
    if (ReadConfigByte(job, 0, &value) != kResultOk) return kResultTransferFailed;
    lock->lockByte = value;
    lock->writeDisabled = (~value & model.locks.writeLockedBy) != 0;
    lock->readDisabled = (~value & model.locks.readLockedBy) != 0;
    return kResultOk;
}

// Values that identification did not read, at addresses spread over the memories.
uint32_t StreamProbes(const McuInfo& model, uint8_t (*probes)[4]) {
    uint32_t count = 0;
    auto put = [&](uint8_t a, uint8_t b, uint8_t c) { Put(probes[count++], a, b, c, kNoValue); };
    for (uint8_t k = 0; k < 3; ++k)
        put(0x30, 0x00, k); // signature bytes
    put(0x38, 0x00, 0x00);  // calibration byte
    put(0x58, 0x00, 0x00);  // lock byte
    put(0x50, 0x00, 0x00);  // low fuse
    put(0x58, 0x08, 0x00);  // high fuse
    const uint32_t lastWord = model.flashBytes / 2 - 1;
    for (uint32_t word : {0u, 0x0555u & lastWord, 0x02AAu & lastWord, lastWord}) {
        put(0x20, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word));
        put(0x28, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word));
    }
    if (model.eepromBytes != 0) {
        const uint32_t last = model.eepromBytes - 1;
        for (uint32_t a : {0x0155u & last, last})
            put(0xA0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a));
    }
    return count;
}

void PutEepromRead(uint8_t* at, uint32_t address, uint8_t fill) {
    Put(at, 0xA0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), fill);
}
void PutEepromWrite(uint8_t* at, uint32_t address, uint8_t value) {
    Put(at, 0xC0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value);
}
void PutEepromLoad(uint8_t* at, uint32_t offset, uint8_t value) {
    Put(at, 0xC1, 0x00, static_cast<uint8_t>(offset), value);
}
void PutEepromPageWrite(uint8_t* at, uint32_t address) {
    Put(at, 0xC2, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), kNoValue);
}

const IspEeprom kAvrEeprom = {PutEepromRead, PutEepromWrite, PutEepromLoad, PutEepromPageWrite};

} // namespace

const IspProtocol kAvrIspProtocol = {
    "ATmega serial programming",
    Identify,
    ReadSignature,
    LetRun,
    EraseChip,
    WriteFlashPage,
    ReadFlashPage,
    ReadLock,
    ReadConfigByte,
    WriteConfigByte,
    StreamProbes,
    &kAvrEeprom,
    kConfigFuseBytes,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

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
        Put(&instructions[8 * j], 0x20, high, low, kNoValue);
        Put(&instructions[8 * j + 4], 0x28, high, low, kNoValue);
    }
    if (!AvrSendInstructions(job, 2 * words, instructions)) return kResultTransferFailed;
    for (uint32_t k = 0; k < size; ++k)
        page[k] = instructions[4 * k + 3];
    return kResultOk;
}

bool AvrSendInstructions(const EngineJob& job, uint32_t count, uint8_t* instructions) {
    const IspLink& link = JobLink(job);
    if (Fast(job)) return link.avrTransfer(job.device, 4 * count, instructions, 1) != 0;
    if (job.batchBitBang) return link.avrBatch(job.device, count, instructions) != 0;
    for (uint32_t k = 0; k < count; ++k)
        if (!Send(job, instructions + 4 * k, 0)) return false;
    return true;
}
