#include "protocols/updi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr uint8_t kSynch = 0x55, kAck = 0x40;
// Control/status space.
constexpr uint8_t kStatusA = 0x00, kCtrlA = 0x02, kCtrlB = 0x03, kKeyStatus = 0x07,
                  kResetReq = 0x08, kAsiCtrlA = 0x09, kSysStatus = 0x0B;
// ASI_CTRLA.UPDICLKSEL, and the baud rate a UPDI session starts at before it
// raises the clock.
constexpr uint8_t kClk16MHz = 0x01, kClk8MHz = 0x02, kClk4MHz = 0x03;
constexpr uint32_t kDefaultClockMaxBaud = 225000, kStartBaud = 115200;
constexpr uint8_t kCtrlARsd = 0x08, kGuard2 = 0x06; // GTVAL 6: two idle bits
constexpr uint8_t kCtrlBCcdetdis = 0x08, kCtrlBUpdidis = 0x04;
constexpr uint8_t kKeyChipErase = 0x08, kKeyNvmProg = 0x10;
constexpr uint8_t kSysLocked = 0x01, kSysNvmProg = 0x08;
constexpr uint8_t kKeyNvmProgBytes[8] = {' ', 'g', 'o', 'r', 'P', 'M', 'V', 'N'};
constexpr uint8_t kKeyChipEraseBytes[8] = {'e', 's', 'a', 'r', 'E', 'M', 'V', 'N'};
constexpr uint32_t kNvmCtrl = 0x1000, kNvmStatus = 0x1002, kNvmData = 0x1006, kNvmAddr = 0x1008;
constexpr uint32_t kSigRow = 0x1100, kEepromBase = 0x1400;
constexpr uint32_t kFrameBits = 12;
// A round trip on a USB serial bridge: what a status poll costs beyond its bytes.
constexpr uint64_t kRoundTripUs = 1000;
// Version 0 commands.
constexpr uint8_t kV0Wp = 0x01, kV0Erwp = 0x03, kV0Cher = 0x05, kV0Wfu = 0x07;
constexpr uint8_t kV0Busy = 0x03, kV0WrError = 0x04;
// Version 2 commands.
constexpr uint8_t kV2Nocmd = 0x00, kV2Flwr = 0x02, kV2Flper = 0x08, kV2Eeerwr = 0x13, kV2Cher = 0x20;
constexpr uint8_t kV2Busy = 0x03, kV2Error = 0x70;

bool Stopped(const UpdiSession& s) { return s.stop != nullptr && s.stop->load() != 0; }
bool Wide(const UpdiSession& s) { return s.chip != nullptr && s.chip->nvmVersion >= 2; }

// --- link layer -----------------------------------------------------------
// Every byte sent comes back on the one wire before any answer: the echoes
// are collected behind the writes and checked when the next answer is read.
bool Send(UpdiSession& s, std::initializer_list<uint8_t> bytes) {
    s.pendingEcho.insert(s.pendingEcho.end(), bytes.begin(), bytes.end());
    s.bytesSinceCommand += bytes.size();
    return SerialWrite(*s.link, bytes.begin(), uint32_t(bytes.size()));
}
bool SendData(UpdiSession& s, const uint8_t* data, uint32_t count) {
    s.pendingEcho.insert(s.pendingEcho.end(), data, data + count);
    s.bytesSinceCommand += count;
    return SerialWrite(*s.link, data, count);
}
// Reads the echoes owed and then count answer bytes.
bool Receive(UpdiSession& s, uint8_t* answer, uint32_t count) {
    std::vector<uint8_t> in(s.pendingEcho.size() + count);
    if (!SerialReadExactly(*s.link, in.data(), uint32_t(in.size()), s.timeoutMs))
        return false;
    const bool echoOk = std::equal(s.pendingEcho.begin(), s.pendingEcho.end(), in.begin());
    std::copy(in.end() - count, in.end(), answer);
    s.pendingEcho.clear();
    return echoOk;
}
// Keeps the echoes owed short (the line's buffers are finite): takes those
// that have come, and waits for the rest only when many are owed.
bool DrainEcho(UpdiSession& s, bool all) {
    while (!s.pendingEcho.empty()) {
        const bool wait = all || s.pendingEcho.size() > 1024;
        uint8_t buffer[512];
        const uint32_t want = uint32_t(std::min<size_t>(sizeof buffer, s.pendingEcho.size()));
        const int32_t n = s.link->ops->read(s.link->port, buffer, want, wait ? s.timeoutMs : 0);
        if (n < 0 || (n == 0 && wait))
            return false;
        if (n == 0)
            return true;
        if (!std::equal(buffer, buffer + n, s.pendingEcho.begin()))
            return false;
        s.pendingEcho.erase(s.pendingEcho.begin(), s.pendingEcho.begin() + n);
    }
    return true;
}
bool Ack(UpdiSession& s) {
    if (s.rsd)
        return true;
    uint8_t a;
    return Receive(s, &a, 1) && a == kAck;
}

