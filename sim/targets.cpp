#include "targets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace kq417sim {

// The models of the MCU list. tWD_EEPROM from each datasheet's table
// "Minimum Wait Delay Before Writing the Next Flash or EEPROM Location":
// 9.0 ms for the ATmega8 (2486), ATmega16 (2466), ATmega32 (2503), ATmega64
// (2490), ATmega128 (2467), ATmega8515 (2512) and ATmega8535 (2502); 3.6 ms for
// the ATmega48/88/168 (2545), which also poll RDY/BSY and have 4-byte EEPROM
// pages. Their other times are the Timing defaults.
const ModelInfo kModels[] = {
    // clang-format off
    {"atmega8", Family::Avr, {0x1E, 0x93, 0x07}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, false, 0, 9000},
    {"atmega16", Family::Avr, {0x1E, 0x94, 0x03}, 16384, 128, 512, 0xE1, 0x99, 0xFF, 0x00, false, 0, 9000},
    {"atmega32", Family::Avr, {0x1E, 0x95, 0x02}, 32768, 128, 1024, 0xE1, 0x99, 0xFF, 0x00, false, 0, 9000},
    {"atmega64", Family::Avr, {0x1E, 0x96, 0x02}, 65536, 256, 2048, 0xE1, 0x99, 0xFD, 0x03, false, 0, 9000},
    {"atmega128", Family::Avr, {0x1E, 0x97, 0x02}, 131072, 256, 4096, 0xE1, 0x99, 0xFD, 0x03, false, 0, 9000},
    {"atmega8515", Family::Avr, {0x1E, 0x93, 0x06}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, false, 0, 9000},
    {"atmega8535", Family::Avr, {0x1E, 0x93, 0x08}, 8192, 64, 512, 0xE1, 0xD9, 0xFF, 0x00, false, 0, 9000},
    {"atmega48", Family::Avr, {0x1E, 0x92, 0x05}, 4096, 64, 256, 0x62, 0xDF, 0xFF, 0x01, true, 0, 3600, 0, 4},
    {"atmega88", Family::Avr, {0x1E, 0x93, 0x0A}, 8192, 64, 512, 0x62, 0xDF, 0xF9, 0x07, true, 0, 3600, 0, 4},
    {"atmega168", Family::Avr, {0x1E, 0x94, 0x06}, 16384, 128, 512, 0x62, 0xDF, 0xF9, 0x07, true, 0, 3600, 0, 4},
    {"at89s51", Family::At89, {0x1E, 0x51, 0x06}, 4096, 256, 0, 0xFF, 0xFF, 0xFF, 0x00, false},
    {"at89s52", Family::At89, {0x1E, 0x52, 0x06}, 8192, 256, 0, 0xFF, 0xFF, 0xFF, 0x00, false},
// The further models, from their datasheets: signature, flash, page, EEPROM,
// fuses as shipped (low, high, extended) and the implemented extended bits,
// tWD_FLASH, tWD_EEPROM, tWD_ERASE (us), EEPROM page, implemented lock bits.
#define AVR(name, s1, s2, flash, page, eeprom, low, high, ext, extMask, tFlash, tEeprom, tErase,  \
            eepromPage, lockMask)                                                                \
    {name, Family::Avr, {0x1E, s1, s2}, flash, page, eeprom, low, high, ext, extMask, true,       \
     tFlash, tEeprom, tErase, eepromPage, lockMask, 0xFF, 0x20, 0x00, 0x08, 0x00, true}
    AVR("atmega48p",   0x92, 0x0A,   4096,  64,  256, 0x62, 0xDF, 0xFF, 0x01, 4500, 3600, 45000, 4, 0x03),
    AVR("atmega88p",   0x93, 0x0F,   8192,  64,  512, 0x62, 0xDF, 0xF9, 0x07, 4500, 3600, 10500, 4, 0x3F),
    AVR("atmega168p",  0x94, 0x0B,  16384, 128,  512, 0x62, 0xDF, 0xF9, 0x07, 4500, 3600, 10500, 4, 0x3F),
    AVR("atmega328",   0x95, 0x14,  32768, 128, 1024, 0x62, 0xD9, 0xFF, 0x07, 4500, 3600,  9000, 4, 0x3F),
    AVR("atmega328p",  0x95, 0x0F,  32768, 128, 1024, 0x62, 0xD9, 0xFF, 0x07, 4500, 3600,  9000, 4, 0x3F),
    AVR("atmega328pb", 0x95, 0x16,  32768, 128, 1024, 0x62, 0xD9, 0xF7, 0x0F, 4500, 3600, 10500, 4, 0x3F),
    AVR("atmega164p",  0x94, 0x0A,  16384, 128,  512, 0x62, 0x99, 0xFF, 0x07, 4500, 9000, 55000, 4, 0x3F),
    AVR("atmega324p",  0x95, 0x08,  32768, 128, 1024, 0x62, 0x99, 0xFF, 0x07, 4500, 9000, 55000, 4, 0x3F),
    AVR("atmega324pa", 0x95, 0x11,  32768, 128, 1024, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 4, 0x3F),
    AVR("atmega644p",  0x96, 0x0A,  65536, 256, 2048, 0x62, 0x99, 0xFF, 0x07, 4500, 9000, 55000, 8, 0x3F),
    AVR("atmega1284",  0x97, 0x06, 131072, 256, 4096, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 8, 0x3F),
    AVR("atmega1284p", 0x97, 0x05, 131072, 256, 4096, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 8, 0x3F),
    AVR("atmega32u4",  0x95, 0x87,  32768, 128, 1024, 0x5E, 0x99, 0xF3, 0x0F, 4500, 9000,  9000, 4, 0x3F),
    AVR("atmega16u4",  0x94, 0x88,  16384, 128,  512, 0x5E, 0x99, 0xF3, 0x0F, 4500, 9000,  9000, 4, 0x3F),
    AVR("atmega640",   0x96, 0x08,  65536, 256, 4096, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 8, 0x3F),
    AVR("atmega1280",  0x97, 0x03, 131072, 256, 4096, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 8, 0x3F),
    AVR("atmega2560",  0x98, 0x01, 262144, 256, 4096, 0x62, 0x99, 0xFF, 0x07, 4500, 9000,  9000, 8, 0x3F),
    // Two fuse bytes; SPIEN and EESAVE in the low one, high bits 7..5 unused.
    {"attiny13a", Family::Avr, {0x1E, 0x90, 0x07}, 1024, 32, 64, 0x6A, 0xFF, 0xFF, 0x00, true,
     4500, 4000, 4500, 4, 0x03, 0x1F, 0x00, 0x80, 0x00, 0x40, true},
    AVR("attiny25",    0x91, 0x08,   2048,  32,  128, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    AVR("attiny45",    0x92, 0x06,   4096,  64,  256, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    AVR("attiny85",    0x93, 0x0B,   8192,  64,  512, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    AVR("attiny24a",   0x91, 0x0B,   2048,  32,  128, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    AVR("attiny44a",   0x92, 0x07,   4096,  64,  256, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    AVR("attiny84a",   0x93, 0x0C,   8192,  64,  512, 0x62, 0xDF, 0xFF, 0x01, 4500, 4000,  9000, 4, 0x03),
    // EESAVE at high bit 6.
    {"attiny2313a", Family::Avr, {0x1E, 0x91, 0x0A}, 2048, 32, 128, 0x64, 0xDF, 0xFF, 0x01, true,
     4500, 4000, 9000, 4, 0x03, 0xFF, 0x20, 0x00, 0x40, 0x00, true},
    {"attiny4313", Family::Avr, {0x1E, 0x92, 0x0D}, 4096, 64, 256, 0x64, 0xDF, 0xFF, 0x01, true,
     4500, 4000, 9000, 4, 0x03, 0xFF, 0x20, 0x00, 0x40, 0x00, true},
#undef AVR
    // clang-format on
};
const size_t kModelCount = sizeof(kModels) / sizeof(kModels[0]);

const ModelInfo* FindModel(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ModelInfo& model : kModels)
        if (lower == model.name) return &model;
    return nullptr;
}

Timing ModelTiming(const ModelInfo& model) {
    Timing timing;
    if (model.flashWriteUs) timing.flashPageUs = model.flashWriteUs;
    if (model.eepromWriteUs) timing.eepromUs = model.eepromWriteUs;
    if (model.eraseUs) timing.avrEraseUs = model.eraseUs;
    return timing;
}

namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNsPerUs = 1000;

enum BusyKind {
    kBusyNone,
    kBusyPage,
    kBusyEeprom,
    kBusyEepromPage,
    kBusyErase,
    kBusyFuse,
    kBusyByte
};

// ATmega lock byte: Lock1 (bit 0) programmed stops programming of the memories
// and fuses (mode 2); Lock2 programmed also stops verifying them (mode 3, with
// Lock1; Lock2 alone, which the mode table does not list, is taken the same).
// The datasheets do not say what a read of a read-locked memory returns: here
// the complement of each byte, never the content.
constexpr uint8_t kAvrLock1 = 0x01;
constexpr uint8_t kAvrLock2 = 0x02;
// AT89S5x lock bits as the lock read returns them (1 = programmed).
constexpr uint8_t kAt89Lb1 = 0x04;
constexpr uint8_t kAt89Lb2 = 0x08;
constexpr uint8_t kAt89Lb3 = 0x10;
constexpr uint32_t kAt89Page = 256;
// An AT89S5x without a given clock times its byte writes at this one.
constexpr uint64_t kAt89DefaultClockHz = 12000000;
constexpr uint64_t kAt89ByteWriteClocks = 64;
// Shortest clock phases: an ATmega's each last more than 2 of its clock cycles
// (3 from 12 MHz on), an AT89S5x's at least 8 (its SCK below a 16th of its clock).
constexpr uint64_t kAvrFastClockHz = 12000000;

std::string Hex(uint32_t value, int digits = 2) {
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace

Target::Target(const TargetConfig& config) : config_(config) {
    const ModelInfo& m = config_.model;
    mem_.flash.assign(m.flashBytes, 0xFF);
    mem_.eeprom.assign(m.eepromBytes, 0xFF);
    pageBuffer_.assign(m.family == Family::Avr ? m.pageBytes : 0, 0xFF);
    lowLoaded_.assign(pageBuffer_.size() / 2, false);
    eepromPage_.assign(m.family == Family::Avr ? m.eepromPageBytes : 0, 0xFF);
    eepromLoaded_.assign(eepromPage_.size(), false);
    enableFailsLeft_ = config_.enableFails;
    interruptFired_.assign(config_.interrupts.size(), false);
    if (m.family == Family::Avr) {
        mem_.lock = 0xFF;
        mem_.lowFuse = m.lowFuse;
        mem_.highFuse = static_cast<uint8_t>(m.highFuse | ~m.highMask);
        mem_.extFuse = m.extMask ? static_cast<uint8_t>(m.extFuse | ~m.extMask) : 0xFF;
    } else {
        mem_.lock = 0x00;
    }
    if (!ResetReleasedLevel()) lines_ &= static_cast<Lines>(~kLineReset);
}

void Target::SettleStuckCells() {
    for (const StuckCell& cell : config_.stuck)
        ApplyStuck(cell.memory, cell.address);
}

void Target::Note(const std::string& text) {
    if (log_) log_->push_back(std::string(config_.model.name) + ": " + text);
}

void Target::Reached(Action action, int64_t where) {
    for (size_t i = 0; i < config_.interrupts.size(); ++i) {
        const InterruptPoint& point = config_.interrupts[i];
        if (interruptFired_[i] || point.action != action) continue;
        if (point.where >= 0 && point.where != where) continue;
        interruptFired_[i] = true;
        if (point.pauseMs != 0) {
            pauseDueMs_ = std::max(pauseDueMs_, point.pauseMs);
            if (log_) Note("call held " + std::to_string(point.pauseMs) + " ms");
            continue;
        }
        interruptDue_ = true;
        if (log_) Note("SIGINT to the process");
    }
}

void Target::ApplyStuck(Memory memory, uint32_t address) {
    for (const StuckCell& cell : config_.stuck) {
        if (cell.memory != memory) continue;
        uint8_t* byte = nullptr;
        switch (memory) {
        case Memory::Flash:
            if (cell.address == address && address < mem_.flash.size()) byte = &mem_.flash[address];
            break;
        case Memory::Eeprom:
            if (cell.address == address && address < mem_.eeprom.size())
                byte = &mem_.eeprom[address];
            break;
        case Memory::Lock:
            byte = &mem_.lock;
            break;
        case Memory::LowFuse:
            byte = &mem_.lowFuse;
            break;
        case Memory::HighFuse:
            byte = &mem_.highFuse;
            break;
        case Memory::ExtFuse:
            byte = &mem_.extFuse;
            break;
        }
        if (byte) *byte = static_cast<uint8_t>((*byte & ~cell.mask) | (cell.value & cell.mask));
    }
}

void Target::StartBusy(uint64_t nowNs, uint32_t us, int kind, uint32_t address) {
    busyUntil_ = nowNs + us * kNsPerUs;
    busyKind_ = kind;
    busyAddress_ = address;
}

void Target::Activate() {
    active_ = true;
    bitCount_ = 0;
    inByte_ = 0;
    outByte_ = family() == Family::Avr ? 0x00 : 0xFF;
    dataIn_ = outByte_ >> 7;
    instrLength_ = 0;
    pageIndex_ = 0;
    sawRise_ = false;
    loadNext_ = false;
}

void Target::Deactivate() {
    active_ = false;
    enabled_ = false;
    dataIn_ = -1;
}

bool Target::PhaseOk(uint64_t ns) const {
    const uint64_t hz = config_.clockHz;
    if (hz == 0) return true;
    // ns * hz against cycles * 10^9, without the product: with q and r the
    // quotient and remainder of cycles * 10^9 / hz, ns * hz > cycles * 10^9
    // exactly when ns > q, and equality needs ns == q and r == 0.
    const bool at89 = family() == Family::At89;
    const uint64_t cycles = at89 ? 8 : hz >= kAvrFastClockHz ? 3 : 2;
    const uint64_t q = cycles * 1000000000 / hz, r = cycles * 1000000000 % hz;
    return ns > q || (at89 && ns == q && r == 0);
}

bool Target::GarbageBit() {
    garbage_ ^= garbage_ << 13;
    garbage_ ^= garbage_ >> 17;
    garbage_ ^= garbage_ << 5;
    return garbage_ & 1;
}

uint32_t Target::At89ByteWriteUs() const {
    const uint64_t hz = config_.clockHz ? config_.clockHz : kAt89DefaultClockHz;
    return config_.timing.at89ByteUs +
           static_cast<uint32_t>((kAt89ByteWriteClocks * 1000000 + hz - 1) / hz);
}

bool Target::Listening(uint64_t nowNs) {
    if (silent_) return false;
    // Only an edge of the reset line ends what has begun (Deactivate).
    if (active_) return true;
    bool ready = false;
    if (family() == Family::Avr) {
        if (avrReset_ == AvrReset::PulseHigh &&
            nowNs - resetEdgeNs_ > config_.timing.avrMaxPulseUs * kNsPerUs)
            avrReset_ = AvrReset::Running;
        ready = avrReset_ == AvrReset::Armed &&
                nowNs >= resetEdgeNs_ + config_.timing.avrEnableWaitUs * kNsPerUs;
    } else if (family() == Family::At89) {
        ready = (lines_ & kLineReset) &&
                nowNs >= resetEdgeNs_ + config_.timing.at89EnableWaitUs * kNsPerUs;
    }
    if (ready && !active_) Activate();
    return ready;
}

void Target::OnLines(Lines lines, uint64_t nowNs) {
    const Lines old = lines_;
    if (old == lines) return; // what time alone changes is seen at the next edge
    lines_ = lines;
    if (family() == Family::None) return;
    const bool oldReset = old & kLineReset, reset = lines & kLineReset;
    const bool oldClock = old & kLineClock, clock = lines & kLineClock;

    if (family() == Family::Avr && oldReset != reset) {
        Listening(nowNs); // lets an over-long pulse become a running target
        if (oldReset && !reset) {
            if (avrReset_ == AvrReset::PulseHigh && !clock) {
                avrReset_ = AvrReset::Armed;
                resetEdgeNs_ = nowNs;
                extendedAddress_ = 0;
                if (log_) Note("reset pulse: serial programming armed");
            } else {
                avrReset_ = AvrReset::Held;
            }
            Deactivate();
        } else if (!oldReset && reset) {
            Deactivate();
            avrReset_ = avrReset_ == AvrReset::Running ? AvrReset::Running : AvrReset::PulseHigh;
            resetEdgeNs_ = nowNs;
        }
    } else if (family() == Family::At89) {
        if (!oldReset && reset) {
            resetEdgeNs_ = nowNs;
            Deactivate();
        } else if (oldReset && !reset) {
            Deactivate();
            if (log_) Note("reset low: running");
        }
    }

    // The phase that an edge of the clock ends, and whether the target's
    // clock allows it; too short a phase shifts a garbage bit.
    const bool clockEdge = oldClock != clock;
    const bool phaseOk = !clockEdge || PhaseOk(nowNs - clockEdgeNs_);
    if (clockEdge) clockEdgeNs_ = nowNs;
    if (!Listening(nowNs) || !clockEdge) return;
    if (!phaseOk) {
        if (timingViolations_++ == 0 && log_)
            Note("serial clock too fast for a " + std::to_string(config_.clockHz) +
                 " Hz clock: garbage shifted");
    }
    if (clock) {
        Rise(phaseOk ? (lines & kLineDataOut) != 0 : GarbageBit(), nowNs);
    } else {
        Fall();
        if (!phaseOk) dataIn_ = GarbageBit() ? 1 : 0;
    }
}

void Target::Rise(bool dataOut, uint64_t nowNs) {
    inByte_ = static_cast<uint8_t>((inByte_ << 1) | (dataOut ? 1 : 0));
    sawRise_ = true;
    if (++bitCount_ == 8) {
        const uint8_t value = inByte_;
        bitCount_ = 0;
        inByte_ = 0;
        nextOut_ = OnByte(value, nowNs);
        loadNext_ = true;
    }
}

void Target::Fall() {
    if (!sawRise_) return;
    sawRise_ = false;
    if (loadNext_) {
        outByte_ = nextOut_;
        loadNext_ = false;
    } else {
        outByte_ = static_cast<uint8_t>(outByte_ << 1 | 1);
    }
    dataIn_ = outByte_ >> 7;
}

bool Target::CanShiftFast(uint64_t lowNs, uint64_t highNs) const {
    return active_ && !silent_ && !(lines_ & kLineClock) && PhaseOk(lowNs) && PhaseOk(highNs);
}

uint8_t Target::ShiftByte(uint8_t out, bool msbFirst, uint64_t& nowNs, uint64_t lowNs,
                          uint64_t highNs) {
    if (msbFirst && bitCount_ == 0 && !sawRise_ && !loadNext_) {
        // On a byte boundary the eight edges come to this: data-in shows the
        // answer byte (its first bit as it stands), the target takes the byte
        // at the eighth rising edge and presents its next answer at the last
        // falling edge.
        const uint8_t in = static_cast<uint8_t>((dataIn_ ? 0x80 : 0) | (outByte_ & 0x7F));
        nowNs += 7 * (lowNs + highNs) + lowNs;
        outByte_ = OnByte(out, nowNs);
        dataIn_ = outByte_ >> 7;
        nowNs += highNs;
        clockEdgeNs_ = nowNs;
        lines_ = static_cast<Lines>((lines_ & ~(kLineClock | kLineDataOut)) |
                                    ((out & 1) ? kLineDataOut : 0));
        return in;
    }
    uint8_t in = 0;
    bool bit = false;
    for (int i = 0; i < 8; ++i) {
        const int position = msbFirst ? 7 - i : i;
        bit = (out >> position) & 1;
        if (i > 0) Fall();
        nowNs += lowNs;
        Rise(bit, nowNs);
        if (dataIn_ != 0) in |= static_cast<uint8_t>(1 << position);
        nowNs += highNs;
    }
    Fall();
    clockEdgeNs_ = nowNs;
    lines_ = static_cast<Lines>((lines_ & ~(kLineClock | kLineDataOut)) | (bit ? kLineDataOut : 0));
    return in;
}

int Target::DataIn(uint64_t nowNs) {
    if (!Listening(nowNs)) return -1;
    return dataIn_;
}

uint8_t Target::OnByte(uint8_t value, uint64_t nowNs) {
    return family() == Family::Avr ? AvrByte(value, nowNs) : At89Byte(value, nowNs);
}

// ---- ATmega ----

uint8_t Target::AvrByte(uint8_t value, uint64_t nowNs) {
    instr_[instrLength_++] = value;
    switch (instrLength_) {
    case 2:
        if (instr_[0] == 0xAC && instr_[1] == 0x53 && config_.enableEcho >= 0)
            return static_cast<uint8_t>(config_.enableEcho);
        if (instr_[0] == 0xAC && instr_[1] == 0x53 && enableFailsLeft_ > 0) return 0xFF;
        return value;
    case 3:
        if (enabled_) {
            int read = AvrRead(nowNs);
            if (read >= 0) return static_cast<uint8_t>(read);
        }
        return value;
    case 4:
        AvrExecute(nowNs);
        instrLength_ = 0;
        return value;
    default:
        return value;
    }
}

int Target::AvrRead(uint64_t nowNs) const {
    const ModelInfo& m = config_.model;
    const uint8_t op = instr_[0];
    const uint32_t address = static_cast<uint32_t>(instr_[1]) << 8 | instr_[2];
    const bool busy = Busy(nowNs);
    const bool readLocked = (mem_.lock & kAvrLock2) == 0;
    switch (op) {
    case 0x20:
    case 0x28: {
        const uint32_t byte = 2 * FlashWord(address) + (op == 0x28 ? 1 : 0);
        if (readLocked) return static_cast<uint8_t>(~mem_.flash[byte]);
        if (busy && busyKind_ == kBusyErase) return 0xFF;
        if (busy && busyKind_ == kBusyPage && byte / m.pageBytes == busyAddress_) return 0xFF;
        return mem_.flash[byte];
    }
    case 0xA0: {
        if (m.eepromBytes == 0) return -1;
        const uint32_t a = address % m.eepromBytes;
        if (readLocked) return static_cast<uint8_t>(~mem_.eeprom[a]);
        if (busy && busyKind_ == kBusyErase) return 0xFF;
        if (busy && busyKind_ == kBusyEeprom && a == busyAddress_) return 0xFF;
        if (busy && busyKind_ == kBusyEepromPage && a - busyAddress_ < m.eepromPageBytes)
            return 0xFF;
        return mem_.eeprom[a];
    }
    case 0x30:
        return (instr_[2] & 3) < 3 ? m.signature[instr_[2] & 3] : 0xFF;
    case 0x38:
        return 0xA5; // calibration byte
    case 0x50:
        if (instr_[1] == 0x00) return mem_.lowFuse;
        if (instr_[1] == 0x08) return m.extMask ? mem_.extFuse : 0xFF;
        return -1;
    case 0x58:
        if (instr_[1] == 0x00) return mem_.lock | static_cast<uint8_t>(~m.lockMask);
        if (instr_[1] == 0x08) return mem_.highFuse;
        return -1;
    case 0xF0:
        return m.hasPoll ? (busy ? 0xFF : 0xFE) : -1;
    default:
        return -1;
    }
}

// Both families: the programming enable instruction arms the target (unless a
// fault makes it answer otherwise), and nothing else is carried out before it.
// True when the instruction in instr_ is to be carried out.
bool Target::PassesEnableGate() {
    const uint8_t* b = instr_;
    if (b[0] == 0xAC && b[1] == 0x53) {
        if (enableFailsLeft_ > 0) {
            --enableFailsLeft_;
            if (log_) Note("programming enable not echoed, not enabled");
        } else if (config_.enableEcho >= 0) {
            if (log_)
                Note("programming enable answered with " + Hex(config_.enableEcho) +
                     ", not enabled");
        } else {
            enabled_ = true;
            if (log_) Note("programming enable");
            Reached(Action::Enable, -1);
        }
        return false;
    }
    if (!enabled_) {
        if (log_) Note(InstructionText() + " ignored: programming not enabled");
        return false;
    }
    return true;
}

std::string Target::InstructionText() const {
    return Hex(instr_[0]) + " " + Hex(instr_[1]) + " " + Hex(instr_[2]) + " " + Hex(instr_[3]);
}

// The instructions that change the target, grouped as the datasheet lists
// them: page buffer loads, the page write, the EEPROM write, and the 0xAC
// group (chip erase, lock and fuse writes). The others only read.
void Target::AvrExecute(uint64_t nowNs) {
    const uint8_t* b = instr_;
    if (!PassesEnableGate()) return;
    const bool eepromPages = config_.model.eepromPageBytes != 0;
    if (b[0] == 0x4D && HasExtendedAddress(config_.model)) {
        // Kept until the next one; it is no write, so it is taken while busy too.
        extendedAddress_ = b[2];
        if (log_) Note("extended address " + Hex(b[2]));
        return;
    }
    const bool writes = b[0] == 0xAC || b[0] == 0x40 || b[0] == 0x48 || b[0] == 0x4C ||
                        b[0] == 0xC0 || (eepromPages && (b[0] == 0xC1 || b[0] == 0xC2));
    if (!config_.interrupts.empty()) {
        const uint32_t address = static_cast<uint32_t>(b[1]) << 8 | b[2];
        const ModelInfo& m = config_.model;
        if (b[0] == 0x20 || b[0] == 0x28)
            Reached(Action::FlashRead, 2 * FlashWord(address) + (b[0] == 0x28 ? 1 : 0));
        else if (b[0] == 0xA0 && m.eepromBytes != 0)
            Reached(Action::EepromRead, address % m.eepromBytes);
        else if (b[0] == 0x50 || b[0] == 0x58)
            Reached(Action::FuseRead, -1);
    }
    if (config_.model.pageWriteExclusive && b[0] != 0xF0 && Busy(nowNs) &&
        busyKind_ == kBusyPage && busyUntil_ != kForever) {
        const uint32_t page = busyAddress_;
        std::fill(mem_.flash.begin() + page * config_.model.pageBytes,
                  mem_.flash.begin() + (page + 1) * config_.model.pageBytes, 0xFF);
        violations_.push_back(std::string(config_.model.name) + ": " + InstructionText() +
                              " during the write of flash page " + Hex(page, 4) +
                              ": the page is lost");
    }
    if (!writes) return;
    const bool eepromBusy = busyKind_ == kBusyEeprom || busyKind_ == kBusyEepromPage;
    if (Busy(nowNs) && eepromBusy && (b[0] == 0xC0 || (eepromPages && b[0] == 0xC2))) {
        // The datasheets: the next EEPROM location only after tWD_EEPROM (or
        // RDY/BSY). A write issued earlier is lost, and counted.
        ++eepromByteWrites_;
        violations_.push_back(std::string(config_.model.name) + ": EEPROM write " +
                              InstructionText() + " before the previous one completed: lost");
        return;
    }
    if (Busy(nowNs)) {
        if (log_) Note(InstructionText() + " ignored: busy");
        return;
    }
    const bool locked = (mem_.lock & kAvrLock1) == 0;
    if (b[0] == 0x40 || b[0] == 0x48)
        AvrLoadPageBuffer();
    else if (b[0] == 0x4C)
        AvrWritePage(nowNs, locked);
    else if (b[0] == 0xC0)
        AvrWriteEeprom(nowNs, locked);
    else if (b[0] == 0xC1)
        AvrLoadEepromPage();
    else if (b[0] == 0xC2)
        AvrWriteEepromPage(nowNs, locked);
    else if ((b[1] & 0xE0) == 0x80)
        AvrChipErase(nowNs);
    else if ((b[1] & 0xE0) == 0xE0)
        AvrWriteLock(nowNs);
    else
        AvrWriteFuse(nowNs, locked);
}

void Target::AvrLoadPageBuffer() {
    const ModelInfo& m = config_.model;
    const uint8_t* b = instr_;
    // Per word the low byte first: a high byte without it is not taken.
    const uint32_t word = b[2] & (m.pageBytes / 2 - 1);
    if (b[0] == 0x40) {
        pageBuffer_[2 * word] = b[3];
        lowLoaded_[word] = true;
    } else if (lowLoaded_[word]) {
        pageBuffer_[2 * word + 1] = b[3];
        lowLoaded_[word] = false;
    } else {
        violations_.push_back(std::string(m.name) + ": page buffer word " + Hex(word) +
                              ": high byte loaded before its low byte");
    }
}

uint32_t Target::FlashWord(uint32_t address) const {
    const ModelInfo& m = config_.model;
    const uint32_t segment =
        HasExtendedAddress(m) ? static_cast<uint32_t>(extendedAddress_) << 16 : 0;
    return (segment | address) % (m.flashBytes / 2);
}

void Target::AvrWritePage(uint64_t nowNs, bool locked) {
    const ModelInfo& m = config_.model;
    const uint32_t pageWords = m.pageBytes / 2;
    const uint32_t address = static_cast<uint32_t>(instr_[1]) << 8 | instr_[2];
    const uint32_t page = FlashWord(address) / pageWords;
    if (locked) {
        if (log_) Note("page write " + Hex(page, 4) + " refused: locked");
        return;
    }
    if (config_.pageWriteHangs && (config_.hangPage < 0 || config_.hangPage == page)) {
        busyUntil_ = kForever;
        busyKind_ = kBusyPage;
        busyAddress_ = page;
        if (log_) Note("page write " + Hex(page, 4) + " never completes");
        return;
    }
    for (uint32_t i = 0; i < m.pageBytes; ++i) {
        mem_.flash[page * m.pageBytes + i] &= pageBuffer_[i];
        ApplyStuck(Memory::Flash, page * m.pageBytes + i);
    }
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
    std::fill(lowLoaded_.begin(), lowLoaded_.end(), false);
    StartBusy(nowNs, config_.timing.flashPageUs, kBusyPage, page);
    if (log_) Note("page write " + Hex(page, 4) + " at word " + Hex(page * pageWords, 4));
    Reached(Action::PageWrite, page);
}

void Target::AvrWriteEeprom(uint64_t nowNs, bool locked) {
    const ModelInfo& m = config_.model;
    if (m.eepromBytes == 0) return;
    const uint32_t address = static_cast<uint32_t>(instr_[1]) << 8 | instr_[2];
    const uint32_t a = address % m.eepromBytes;
    if (locked) {
        if (log_) Note("EEPROM write " + Hex(a, 4) + " refused: locked");
        return;
    }
    ++eepromByteWrites_;
    mem_.eeprom[a] = instr_[3];
    ApplyStuck(Memory::Eeprom, a);
    StartBusy(nowNs, config_.timing.eepromUs, kBusyEeprom, a);
    Reached(Action::EepromWrite, a);
}

void Target::AvrLoadEepromPage() {
    const uint32_t at = instr_[2] & (config_.model.eepromPageBytes - 1);
    eepromPage_[at] = instr_[3];
    eepromLoaded_[at] = true;
}

void Target::AvrWriteEepromPage(uint64_t nowNs, bool locked) {
    const ModelInfo& m = config_.model;
    const uint32_t size = m.eepromPageBytes;
    const uint32_t address = static_cast<uint32_t>(instr_[1]) << 8 | instr_[2];
    const uint32_t first = (address % m.eepromBytes) & ~(size - 1);
    if (locked) {
        if (log_) Note("EEPROM page write " + Hex(first, 4) + " refused: locked");
        return;
    }
    // Only the bytes loaded since the last page write are written.
    for (uint32_t i = 0; i < size; ++i) {
        if (!eepromLoaded_[i]) continue;
        ++eepromByteWrites_;
        mem_.eeprom[first + i] = eepromPage_[i];
        ApplyStuck(Memory::Eeprom, first + i);
        Reached(Action::EepromWrite, first + i);
    }
    std::fill(eepromPage_.begin(), eepromPage_.end(), 0xFF);
    std::fill(eepromLoaded_.begin(), eepromLoaded_.end(), false);
    StartBusy(nowNs, config_.timing.eepromUs, kBusyEepromPage, first);
    if (log_) Note("EEPROM page write " + Hex(first, 4));
}

void Target::AvrChipErase(uint64_t nowNs) {
    const ModelInfo& m = config_.model;
    std::fill(mem_.flash.begin(), mem_.flash.end(), 0xFF);
    const bool keepEeprom = (mem_.highFuse & m.eesaveHigh) != m.eesaveHigh ||
                            (mem_.lowFuse & m.eesaveLow) != m.eesaveLow;
    if (!keepEeprom) std::fill(mem_.eeprom.begin(), mem_.eeprom.end(), 0xFF);
    mem_.lock = 0xFF;
    SettleStuckCells();
    StartBusy(nowNs, config_.timing.avrEraseUs, kBusyErase, 0);
    if (log_) Note(keepEeprom ? "chip erase (EEPROM kept)" : "chip erase");
    Reached(Action::Erase, -1);
}

void Target::AvrWriteLock(uint64_t nowNs) {
    mem_.lock &= static_cast<uint8_t>(instr_[3] | ~config_.model.lockMask);
    ApplyStuck(Memory::Lock, 0);
    StartBusy(nowNs, config_.timing.fuseUs, kBusyFuse, 0);
    if (log_) Note("lock byte " + Hex(mem_.lock));
}

void Target::AvrWriteFuse(uint64_t nowNs, bool locked) {
    const ModelInfo& m = config_.model;
    const uint8_t* b = instr_;
    if (b[1] != 0xA0 && b[1] != 0xA8 && (b[1] != 0xA4 || m.extMask == 0)) return;
    if (locked) {
        if (log_) Note(InstructionText() + " refused: fuses locked");
        return;
    }
    if (b[1] == 0xA0) {
        // SPIEN cannot be changed through serial programming (ATtiny13A: here).
        mem_.lowFuse = static_cast<uint8_t>((b[3] & ~m.spienLow) | (mem_.lowFuse & m.spienLow));
        ApplyStuck(Memory::LowFuse, 0);
        if (log_) Note("low fuse " + Hex(mem_.lowFuse));
    } else if (b[1] == 0xA8) {
        // SPIEN cannot be changed through serial programming.
        mem_.highFuse = static_cast<uint8_t>((b[3] & ~m.spienHigh) | (mem_.highFuse & m.spienHigh) |
                                             ~m.highMask);
        ApplyStuck(Memory::HighFuse, 0);
        if (log_) Note("high fuse " + Hex(mem_.highFuse));
    } else {
        mem_.extFuse = static_cast<uint8_t>(b[3] | ~m.extMask);
        ApplyStuck(Memory::ExtFuse, 0);
        if (log_) Note("extended fuse " + Hex(mem_.extFuse));
    }
    StartBusy(nowNs, config_.timing.fuseUs, kBusyFuse, 0);
}

// ---- AT89S5x ----

uint8_t Target::At89Byte(uint8_t value, uint64_t nowNs) {
    const bool pageMode = instrLength_ >= 1 && (instr_[0] == 0x30 || instr_[0] == 0x50);
    if (pageMode && instrLength_ == 2) {
        At89PageByte(value, nowNs);
        if (pageIndex_ == kAt89Page) {
            instrLength_ = 0;
            return 0xFF;
        }
        return instr_[0] == 0x30 ? At89PageRead(pageIndex_, nowNs) : 0xFF;
    }
    instr_[instrLength_++] = value;
    if (instrLength_ == 2 && (instr_[0] == 0x30 || instr_[0] == 0x50)) {
        pageIndex_ = 0;
        return instr_[0] == 0x30 ? At89PageRead(0, nowNs) : 0xFF;
    }
    if (instrLength_ == 3) return At89Read(nowNs);
    if (instrLength_ == 4) {
        At89Execute(nowNs);
        instrLength_ = 0;
    }
    return 0xFF;
}

uint8_t Target::At89PageRead(uint32_t index, uint64_t nowNs) const {
    if (!enabled_ || Busy(nowNs)) return 0xFF;
    const uint8_t byte = mem_.flash[(instr_[1] * kAt89Page + index) % config_.model.flashBytes];
    // LB2 disables verification; what the chip returns then is not its content.
    return (mem_.lock & kAt89Lb2) ? static_cast<uint8_t>(~byte) : byte;
}

uint8_t Target::At89Read(uint64_t nowNs) const {
    const uint8_t* b = instr_;
    if (b[0] == 0xAC && b[1] == 0x53) {
        if (enableFailsLeft_ > 0) return 0xFF;
        return static_cast<uint8_t>(config_.enableEcho >= 0 ? config_.enableEcho : 0x69);
    }
    if (!enabled_) return 0xFF;
    switch (b[0]) {
    case 0x20: {
        if (Busy(nowNs)) return 0xFF;
        const uint32_t address =
            (static_cast<uint32_t>(b[1]) << 8 | b[2]) % config_.model.flashBytes;
        return (mem_.lock & kAt89Lb2) ? static_cast<uint8_t>(~mem_.flash[address])
                                      : mem_.flash[address];
    }
    case 0x24:
        return mem_.lock;
    case 0x28:
        return (b[1] & 3) < 3 ? config_.model.signature[b[1] & 3] : 0xFF;
    default:
        return 0xFF;
    }
}

void Target::At89Execute(uint64_t nowNs) {
    const uint8_t* b = instr_;
    if (!PassesEnableGate()) return;
    const bool writes = b[0] == 0xAC || b[0] == 0x40;
    if (!writes) return;
    if (Busy(nowNs)) {
        if (log_) Note(InstructionText() + " ignored: busy");
        return;
    }
    if (b[0] == 0x40) {
        if (mem_.lock & kAt89Lb1) return;
        const uint32_t address =
            (static_cast<uint32_t>(b[1]) << 8 | b[2]) % config_.model.flashBytes;
        mem_.flash[address] &= b[3];
        ApplyStuck(Memory::Flash, address);
        StartBusy(nowNs, At89ByteWriteUs(), kBusyByte, address);
        return;
    }
    if ((b[1] & 0xE0) == 0x80) {
        std::fill(mem_.flash.begin(), mem_.flash.end(), 0xFF);
        mem_.lock = 0x00;
        SettleStuckCells();
        StartBusy(nowNs, config_.timing.at89EraseUs, kBusyErase, 0);
        if (log_) Note("chip erase");
        Reached(Action::Erase, -1);
        return;
    }
    if ((b[1] & 0xFC) == 0xE0) {
        static const uint8_t kBits[4] = {0, kAt89Lb1, kAt89Lb2, kAt89Lb3};
        mem_.lock |= kBits[b[1] & 3];
        ApplyStuck(Memory::Lock, 0);
        StartBusy(nowNs, At89ByteWriteUs(), kBusyFuse, 0);
        if (log_) Note("lock bits " + Hex(mem_.lock));
    }
}

void Target::At89PageByte(uint8_t value, uint64_t nowNs) {
    const uint32_t index = pageIndex_++;
    if (instr_[0] != 0x50 || !enabled_) return;
    const uint32_t page = instr_[1];
    const uint32_t address = (page * kAt89Page + index) % config_.model.flashBytes;
    if (Busy(nowNs)) {
        if (log_) Note("page " + Hex(page) + " byte " + Hex(index) + " ignored: busy");
        return;
    }
    if (mem_.lock & kAt89Lb1) return;
    if (config_.pageWriteHangs && (config_.hangPage < 0 || config_.hangPage == page)) {
        busyUntil_ = kForever;
        busyKind_ = kBusyByte;
        busyAddress_ = address;
        if (log_) Note("page " + Hex(page) + " write never completes");
        return;
    }
    mem_.flash[address] &= value;
    ApplyStuck(Memory::Flash, address);
    StartBusy(nowNs, At89ByteWriteUs(), kBusyByte, address);
    if (log_ && index == kAt89Page - 1) Note("page write " + Hex(page));
    if (index == kAt89Page - 1) Reached(Action::PageWrite, page);
}

} // namespace kq417sim
