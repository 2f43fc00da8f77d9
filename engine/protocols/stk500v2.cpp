#include "protocols/stk500v2.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr uint8_t kMessageStart = 0x1B, kToken = 0x0E, kStatusOk = 0x00;
constexpr uint8_t kSignOn = 0x01, kLoadAddress = 0x06, kEnterProgmode = 0x10,
                  kLeaveProgmode = 0x11, kProgramFlash = 0x13, kReadFlash = 0x14,
                  kProgramEeprom = 0x15, kReadEeprom = 0x16, kReadSignature = 0x1B;
constexpr uint32_t kChunk = 256; // within the bootloader's message buffer

bool Stopped(const Stk500v2Session& s) { return s.stop != nullptr && s.stop->load() != 0; }

// One message out and its answer in: the answer's body into *answer (its
// first byte the command, its second the status). False on silence, a
// broken frame, another sequence number or a wrong checksum.
bool Exchange(Stk500v2Session& s, const std::vector<uint8_t>& body, std::vector<uint8_t>* answer,
              uint32_t timeoutMs) {
    s.sequence++;
    std::vector<uint8_t> out = {kMessageStart, s.sequence, uint8_t(body.size() >> 8),
                                uint8_t(body.size()), kToken};
    out.insert(out.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : out)
        sum ^= b;
    out.push_back(sum);
    if (!SerialWrite(*s.link, out.data(), uint32_t(out.size())))
        return false;
    uint8_t head[5];
    if (!SerialReadExactly(*s.link, head, 5, timeoutMs) || head[0] != kMessageStart ||
        head[1] != s.sequence || head[4] != kToken)
        return false;
    const uint32_t size = uint32_t(head[2] << 8 | head[3]);
    answer->resize(size + 1);
    if (size < 2 || !SerialReadExactly(*s.link, answer->data(), size + 1, s.timeoutMs))
        return false;
    sum = 0;
    for (uint8_t b : head)
        sum ^= b;
    for (uint8_t b : *answer)
        sum ^= b;
    answer->pop_back();
    return sum == 0 && (*answer)[0] == body[0];
}
bool Command(Stk500v2Session& s, const std::vector<uint8_t>& body, std::vector<uint8_t>* answer,
             uint32_t timeoutMs) {
    return Exchange(s, body, answer, timeoutMs) && (*answer)[1] == kStatusOk;
}

uint32_t Size(const Stk500v2Session& s, Stk500Memory memory) {
    return memory == Stk500Memory::Flash ? s.chip->flashBytes : s.chip->eepromBytes;
}
// The address the next commands start at: words for flash (bit 31 where the
// part needs the extended address), bytes for EEPROM.
bool LoadAddress(Stk500v2Session& s, Stk500Memory memory, uint32_t offset) {
    uint32_t value = memory == Stk500Memory::Flash ? offset / 2 : offset;
    if (memory == Stk500Memory::Flash && s.chip->flashBytes > 131072)
        value |= 0x80000000u;
    std::vector<uint8_t> answer;
    return Command(s, {kLoadAddress, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                       uint8_t(value)},
                   &answer, s.timeoutMs);
}
} // namespace

