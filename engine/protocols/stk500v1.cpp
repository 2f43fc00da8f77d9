#include "protocols/stk500v1.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr uint8_t kOk = 0x10, kInsync = 0x14, kEop = 0x20;
constexpr uint8_t kGetSync = 0x30, kEnterProgmode = 0x50, kLeaveProgmode = 0x51,
                  kLoadAddress = 0x55, kProgPage = 0x64, kReadPage = 0x74, kReadSign = 0x75;
constexpr uint32_t kReadChunk = 256;
constexpr uint32_t kEepromChunk = 128;

bool Stopped(const Stk500Session& s) { return s.stop != nullptr && s.stop->load() != 0; }

// Sends one or more commands at once and reads their answers: each INSYNC,
// its data, OK.
bool Exchange(Stk500Session& s, const std::vector<uint8_t>& out, uint8_t* answer, uint32_t count,
              uint32_t timeoutMs) {
    return SerialWrite(*s.link, out.data(), uint32_t(out.size())) &&
           SerialReadExactly(*s.link, answer, count, timeoutMs);
}
bool Simple(Stk500Session& s, uint8_t command) {
    uint8_t a[2];
    return Exchange(s, {command, kEop}, a, 2, s.timeoutMs) && a[0] == kInsync && a[1] == kOk;
}
void LoadAddress(std::vector<uint8_t>& out, uint32_t byteAddress) {
    const uint32_t word = byteAddress / 2;
    out.insert(out.end(), {kLoadAddress, uint8_t(word), uint8_t(word >> 8), kEop});
}
uint32_t Size(const Stk500Session& s, Stk500Memory memory) {
    return memory == Stk500Memory::Flash ? s.chip->flashBytes : s.chip->eepromBytes;
}
} // namespace

SerialResult Stk500Open(Stk500Session& s, SerialLink& link) {
    s.link = &link;
    if (!SerialConfigure(link, link.baud, kFrame8N1))
        return SerialResult::NoAnswer;
    // DTR/RTS low then high: the board's capacitor turns the edge into a reset.
    if (link.ops->setModemLines(link.port, false, false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link.ops->setModemLines(link.port, true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    link.ops->discardInput(link.port);
    bool synced = false;
    for (int attempt = 0; attempt < 10 && !synced; attempt++) {
        uint8_t a[2];
        synced = Exchange(s, {kGetSync, kEop}, a, 2, 100) && a[0] == kInsync && a[1] == kOk;
        if (!synced)
            link.ops->discardInput(link.port);
    }
    if (!synced)
        return SerialResult::NoAnswer;
    uint8_t sign[5];
    if (!Exchange(s, {kReadSign, kEop}, sign, 5, s.timeoutMs) || sign[0] != kInsync || sign[4] != kOk)
        return SerialResult::NoAnswer;
    const BootloaderChip* found = FindBootloaderChipBySignature(sign + 1);
    if (found == nullptr || (s.chip != nullptr && s.chip != found))
        return SerialResult::UnknownChip;
    s.chip = found;
    return Simple(s, kEnterProgmode) ? SerialResult::Ok : SerialResult::NoAnswer;
}

void Stk500Close(Stk500Session& s) {
    if (s.link != nullptr)
        Simple(s, kLeaveProgmode);
}

SerialResult Stk500Read(Stk500Session& s, Stk500Memory memory, uint32_t offset, uint8_t* data,
                        uint32_t count) {
    if (s.chip == nullptr)
        return SerialResult::UnknownChip;
    if (offset + count > Size(s, memory) || (offset & 1))
        return SerialResult::OutOfRange;
    const uint8_t type = memory == Stk500Memory::Flash ? 'F' : 'E';
    std::vector<uint8_t> answer(2 + kReadChunk + 2);
    while (count > 0) {
        const uint32_t n = count < kReadChunk ? count : kReadChunk;
        std::vector<uint8_t> out;
        LoadAddress(out, offset);
        out.insert(out.end(), {kReadPage, uint8_t(n >> 8), uint8_t(n), type, kEop});
        if (!Exchange(s, out, answer.data(), n + 4, s.timeoutMs) || answer[0] != kInsync ||
            answer[1] != kOk || answer[2] != kInsync || answer[n + 3] != kOk)
            return SerialResult::NoAnswer;
        std::memcpy(data, answer.data() + 3, n);
        data += n;
        offset += n;
        count -= n;
    }
    return SerialResult::Ok;
}

SerialResult Stk500WritePages(Stk500Session& s, Stk500Memory memory, uint32_t offset,
                              const uint8_t* data, uint32_t count) {
    if (s.chip == nullptr)
        return SerialResult::UnknownChip;
    const bool flash = memory == Stk500Memory::Flash;
    const uint32_t unit = flash ? s.chip->flashPage : kEepromChunk;
    // The bootloader's own section stays as it is.
    const uint32_t limit = flash ? s.chip->flashBytes - s.chip->bootBytes : s.chip->eepromBytes;
    if (offset % (flash ? unit : 2) != 0 || offset + count > limit)
        return SerialResult::OutOfRange;
    const uint32_t end = flash ? (offset + count + unit - 1) / unit * unit : offset + count;
    std::vector<uint8_t> bytes(data, data + count);
    bytes.resize(end - offset, 0xFF);
    // Pages already checked out go one per round trip.
    for (uint32_t at = offset; at < end; at += unit) {
        if (Stopped(s))
            return SerialResult::Stopped;
        uint32_t n = end - at < unit ? end - at : unit;
        std::vector<uint8_t> out;
        LoadAddress(out, at);
        out.insert(out.end(), {kProgPage, uint8_t(n >> 8), uint8_t(n), uint8_t(flash ? 'F' : 'E')});
        out.insert(out.end(), bytes.begin() + (at - offset), bytes.begin() + (at - offset) + n);
        out.push_back(kEop);
        uint8_t a[4];
        // EEPROM bytes take their time each before the answer.
        const uint32_t wait = s.timeoutMs + (flash ? 0 : n * 5);
        if (!Exchange(s, out, a, 4, wait) || a[0] != kInsync || a[1] != kOk || a[2] != kInsync)
            return SerialResult::NoAnswer;
        if (a[3] != kOk)
            return SerialResult::ChipError;
    }
    return SerialResult::Ok;
}

SerialResult Stk500Write(Stk500Session& s, Stk500Memory memory, uint32_t offset,
                         const uint8_t* data, uint32_t count) {
    const SerialResult written = Stk500WritePages(s, memory, offset, data, count);
    if (written != SerialResult::Ok)
        return written;
    std::vector<uint8_t> back(count);
    const SerialResult read = Stk500Read(s, memory, offset, back.data(), count);
    if (read != SerialResult::Ok)
        return read;
    return std::memcmp(back.data(), data, count) == 0 ? SerialResult::Ok : SerialResult::VerifyFailed;
}