bool Stcs(UpdiSession& s, uint8_t address, uint8_t value) {
    return Send(s, {kSynch, uint8_t(0xC0 | address), value});
}
bool Ldcs(UpdiSession& s, uint8_t address, uint8_t* value) {
    return Send(s, {kSynch, uint8_t(0x80 | address)}) && Receive(s, value, 1);
}
bool SetRsd(UpdiSession& s, bool on) {
    if (s.rsd == on)
        return true;
    s.rsd = on;
    return Stcs(s, kCtrlA, uint8_t(kGuard2 | (on ? kCtrlARsd : 0)));
}
bool SendAddress(UpdiSession& s, uint8_t opcodeNarrow, uint32_t address) {
    if (Wide(s))
        return Send(s, {kSynch, uint8_t(opcodeNarrow | 0x08), uint8_t(address), uint8_t(address >> 8),
                        uint8_t(address >> 16)});
    return Send(s, {kSynch, uint8_t(opcodeNarrow | 0x04), uint8_t(address), uint8_t(address >> 8)});
}
bool Lds(UpdiSession& s, uint32_t address, uint8_t* value) {
    return SendAddress(s, 0x00, address) && Receive(s, value, 1);
}
bool Sts(UpdiSession& s, uint32_t address, uint8_t value) {
    return SendAddress(s, 0x40, address) && Ack(s) && Send(s, {value}) && Ack(s);
}
bool StPtr(UpdiSession& s, uint32_t address) {
    // ST ptr: the size field gives the pointer's width (two or three bytes).
    s.pointerKnown = false;
    const bool sent =
        Wide(s) ? Send(s, {kSynch, 0x6A, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16)})
                : Send(s, {kSynch, 0x69, uint8_t(address), uint8_t(address >> 8)});
    return sent && Ack(s);
}
bool Repeat(UpdiSession& s, uint32_t count) {
    return Send(s, {kSynch, 0xA0, uint8_t(count - 1)});
}
bool Key(UpdiSession& s, const uint8_t key[8]) {
    return Send(s, {kSynch, 0xE0}) && SendData(s, key, 8);
}