SerialResult Stk500v2Open(Stk500v2Session& s, SerialLink& link) {
    s.link = &link;
    if (!SerialConfigure(link, link.baud, kFrame8N1))
        return SerialResult::NoAnswer;
    if (link.ops->setModemLines(link.port, false, false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link.ops->setModemLines(link.port, true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    link.ops->discardInput(link.port);
    std::vector<uint8_t> answer;
    bool signedOn = false;
    for (int attempt = 0; attempt < 10 && !signedOn; attempt++) {
        signedOn = Command(s, {kSignOn}, &answer, 100);
        if (!signedOn)
            link.ops->discardInput(link.port);
    }
    if (!signedOn)
        return SerialResult::NoAnswer;
    // The ISP parameters and the programming enable instruction, which the
    // bootloader takes as they come.
    if (!Command(s, {kEnterProgmode, 200, 100, 25, 32, 0, 0x53, 3, 0xAC, 0x53, 0x00, 0x00}, &answer,
                 s.timeoutMs))
        return SerialResult::NoAnswer;
    uint8_t signature[3];
    for (uint8_t i = 0; i < 3; i++) {
        if (!Command(s, {kReadSignature, 4, 0x30, 0x00, i, 0x00}, &answer, s.timeoutMs) ||
            answer.size() < 3)
            return SerialResult::NoAnswer;
        signature[i] = answer[2];
    }
    const BootloaderChip* found = FindBootloaderChipBySignature(signature);
    if (found == nullptr || found->stkVersion != 2 || (s.chip != nullptr && s.chip != found))
        return SerialResult::UnknownChip;
    s.chip = found;
    return SerialResult::Ok;
}

void Stk500v2Close(Stk500v2Session& s) {
    if (s.link == nullptr)
        return;
    std::vector<uint8_t> answer;
    Command(s, {kLeaveProgmode, 1, 1}, &answer, s.timeoutMs);
}

SerialResult Stk500v2Read(Stk500v2Session& s, Stk500Memory memory, uint32_t offset, uint8_t* data,
                          uint32_t count) {
    if (s.chip == nullptr)
        return SerialResult::UnknownChip;
    if (offset + count > Size(s, memory) || offset + count < offset ||
        (memory == Stk500Memory::Flash && (offset & 1)))
        return SerialResult::OutOfRange;
    if (count == 0)
        return SerialResult::Ok;
    if (!LoadAddress(s, memory, offset))
        return SerialResult::NoAnswer;
    const uint8_t command = memory == Stk500Memory::Flash ? kReadFlash : kReadEeprom;
    std::vector<uint8_t> answer;
    while (count > 0) {
        // Flash goes by words: an odd last byte is read with its neighbour.
        uint32_t n = count < kChunk ? count : kChunk;
        const uint32_t asked = memory == Stk500Memory::Flash ? (n + 1) & ~1u : n;
        if (!Command(s, {command, uint8_t(asked >> 8), uint8_t(asked), 0x20}, &answer, s.timeoutMs) ||
            answer.size() != asked + 3 || answer.back() != kStatusOk)
            return SerialResult::NoAnswer;
        std::memcpy(data, answer.data() + 2, n);
        data += n;
        count -= n;
    }
    return SerialResult::Ok;
}

SerialResult Stk500v2Write(Stk500v2Session& s, Stk500Memory memory, uint32_t offset,
                           const uint8_t* data, uint32_t count) {
    if (s.chip == nullptr)
        return SerialResult::UnknownChip;
    const bool flash = memory == Stk500Memory::Flash;
    const uint32_t unit = flash ? s.chip->flashPage : kChunk;
    const uint32_t limit = flash ? s.chip->flashBytes - s.chip->bootBytes : s.chip->eepromBytes;
    if ((flash && offset % unit != 0) || offset + count > limit || offset + count < offset)
        return SerialResult::OutOfRange;
    const uint32_t end = flash ? (offset + count + unit - 1) / unit * unit : offset + count;
    std::vector<uint8_t> bytes(data, data + count);
    bytes.resize(end - offset, 0xFF);
    if (Stopped(s))
        return SerialResult::Stopped;
    if (!LoadAddress(s, memory, offset))
        return SerialResult::NoAnswer;
    std::vector<uint8_t> answer;
    for (uint32_t at = offset; at < end; at += unit) {
        if (Stopped(s))
            return SerialResult::Stopped;
        const uint32_t n = end - at < unit ? end - at : unit;
        // Mode: page mode, write the page; the ISP instructions and poll
        // values that follow are the bootloader's to ignore.
        std::vector<uint8_t> body = {uint8_t(flash ? kProgramFlash : kProgramEeprom),
                                     uint8_t(n >> 8), uint8_t(n), 0xC1, 10,
                                     uint8_t(flash ? 0x40 : 0xC1), uint8_t(flash ? 0x4C : 0xC2),
                                     0x20, 0x00, 0x00};
        body.insert(body.end(), bytes.begin() + (at - offset), bytes.begin() + (at - offset) + n);
        // EEPROM bytes take their time each before the answer.
        if (!Exchange(s, body, &answer, s.timeoutMs + (flash ? 0 : n * 5)))
            return SerialResult::NoAnswer;
        if (answer[1] != kStatusOk)
            return SerialResult::ChipError;
    }
    std::vector<uint8_t> back(count);
    const SerialResult read = Stk500v2Read(s, memory, offset, back.data(), count);
    if (read != SerialResult::Ok)
        return read;
    return std::memcmp(back.data(), data, count) == 0 ? SerialResult::Ok : SerialResult::VerifyFailed;
}