// --- NVM controller -------------------------------------------------------
// Waits until the controller is idle; false on a timeout; *error its error bits.
bool WaitNvmReady(UpdiSession& s, uint8_t* error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs * 5);
    const uint8_t busy = Wide(s) ? kV2Busy : kV0Busy;
    for (;;) {
        uint8_t status;
        if (!Lds(s, kNvmStatus, &status))
            return false;
        if (!(status & busy)) {
            *error = status & (Wide(s) ? kV2Error : kV0WrError);
            s.commandWaitUs = 0;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}
uint64_t SentUs(const UpdiSession& s) {
    return s.bytesSinceCommand * kFrameBits * 1000000ull / s.link->baud;
}
// A command to CTRLA, once the last one's self-timed work must be over: when
// the bytes sent since then took less time on the line than it needs, the
// line is filled with idle stores (CTRLA written as it stands, no answer)
// for the rest, which costs the line no more than the polls would (each a
// round trip, and the first ones answered "busy"), up to a few round trips;
// a longer rest (a Dx chip erase, an EEPROM byte) is asked for.
bool NvmCommand(UpdiSession& s, uint8_t command, uint32_t waitUs) {
    const uint64_t needUs = uint64_t(s.commandWaitUs) * 11 / 10;
    if (s.commandWaitUs != 0 && SentUs(s) < needUs) {
        if (needUs - SentUs(s) <= 4 * kRoundTripUs) {
            const uint8_t ctrla = uint8_t(kGuard2 | (s.rsd ? kCtrlARsd : 0));
            while (SentUs(s) < needUs)
                if (!Stcs(s, kCtrlA, ctrla))
                    return false;
        } else {
            uint8_t error;
            if (!WaitNvmReady(s, &error) || error)
                return false;
        }
    }
    // Version 2: from one write or erase enable to another only through
    // NOCMD, or the controller reports a command collision and keeps the old.
    if (Wide(s) && command != kV2Nocmd && command != s.nvmCommand && s.nvmCommand != kV2Nocmd &&
        s.nvmCommand != kV2Cher && !Sts(s, kNvmCtrl, kV2Nocmd))
        return false;
    if (!Sts(s, kNvmCtrl, command))
        return false;
    s.nvmCommand = command;
    s.bytesSinceCommand = 0;
    s.commandWaitUs = waitUs;
    return true;
}
bool Settle(UpdiSession& s) {
    uint8_t error = 0;
    return DrainEcho(s, true) && WaitNvmReady(s, &error) && error == 0;
}
// The writes UpdiWriteFlashPages left running, waited for and their errors read.
SerialResult FinishWrites(UpdiSession& s) {
    if (!s.writing)
        return SerialResult::Ok;
    s.writing = false;
    if (!Settle(s))
        return SerialResult::ChipError;
    if (Wide(s) && !NvmCommand(s, kV2Nocmd, 0))
        return SerialResult::NoAnswer;
    return SerialResult::Ok;
}

uint32_t MemoryBase(const UpdiSession& s, UpdiMemory memory) {
    switch (memory) {
    case UpdiMemory::Flash: return s.chip->flashBase;
    case UpdiMemory::Eeprom: return kEepromBase;
    case UpdiMemory::Fuses: return s.chip->fuseBase;
    case UpdiMemory::Lock: return s.chip->lockAddress;
    case UpdiMemory::UserRow: return s.chip->userRowBase;
    }
    return 0;
}
uint32_t MemorySize(const UpdiSession& s, UpdiMemory memory) {
    switch (memory) {
    case UpdiMemory::Flash: return s.chip->flashBytes;
    case UpdiMemory::Eeprom: return s.chip->eepromBytes;
    case UpdiMemory::Fuses: return s.chip->fuseCount;
    case UpdiMemory::Lock: return s.chip->lockBytes;
    case UpdiMemory::UserRow: return s.chip->userRowBytes;
    }
    return 0;
}
// The unit a write goes in: the flash page; the EEPROM page (version 0,
// where the user row is written as an EEPROM page is); on version 2 the user
// row is erased and written whole, as a flash page is.
uint32_t PageBytes(const UpdiSession& s, UpdiMemory memory) {
    if (memory == UpdiMemory::Flash)
        return s.chip->flashPage;
    if (memory == UpdiMemory::UserRow)
        return Wide(s) ? s.chip->userRowBytes : s.chip->eepromPage;
    return s.chip->eepromPage;
}

// A system reset, which also clears NVMCTRL.CTRLA.
bool ResetChip(UpdiSession& s) {
    s.nvmCommand = 0;
    return Stcs(s, kResetReq, 0x59) && Stcs(s, kResetReq, 0x00);
}

bool WaitSysStatus(UpdiSession& s, uint8_t mask, uint8_t value) {
    for (int i = 0; i < 50; i++) {
        uint8_t status;
        if (!Ldcs(s, kSysStatus, &status))
            return false;
        if ((status & mask) == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

SerialResult EnterProgramming(UpdiSession& s) {
    uint8_t status;
    if (!Ldcs(s, kSysStatus, &status))
        return SerialResult::NoAnswer;
    if (status & kSysLocked)
        return SerialResult::Locked;
    if (!(status & kSysNvmProg)) {
        uint8_t keys;
        if (!Key(s, kKeyNvmProgBytes) || !Ldcs(s, kKeyStatus, &keys))
            return SerialResult::NoAnswer;
        if (!(keys & kKeyNvmProg))
            return SerialResult::ChipError;
        if (!ResetChip(s) || !WaitSysStatus(s, kSysNvmProg, kSysNvmProg))
            return SerialResult::NoAnswer;
    }
    s.programming = true;
    return SerialResult::Ok;
}

bool ReadBlock(UpdiSession& s, uint32_t address, uint8_t* data, uint32_t count) {
    s.pointerKnown = false;
    // Up to 256 words a REPEAT: one answer each.
    while (count > 0) {
        const bool words = count >= 2;
        const uint32_t items = words ? std::min<uint32_t>(count / 2, 256) : 1;
        const uint32_t bytes = words ? items * 2 : 1;
        if (!StPtr(s, address))
            return false;
        if (items > 1 && !Repeat(s, items))
            return false;
        if (!Send(s, {kSynch, uint8_t(words ? 0x25 : 0x24)}) || !Receive(s, data, bytes))
            return false;
        address += bytes;
        data += bytes;
        count -= bytes;
    }
    return true;
}

// Stores count bytes at address with the response signature off: the
// pointer, one REPEAT, the data (words where the count is even).
bool StoreBlock(UpdiSession& s, uint32_t address, const uint8_t* data, uint32_t count) {
    if (!SetRsd(s, true))
        return false;
    if (!(s.pointerKnown && s.pointer == address) && !StPtr(s, address))
        return false;
    s.pointerKnown = true;
    s.pointer = address + count;
    while (count > 0) {
        const bool words = count >= 2;
        const uint32_t items = words ? std::min<uint32_t>(count / 2, 256) : std::min<uint32_t>(count, 256);
        const uint32_t bytes = words ? items * 2 : items;
        if (items > 1 && !Repeat(s, items))
            return false;
        if (!Send(s, {kSynch, uint8_t(words ? 0x65 : 0x64)}) || !SendData(s, data, bytes))
            return false;
        data += bytes;
        count -= bytes;
    }
    return DrainEcho(s, false);
}

// One page (or EEPROM page) written from a whole page's bytes.
bool WritePage(UpdiSession& s, UpdiMemory memory, uint32_t pageOffset, const uint8_t* page,
               uint32_t pageBytes) {
    const uint32_t address = MemoryBase(s, memory) + pageOffset;
    const UpdiChip& chip = *s.chip;
    if (!Wide(s)) {
        // Version 0: the page buffer, then erase-and-write (write alone on an
        // erased flash).
        const bool flash = memory == UpdiMemory::Flash;
        const uint8_t command = flash && s.erased ? kV0Wp : kV0Erwp;
        const uint32_t wait = !flash ? chip.eepromWriteUs
                              : s.erased ? chip.pageWriteUs
                                         : chip.pageWriteUs + chip.pageEraseUs;
        // The buffer may be loaded while the last page is still being written.
        return StoreBlock(s, address, page, pageBytes) && NvmCommand(s, command, wait);
    }
    if (memory == UpdiMemory::Flash || memory == UpdiMemory::UserRow) {
        // The chip erase leaves the user row as it was.
        if (!(memory == UpdiMemory::Flash && s.erased)) {
            // Version 2: a page erase is a write into the page under FLPER.
            if (!NvmCommand(s, kV2Flper, 0) || !SetRsd(s, true) || !Sts(s, address, 0xFF))
                return false;
            s.commandWaitUs = chip.pageEraseUs;
            if (!Settle(s) || !NvmCommand(s, kV2Flwr, 0))
                return false;
        }
        return StoreBlock(s, address, page, pageBytes);
    }
    // EEPROM under EEERWR: each byte erased and written in its own time.
    for (uint32_t i = 0; i < pageBytes; i++) {
        if (s.commandWaitUs != 0 && !Settle(s))
            return false;
        if (!SetRsd(s, true) || !Sts(s, address + i, page[i]))
            return false;
        s.bytesSinceCommand = 0;
        s.commandWaitUs = chip.eepromWriteUs;
    }
    return true;
}

SerialResult Verify(UpdiSession& s, UpdiMemory memory, uint32_t offset, const uint8_t* data,
                    uint32_t count) {
    std::vector<uint8_t> back(count);
    const SerialResult read = UpdiRead(s, memory, offset, back.data(), count);
    if (read != SerialResult::Ok)
        return read;
    return std::memcmp(back.data(), data, count) == 0 ? SerialResult::Ok
                                                      : SerialResult::VerifyFailed;
}

SerialResult WritePages(UpdiSession& s, UpdiMemory memory, uint32_t offset, const uint8_t* data,
                        uint32_t count) {
    const uint32_t pageBytes = PageBytes(s, memory);
    const uint32_t first = offset / pageBytes * pageBytes;
    const uint32_t end = (offset + count + pageBytes - 1) / pageBytes * pageBytes;
    // The pages the bytes touch, with what the chip holds around them.
    std::vector<uint8_t> pages(end - first, 0xFF);
    if (first != offset || end != offset + count) {
        const SerialResult read = UpdiRead(s, memory, first, pages.data(), end - first);
        if (read != SerialResult::Ok)
            return read;
    }
    std::memcpy(pages.data() + (offset - first), data, count);
    if (Wide(s) && memory == UpdiMemory::Eeprom && !NvmCommand(s, kV2Eeerwr, 0))
        return SerialResult::NoAnswer;
    if (Wide(s) && memory == UpdiMemory::Flash && s.erased && !NvmCommand(s, kV2Flwr, 0))
        return SerialResult::NoAnswer;
    for (uint32_t page = first; page < end; page += pageBytes) {
        if (Stopped(s)) {
            Settle(s);
            return SerialResult::Stopped;
        }
        if (!WritePage(s, memory, page, pages.data() + (page - first), pageBytes))
            return SerialResult::NoAnswer;
    }
    if (!Settle(s))
        return SerialResult::ChipError;
    if (Wide(s) && !NvmCommand(s, kV2Nocmd, 0))
        return SerialResult::NoAnswer;
    if (!SetRsd(s, false) || !DrainEcho(s, true))
        return SerialResult::NoAnswer;
    return Verify(s, memory, offset, data, count);
}

} // namespace

uint32_t UpdiClockMHzForBaud(uint32_t baud) {
    return baud <= 225000 ? 4 : baud <= 450000 ? 8 : baud <= 942840 ? 16 : 0;
}

namespace {
SerialResult OpenSession(UpdiSession& s, SerialLink& link, uint32_t baud, uint32_t mhz) {
    const UpdiChip* asked = s.chip;
    s.link = &link;
    s.pendingEcho.clear();
    s.rsd = false;
    s.programming = false;
    s.erased = false;
    s.writing = false;
    s.commandWaitUs = 0;
    s.nvmCommand = 0;
    s.pointerKnown = false;
    // Above the default clock's rate the UPDI is first reached at a rate it
    // takes at any clock.
    if (!SerialConfigure(link, baud > kDefaultClockMaxBaud ? kStartBaud : baud, kFrame8E2))
        return SerialResult::NoAnswer;
    link.ops->discardInput(link.port);
    // A UPDI that answers needs no reset; else a double break resets it
    // whatever state it was left in (each break 40 ms on the line).
    uint8_t status = 0;
    auto linkUp = [&] {
        return Stcs(s, kCtrlB, kCtrlBCcdetdis) && Stcs(s, kCtrlA, kGuard2) &&
               Ldcs(s, kStatusA, &status) && status != 0;
    };
    if (!linkUp()) {
        s.pendingEcho.clear();
        link.ops->discardInput(link.port);
        if (!SerialLowBaudBreak(link, true) || !SerialLowBaudBreak(link, true) || !linkUp())
            return SerialResult::NoAnswer;
    }
    if (baud > kDefaultClockMaxBaud) {
        // The echo of the clock's store comes at the old rate, the rest at the new.
        const uint8_t clock = mhz == 16 ? kClk16MHz : mhz == 8 ? kClk8MHz : kClk4MHz;
        if (!Stcs(s, kAsiCtrlA, clock) || !DrainEcho(s, true) ||
            !SerialConfigure(link, baud, kFrame8E2) || !Ldcs(s, kStatusA, &status) || status == 0)
            return SerialResult::NoAnswer;
    }
    const SerialResult entered = EnterProgramming(s);
    if (entered != SerialResult::Ok)
        return entered;
    // The signature row: three bytes through the pointer.
    uint8_t signature[3];
    s.chip = nullptr; // narrow addresses reach the signature row on every family
    if (!StPtr(s, kSigRow) || !Repeat(s, 3) || !Send(s, {kSynch, 0x24}) ||
        !Receive(s, signature, 3))
        return SerialResult::NoAnswer;
    const UpdiChip* found = FindUpdiChipBySignature(signature);
    if (found == nullptr || (asked != nullptr && found != asked)) {
        s.chip = asked;
        return SerialResult::UnknownChip;
    }
    s.chip = found;
    return SerialResult::Ok;
}
} // namespace

SerialResult UpdiOpen(UpdiSession& s, SerialLink& link) {
    const uint32_t baud = link.baud;
    const uint32_t mhz = UpdiClockMHzForBaud(baud);
    if (mhz == 0)
        return SerialResult::OutOfRange;
    const SerialResult result = OpenSession(s, link, baud, mhz);
    // A session that ended before the clock was raised leaves the link at
    // the rate it was given.
    if (link.baud != baud)
        SerialConfigure(link, baud, kFrame8E2);
    return result;
}

void UpdiClose(UpdiSession& s) {
    if (s.link == nullptr)
        return;
    FinishWrites(s); // no reset while a page is written
    SetRsd(s, false);
    ResetChip(s);
    Stcs(s, kCtrlB, kCtrlBUpdidis);
    DrainEcho(s, true);
    s.programming = false;
}

SerialResult UpdiChipErase(UpdiSession& s) {
    if (Stopped(s))
        return SerialResult::Stopped;
    const SerialResult finished = FinishWrites(s);
    if (finished != SerialResult::Ok)
        return finished;
    uint8_t keys;
    if (!SetRsd(s, false) || !Key(s, kKeyChipEraseBytes) || !Ldcs(s, kKeyStatus, &keys))
        return SerialResult::NoAnswer;
    if (!(keys & kKeyChipErase))
        return SerialResult::ChipError;
    if (!ResetChip(s) || !WaitSysStatus(s, kSysLocked, 0))
        return SerialResult::NoAnswer;
    s.programming = false;
    const SerialResult entered = EnterProgramming(s);
    if (entered != SerialResult::Ok)
        return entered;
    // The chip named now that it can be read.
    const UpdiChip* asked = s.chip;
    uint8_t signature[3];
    s.chip = nullptr;
    if (!StPtr(s, kSigRow) || !Repeat(s, 3) || !Send(s, {kSynch, 0x24}) ||
        !Receive(s, signature, 3))
        return SerialResult::NoAnswer;
    s.chip = FindUpdiChipBySignature(signature);
    if (s.chip == nullptr || (asked != nullptr && s.chip != asked))
        return SerialResult::UnknownChip;
    uint8_t error;
    if (!WaitNvmReady(s, &error))
        return SerialResult::NoAnswer;
    s.erased = true;
    return SerialResult::Ok;
}

SerialResult UpdiRead(UpdiSession& s, UpdiMemory memory, uint32_t offset, uint8_t* data,
                      uint32_t count) {
    if (s.chip == nullptr || !s.programming)
        return SerialResult::Locked;
    if (offset + count > MemorySize(s, memory) || offset + count < offset)
        return SerialResult::OutOfRange;
    const SerialResult finished = FinishWrites(s);
    if (finished != SerialResult::Ok)
        return finished;
    // The response signature off: the pointer's store needs no ACK, and a
    // block costs one round trip, its data.
    if (!SetRsd(s, true))
        return SerialResult::NoAnswer;
    return ReadBlock(s, MemoryBase(s, memory) + offset, data, count) ? SerialResult::Ok
                                                                     : SerialResult::NoAnswer;
}

SerialResult UpdiWrite(UpdiSession& s, UpdiMemory memory, uint32_t offset, const uint8_t* data,
                       uint32_t count) {
    if (s.chip == nullptr || !s.programming)
        return SerialResult::Locked;
    if (offset + count > MemorySize(s, memory) || offset + count < offset)
        return SerialResult::OutOfRange;
    if (Stopped(s))
        return SerialResult::Stopped;
    const SerialResult finished = FinishWrites(s);
    if (finished != SerialResult::Ok)
        return finished;
    if (memory != UpdiMemory::Fuses && memory != UpdiMemory::Lock) {
        if (memory == UpdiMemory::Flash)
            s.erased = false; // pages already written are erased again first
        return WritePages(s, memory, offset, data, count);
    }
    // Fuses and the lock, one byte at a time: version 0 through ADDR/DATA and
    // WFU, version 2 as EEPROM bytes under EEERWR.
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t address = MemoryBase(s, memory) + offset + i;
        if (!SetRsd(s, true))
            return SerialResult::NoAnswer;
        if (!Wide(s)) {
            if (!Sts(s, kNvmAddr, uint8_t(address)) || !Sts(s, kNvmAddr + 1, uint8_t(address >> 8)) ||
                !Sts(s, kNvmData, data[i]) || !NvmCommand(s, kV0Wfu, s.chip->eepromWriteUs))
                return SerialResult::NoAnswer;
        } else {
            if (!NvmCommand(s, kV2Eeerwr, 0) || !Sts(s, address, data[i]))
                return SerialResult::NoAnswer;
            s.bytesSinceCommand = 0;
            s.commandWaitUs = s.chip->eepromWriteUs;
        }
        if (!Settle(s))
            return SerialResult::ChipError;
        if (Wide(s) && !NvmCommand(s, kV2Nocmd, 0))
            return SerialResult::NoAnswer;
    }
    if (!SetRsd(s, false))
        return SerialResult::NoAnswer;
    return Verify(s, memory, offset, data, count);
}

SerialResult UpdiWriteFlashPages(UpdiSession& s, uint32_t offset, const uint8_t* data,
                                 uint32_t count) {
    if (s.chip == nullptr || !s.programming)
        return SerialResult::Locked;
    const uint32_t pageBytes = s.chip->flashPage;
    if (offset % pageBytes != 0 || count % pageBytes != 0 || offset + count > s.chip->flashBytes ||
        offset + count < offset)
        return SerialResult::OutOfRange;
    s.writing = true;
    // Version 2: on an erased flash one FLWR for every page that follows.
    if (!SetRsd(s, true) ||
        (Wide(s) && s.erased && s.nvmCommand != kV2Flwr && !NvmCommand(s, kV2Flwr, 0)))
        return SerialResult::NoAnswer;
    for (uint32_t at = 0; at < count; at += pageBytes)
        if (!WritePage(s, UpdiMemory::Flash, offset + at, data + at, pageBytes))
            return SerialResult::NoAnswer;
    return SerialResult::Ok;
}

SerialResult UpdiProgramFlash(UpdiSession& s, const uint8_t* image, uint32_t count) {
    if (s.chip == nullptr || !s.programming)
        return SerialResult::Locked;
    if (count > s.chip->flashBytes)
        return SerialResult::OutOfRange;
    // Everything that could refuse has run: a stop now leaves the chip as it was.
    if (Stopped(s))
        return SerialResult::Stopped;
    const SerialResult finished = FinishWrites(s);
    if (finished != SerialResult::Ok)
        return finished;
    // The NVM controller's chip erase (the key's erase would also clear the lock).
    if (!SetRsd(s, true) || !NvmCommand(s, Wide(s) ? kV2Cher : kV0Cher, s.chip->chipEraseUs) ||
        !Settle(s))
        return SerialResult::ChipError;
    if (Wide(s) && !NvmCommand(s, kV2Nocmd, 0))
        return SerialResult::NoAnswer;
    s.erased = true;
    const uint32_t rounded = std::min(s.chip->flashBytes,
                                      (count + s.chip->flashPage - 1) / s.chip->flashPage * s.chip->flashPage);
    std::vector<uint8_t> padded(image, image + count);
    padded.resize(rounded, 0xFF);
    const SerialResult written = WritePages(s, UpdiMemory::Flash, 0, padded.data(), rounded);
    s.erased = false;
    return written;
}
