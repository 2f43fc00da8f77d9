#include "updi_target.h"

#include <algorithm>

namespace serialsim {

namespace {
constexpr uint32_t kFrameBits = 12; // UPDI frames are 8E2: start, 8 data, parity, 2 stop
constexpr uint8_t kSynch = 0x55;
constexpr uint8_t kAck = 0x40;
// A byte sent at or below this rate is longer than any UPDI frame the
// target could take: a 0x00 there is a BREAK (a pty carries no real break).
constexpr uint32_t kBreakBaudLimit = 1200;

// Control/status space (UPDI chapter, "Register Summary").
enum : uint8_t {
    kStatusA = 0x00,
    kStatusB = 0x01,
    kCtrlA = 0x02,
    kCtrlB = 0x03,
    kAsiKeyStatus = 0x07,
    kAsiResetReq = 0x08,
    kAsiCtrlA = 0x09,
    kAsiSysCtrlA = 0x0A,
    kAsiSysStatus = 0x0B,
};
constexpr uint8_t kCtrlARsd = 0x08, kCtrlAIbdly = 0x80;
constexpr uint8_t kCtrlBUpdiDis = 0x04;
constexpr uint8_t kKeyChipErase = 0x08, kKeyNvmProg = 0x10, kKeyUrowWrite = 0x20;
constexpr uint8_t kResetSignature = 0x59;
// ASI_CTRLA.UPDICLKSEL.
constexpr uint8_t kUpdiClk16MHz = 0x01, kUpdiClk8MHz = 0x02, kUpdiClk4MHz = 0x03;

// The keys, as they arrive on the line (least significant byte first).
constexpr char kKeyNvmProgBytes[] = " gorPMVN";
constexpr char kKeyChipEraseBytes[] = "esarEMVN";
constexpr char kKeyUserRowBytes[] = "et&sUMVN";

constexpr uint32_t kNvmCtrlBase = 0x1000;
constexpr uint32_t kSigRowBase = 0x1100;
constexpr uint32_t kEepromBase = 0x1400;

// NVMCTRL version 0 commands (tinyAVR 0/1/2, megaAVR 0).
enum : uint8_t { kV0Nocmd, kV0Wp, kV0Er, kV0Erwp, kV0Pbc, kV0Cher, kV0Eeer, kV0Wfu };
constexpr uint8_t kV0FBusy = 0x01, kV0EeBusy = 0x02, kV0WrError = 0x04;
// NVMCTRL version 2 commands (AVR Dx).
enum : uint8_t {
    kV2Nocmd = 0x00,
    kV2Noop = 0x01,
    kV2Flwr = 0x02,
    kV2Flper = 0x08,
    kV2Eewr = 0x12,
    kV2Eeerwr = 0x13,
    kV2Cher = 0x20,
    kV2Eecher = 0x30,
};
constexpr uint8_t kV2ErrorCmdCollision = 0x30; // STATUS.ERROR = 3: command while busy
constexpr uint8_t kV2ErrorIllegal = 0x10;      // STATUS.ERROR = 1: illegal command/write

uint32_t LittleEndian(const std::vector<uint8_t>& bytes) {
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}
uint32_t GuardBits(uint8_t ctrla) {
    static const uint32_t kBits[8] = {128, 64, 32, 16, 8, 4, 2, 2};
    return kBits[ctrla & 0x07];
}
} // namespace

UpdiTarget::UpdiTarget(const UpdiPartFacts& part) : part_(part) {
    flash.assign(part.flashBytes, 0xFF);
    eeprom.assign(part.eepromBytes, 0xFF);
    fuses.assign(part.fuseCount, 0x00);
    userRow.assign(part.userRowBytes, 0xFF);
    // SYSCFG0 as shipped: the UPDI pin as UPDI, no CRC, EESAVE off.
    fuses[5] = part.series == Series::Tiny0 || part.series == Series::Tiny1 ||
                       part.series == Series::Tiny2
                   ? 0xF6
               : part.series == Series::Dd ? 0xD0
                                           : 0xC0;
    if (part.nvmVersion >= 2)
        lockBytes_ = {0x5C, 0xC5, 0xC5, 0x5C};
    else
        lockBytes_ = {0xC5};
    latchLock();
}

bool UpdiTarget::lockBytesOpen() const {
    if (part_.nvmVersion >= 2)
        return lockBytes_ == std::vector<uint8_t>{0x5C, 0xC5, 0xC5, 0x5C};
    return lockBytes_[0] == 0xC5;
}
void UpdiTarget::latchLock() { lockedLatched_ = !lockBytesOpen(); }

void UpdiTarget::lock() {
    std::fill(lockBytes_.begin(), lockBytes_.end(), 0x00);
    latchLock();
    nvmProg_ = false;
}
bool UpdiTarget::locked() const { return lockedLatched_; }

void UpdiTarget::stickFlashBit(uint32_t offset, uint8_t bit, bool level) {
    stuck_.push_back({offset, uint8_t(1u << bit), level});
    applyFlashStuck();
}
void UpdiTarget::applyFlashStuck() {
    for (const Stuck& s : stuck_)
        if (s.offset < flash.size())
            flash[s.offset] = s.level ? (flash[s.offset] | s.mask) : (flash[s.offset] & ~s.mask);
}

void UpdiTarget::linkReset(bool full) {
    state_ = State::Idle;
    disabled_ = false;
    frameError_ = false;
    repeatNext_ = 1;
    if (full) {
        ctrla_ = 0;
        ctrlb_ = 0;
        asiCtrla_ = kUpdiClk4MHz;
    }
}

uint32_t UpdiTarget::maxBaud() const {
    // The UPDI chapter's "Recommended UART baud rate based on UPDICLKSEL"
    // (0.9 Mbps at 16 MHz, 450 kbps at 8 MHz, 225 kbps at 4 MHz), stretched
    // by the receiver's maximum total error (+4.76 %, its "Receiver baud
    // rate error" table): the fastest bit the auto-baud still samples within
    // its budget. 230400 baud then passes at 4 MHz, 460800 needs 8 MHz.
    uint32_t recommended = 225000;
    if ((asiCtrla_ & 0x03) == kUpdiClk16MHz)
        recommended = 900000;
    else if ((asiCtrla_ & 0x03) == kUpdiClk8MHz)
        recommended = 450000;
    return uint32_t(uint64_t(recommended) * 10476 / 10000);
}

void UpdiTarget::receive(uint8_t byte, uint32_t baud, LineClock& clock, std::vector<uint8_t>& out,
                         bool& answered) {
    clock_ = &clock;
    out_ = &out;
    answered_ = &answered;
    baud_ = baud;
    // TX and RX share the wire: whatever the host sends comes back to it.
    clock.hostFrame(kFrameBits, baud);
    out.push_back(byte);
    guardDue_ = true;

    if (pinLost_)
        return; // a GPIO now: the echo is the host's own wiring
    if (baud <= kBreakBaudLimit) {
        if (byte == 0x00) {
            clock.countBreak();
            // A second BREAK in a row resets the whole UPDI (its control registers too).
            linkReset(lastWasBreak_);
            lastWasBreak_ = true;
        }
        return;
    }
    lastWasBreak_ = false;
    if (disabled_)
        return;
    if (baud > maxBaud()) {
        // Faster than the UPDI clock samples: a frame error, after which the
        // UPDI drops the instruction and waits for a BREAK.
        frameErrors_++;
        frameError_ = true;
        state_ = State::Idle;
        return;
    }
    if (frameError_)
        return;

    switch (state_) {
    case State::Idle:
        if (byte == kSynch)
            state_ = State::Opcode;
        break;
    case State::Opcode:
        startInstruction(byte);
        break;
    case State::Args:
        args_.push_back(byte);
        if (args_.size() == argsNeeded_)
            argumentsDone();
        break;
    case State::DataIn:
        args_.push_back(byte);
        if (args_.size() == dataSize_)
            dataItemDone();
        break;
    }
}

void UpdiTarget::startInstruction(uint8_t opcode) {
    opcode_ = opcode;
    args_.clear();
    stsData_ = false;
    repeat_ = repeatNext_;
    repeatNext_ = 1;
    state_ = State::Idle;
    const uint8_t sizeA = uint8_t(((opcode >> 2) & 0x03) + 1);
    const uint8_t sizeB = uint8_t((opcode & 0x03) + 1);
    switch (opcode >> 5) {
    case 0: // LDS
    case 2: // STS
        argsNeeded_ = sizeA;
        dataSize_ = sizeB;
        state_ = State::Args;
        break;
    case 1: { // LD
        const uint8_t mode = (opcode >> 2) & 0x03;
        if (mode == 2) {
            uint8_t bytes[3] = {uint8_t(pointer_), uint8_t(pointer_ >> 8), uint8_t(pointer_ >> 16)};
            answer(bytes, std::min<size_t>(sizeB, 3));
            break;
        }
        if (locked())
            break;
        for (uint32_t item = 0; item < repeat_; item++) {
            uint8_t bytes[2];
            for (uint8_t i = 0; i < sizeB && i < 2; i++)
                bytes[i] = readMemory((pointer_ + i) & addressMask());
            answer(bytes, std::min<size_t>(sizeB, 2));
            if (mode == 1)
                pointer_ = (pointer_ + std::min<uint32_t>(sizeB, 2)) & addressMask();
        }
        break;
    }
    case 3: { // ST
        const uint8_t mode = (opcode >> 2) & 0x03;
        if (mode == 2) {
            argsNeeded_ = std::min<size_t>(sizeB, 3);
            state_ = State::Args;
        } else {
            dataSize_ = std::min<size_t>(sizeB, 2);
            itemsLeft_ = repeat_;
            state_ = State::DataIn;
        }
        break;
    }
    case 4: { // LDCS
        const uint8_t value = readCs(opcode & 0x0F);
        answer(&value, 1);
        break;
    }
    case 5: // REPEAT
        argsNeeded_ = (opcode & 0x03) == 0 ? 1 : 2;
        state_ = State::Args;
        break;
    case 6: // STCS
        argsNeeded_ = 1;
        state_ = State::Args;
        break;
    case 7: // KEY, SIB
        if (opcode & 0x04) {
            const size_t count = (opcode & 0x03) == 0 ? 8 : (opcode & 0x03) == 1 ? 16 : 32;
            std::string sib = std::string(part_.family) + " P:" + char('0' + part_.nvmVersion) +
                              "D:1-3M2 (01.59B14.0)";
            sib.resize(32, ' ');
            answer(reinterpret_cast<const uint8_t*>(sib.data()), count);
        } else {
            argsNeeded_ = (opcode & 0x03) == 0 ? 8 : 16;
            state_ = State::Args;
        }
        break;
    }
}

void UpdiTarget::argumentsDone() {
    const uint32_t value = LittleEndian(args_);
    state_ = State::Idle;
    switch (opcode_ >> 5) {
    case 0: { // LDS
        if (locked())
            break;
        uint8_t bytes[2];
        for (size_t i = 0; i < dataSize_ && i < 2; i++)
            bytes[i] = readMemory((value + uint32_t(i)) & addressMask());
        answer(bytes, std::min<size_t>(dataSize_, 2));
        break;
    }
    case 2: // STS: the address, an ACK, the data, an ACK
        if (!stsData_) {
            stsAddress_ = value & addressMask();
            stsData_ = true;
            args_.clear();
            argsNeeded_ = std::min<size_t>(dataSize_, 2);
            state_ = State::Args;
            if (!locked())
                ack();
        } else {
            if (locked())
                break;
            for (size_t i = 0; i < args_.size(); i++)
                writeMemory((stsAddress_ + uint32_t(i)) & addressMask(), args_[i]);
            ack();
        }
        break;
    case 3: // ST ptr
        pointer_ = value & addressMask();
        ack();
        break;
    case 5: // REPEAT: the next instruction's count less one
        repeatNext_ = value + 1;
        break;
    case 6: // STCS
        writeCs(opcode_ & 0x0F, args_[0]);
        break;
    case 7: { // KEY
        if (args_.size() != 8)
            break;
        const std::string key(args_.begin(), args_.end());
        if (key == kKeyNvmProgBytes)
            keyStatus_ |= kKeyNvmProg;
        else if (key == kKeyChipEraseBytes)
            keyStatus_ |= kKeyChipErase;
        else if (key == kKeyUserRowBytes)
            keyStatus_ |= kKeyUrowWrite;
        break;
    }
    }
}

void UpdiTarget::dataItemDone() {
    const uint8_t mode = (opcode_ >> 2) & 0x03;
    if (!locked()) {
        for (size_t i = 0; i < args_.size(); i++)
            writeMemory((pointer_ + uint32_t(i)) & addressMask(), args_[i]);
        if (mode == 1)
            pointer_ = (pointer_ + uint32_t(args_.size())) & addressMask();
        ack();
    }
    args_.clear();
    if (--itemsLeft_ == 0)
        state_ = State::Idle;
}

void UpdiTarget::answer(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (guardDue_) {
            // The direction changes: the target waits its guard time first.
            clock_->idleBits(GuardBits(ctrla_), baud_);
            guardDue_ = false;
        } else if (ctrla_ & kCtrlAIbdly) {
            clock_->idleBits(2, baud_);
        }
        clock_->targetFrame(kFrameBits, baud_);
        out_->push_back(bytes[i]);
    }
    *answered_ = true;
}

void UpdiTarget::ack() {
    if (ctrla_ & kCtrlARsd)
        return;
    answer(&kAck, 1);
}

uint8_t UpdiTarget::readCs(uint8_t address) const {
    switch (address) {
    case kStatusA:
        return part_.updiRevision;
    case kStatusB:
        return 0;
    case kCtrlA:
        return ctrla_;
    case kCtrlB:
        return ctrlb_;
    case kAsiCtrlA:
        return asiCtrla_;
    case kAsiKeyStatus:
        return keyStatus_;
    case kAsiResetReq:
        return resetAsserted_ ? kResetSignature : 0;
    case kAsiSysStatus:
        return uint8_t((locked() ? 0x01 : 0) | (nvmProg_ ? 0x08 : 0) | (resetAsserted_ ? 0x20 : 0));
    default:
        return 0;
    }
}

void UpdiTarget::writeCs(uint8_t address, uint8_t value) {
    switch (address) {
    case kCtrlA:
        ctrla_ = value;
        break;
    case kCtrlB:
        ctrlb_ = value & 0x1C;
        if (value & kCtrlBUpdiDis) {
            // The UPDI turns off until the next BREAK; a pending key goes with it.
            disabled_ = true;
            hvOverride_ = false;
            ctrlb_ = 0;
            ctrla_ = 0;
            asiCtrla_ = kUpdiClk4MHz;
            keyStatus_ = 0;
            nvmProg_ = false;
        }
        break;
    case kAsiCtrlA:
        // UPDICLKSEL: 1 16 MHz, 2 8 MHz, 3 4 MHz (the default); 0 is reserved.
        if ((value & 0x03) != 0)
            asiCtrla_ = value & 0x03;
        break;
    case kAsiKeyStatus:
        keyStatus_ &= uint8_t(~value); // writing one clears a key
        break;
    case kAsiResetReq:
        if (value == kResetSignature)
            systemReset(true);
        else if (resetAsserted_)
            systemReset(false);
        break;
    default:
        break;
    }
}

void UpdiTarget::systemReset(bool asserted) {
    if (asserted) {
        resetAsserted_ = true;
        nvmProg_ = false;
        pageBuffer_.clear();
        nvmCtrla_ = 0;
        nvmStatusErrors_ = 0;
        return;
    }
    resetAsserted_ = false;
    if (keyStatus_ & kKeyChipErase) {
        // The chip erase of the key: flash, EEPROM unless EESAVE, and the lock.
        std::fill(flash.begin(), flash.end(), 0xFF);
        applyFlashStuck();
        if (!(fuses[5] & 0x01))
            std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        lockBytes_ = part_.nvmVersion >= 2 ? std::vector<uint8_t>{0x5C, 0xC5, 0xC5, 0x5C}
                                           : std::vector<uint8_t>{0xC5};
        busyUntilNs_ = clock_->nowNs() + uint64_t(part_.chipEraseUs) * 1000;
        keyStatus_ &= uint8_t(~kKeyChipErase);
    }
    latchLock();
    // The fuses take effect at the reset: SYSCFG0 decides the UPDI pin
    // (unless a high-voltage pulse overrides it).
    const uint8_t syscfg0 = fuses[5];
    const bool tiny = part_.series == Series::Tiny0 || part_.series == Series::Tiny1 ||
                      part_.series == Series::Tiny2;
    if (!hvOverride_ && tiny)
        pinLost_ = ((syscfg0 >> 2) & 0x03) != 0x01; // RSTPINCFG: 0 GPIO, 1 UPDI, 2 RESET
    else if (!hvOverride_ && part_.series == Series::Dd)
        pinLost_ = !(syscfg0 & 0x10); // UPDIPINCFG: 0 GPIO, 1 UPDI
    if (pinLost_) {
        linkReset(true);
        keyStatus_ = 0;
        return;
    }
    if ((keyStatus_ & kKeyNvmProg) && !locked())
        nvmProg_ = true;
    keyStatus_ &= uint8_t(~kKeyNvmProg);
}

bool UpdiTarget::nvmBusy() const { return clock_ != nullptr && clock_->nowNs() < busyUntilNs_; }

uint8_t UpdiTarget::nvmStatus() const {
    uint8_t status = nvmStatusErrors_;
    if (nvmBusy())
        status |= busyEeprom_ ? kV0EeBusy : kV0FBusy;
    return status;
}

uint8_t UpdiTarget::readMemory(uint32_t address) {
    if (address >= part_.flashBase && address < part_.flashBase + part_.flashBytes)
        return flash[address - part_.flashBase];
    if (address >= kEepromBase && address < kEepromBase + part_.eepromBytes)
        return eeprom[address - kEepromBase];
    if (address >= part_.fuseBase && address < part_.fuseBase + part_.fuseCount)
        return fuses[address - part_.fuseBase];
    if (address >= part_.lockAddress && address < part_.lockAddress + part_.lockBytes)
        return lockBytes_[address - part_.lockAddress];
    if (address >= part_.userRowBase && address < part_.userRowBase + part_.userRowBytes)
        return userRow[address - part_.userRowBase];
    if (address >= kSigRowBase && address < kSigRowBase + 3)
        return part_.signature[address - kSigRowBase];
    if (address >= kSigRowBase + 3 && address < kSigRowBase + 0x20)
        return uint8_t(address - kSigRowBase); // the serial number bytes
    if (address >= kNvmCtrlBase && address < kNvmCtrlBase + 0x10) {
        switch (address - kNvmCtrlBase) {
        case 0x00:
            return nvmCtrla_;
        case 0x02:
            return nvmStatus();
        case 0x06:
            return uint8_t(nvmData_);
        case 0x07:
            return uint8_t(nvmData_ >> 8);
        case 0x08:
            return uint8_t(nvmAddr_);
        case 0x09:
            return uint8_t(nvmAddr_ >> 8);
        }
    }
    return 0x00;
}

void UpdiTarget::busyFor(uint32_t us, bool eepromSide) {
    busyUntilNs_ = clock_->nowNs() + uint64_t(us) * 1000;
    busyEeprom_ = eepromSide;
}

void UpdiTarget::writeMemory(uint32_t address, uint8_t value) {
    // The NVM is programmed only while the UPDI holds the key's programming mode.
    if (!nvmProg_)
        return;
    if (address >= kNvmCtrlBase && address < kNvmCtrlBase + 0x10) {
        switch (address - kNvmCtrlBase) {
        case 0x00:
            nvmCommand(value);
            break;
        case 0x06:
            nvmData_ = uint16_t((nvmData_ & 0xFF00) | value);
            break;
        case 0x07:
            nvmData_ = uint16_t((nvmData_ & 0x00FF) | (value << 8));
            break;
        case 0x08:
            nvmAddr_ = (nvmAddr_ & 0xFF00) | value;
            break;
        case 0x09:
            nvmAddr_ = (nvmAddr_ & 0x00FF) | uint32_t(value << 8);
            break;
        }
        return;
    }
    const bool inFlash = address >= part_.flashBase && address < part_.flashBase + part_.flashBytes;
    const bool inEeprom = address >= kEepromBase && address < kEepromBase + part_.eepromBytes;
    const bool inUserRow =
        address >= part_.userRowBase && address < part_.userRowBase + part_.userRowBytes;
    const bool inFuse = address >= part_.fuseBase && address < part_.fuseBase + part_.fuseCount;
    const bool inLock =
        address >= part_.lockAddress && address < part_.lockAddress + part_.lockBytes;

    if (part_.nvmVersion == 0) {
        // Flash, EEPROM and user row writes load the page buffer; the
        // command that follows says what happens to it.
        if (!inFlash && !inEeprom && !inUserRow)
            return;
        const bool eepromSide = !inFlash;
        const uint32_t page = eepromSide ? part_.eepromPage : part_.flashPage;
        if (pageBuffer_.empty() || bufferEeprom_ != eepromSide) {
            pageBuffer_.assign(part_.flashPage, 0xFF);
            pageLoaded_.assign(part_.flashPage, false);
            bufferEeprom_ = eepromSide;
        }
        bufferPage_ = address & ~(page - 1);
        pageBuffer_[address & (page - 1)] = value;
        pageLoaded_[address & (page - 1)] = true;
        return;
    }

    // Version 2: the command set in CTRLA acts on each write.
    if (nvmBusy()) {
        busyViolations_++;
        nvmStatusErrors_ = kV2ErrorCmdCollision;
        return;
    }
    if (inFlash || inUserRow) {
        uint8_t* cell = inFlash ? &flash[address - part_.flashBase]
                                : &userRow[address - part_.userRowBase];
        if (nvmCtrla_ == kV2Flwr) {
            *cell &= value;
            applyFlashStuck();
        } else if (nvmCtrla_ == kV2Flper) {
            if (inFlash) {
                const uint32_t first = (address - part_.flashBase) & ~(part_.flashPage - 1);
                std::fill(flash.begin() + first, flash.begin() + first + part_.flashPage, 0xFF);
                applyFlashStuck();
            } else {
                std::fill(userRow.begin(), userRow.end(), 0xFF);
            }
            busyFor(part_.pageEraseUs, false);
        } else {
            nvmStatusErrors_ = kV2ErrorIllegal;
        }
        return;
    }
    if (inEeprom || inFuse || inLock) {
        uint8_t* cell = inEeprom ? &eeprom[address - kEepromBase]
                        : inFuse ? &fuses[address - part_.fuseBase]
                                 : &lockBytes_[address - part_.lockAddress];
        if (nvmCtrla_ == kV2Eeerwr)
            *cell = value;
        else if (nvmCtrla_ == kV2Eewr)
            *cell &= value;
        else {
            nvmStatusErrors_ = kV2ErrorIllegal;
            return;
        }
        busyFor(part_.eepromWriteUs, true);
    }
}

void UpdiTarget::nvmCommand(uint8_t command) {
    if (nvmBusy()) {
        busyViolations_++;
        nvmStatusErrors_ = part_.nvmVersion == 0 ? kV0WrError : kV2ErrorCmdCollision;
        return;
    }
    if (part_.nvmVersion >= 2) {
        // From one write or erase enable to another only through NOCMD or
        // NOOP: else a command collision, and the command stays as it was.
        // CHER and EECHER run when written and enable nothing after.
        const bool idle = nvmCtrla_ == kV2Nocmd || nvmCtrla_ == kV2Noop || nvmCtrla_ == kV2Cher ||
                          nvmCtrla_ == kV2Eecher;
        if (!idle && command != kV2Nocmd && command != kV2Noop && command != nvmCtrla_) {
            commandCollisions_++;
            nvmStatusErrors_ = kV2ErrorCmdCollision;
            return;
        }
        nvmCtrla_ = command;
        if (command == kV2Cher || command == kV2Eecher) {
            if (command == kV2Cher) {
                std::fill(flash.begin(), flash.end(), 0xFF);
                applyFlashStuck();
            }
            if (command == kV2Eecher || !(fuses[5] & 0x01))
                std::fill(eeprom.begin(), eeprom.end(), 0xFF);
            busyFor(part_.chipEraseUs, false);
        }
        if (command == kV2Nocmd || command == kV2Noop)
            nvmStatusErrors_ = 0;
        return;
    }

    const bool flashSide = !bufferEeprom_;
    const uint32_t page = flashSide ? part_.flashPage : part_.eepromPage;
    auto target = [&](uint32_t i) -> uint8_t* {
        const uint32_t address = bufferPage_ + i;
        if (flashSide)
            return &flash[address - part_.flashBase];
        if (address >= kEepromBase && address < kEepromBase + part_.eepromBytes)
            return &eeprom[address - kEepromBase];
        return &userRow[address - part_.userRowBase];
    };
    const bool haveBuffer = !pageBuffer_.empty();
    switch (command) {
    case kV0Nocmd:
        break;
    case kV0Wp:
    case kV0Er:
    case kV0Erwp:
        if (!haveBuffer)
            break;
        for (uint32_t i = 0; i < page; i++) {
            if (!flashSide && !pageLoaded_[i])
                continue; // EEPROM: only the bytes loaded
            uint8_t* cell = target(i);
            if (command != kV0Wp)
                *cell = 0xFF;
            if (command != kV0Er)
                *cell &= pageBuffer_[i];
        }
        applyFlashStuck();
        busyFor(command == kV0Wp    ? part_.pageWriteUs
                : command == kV0Er  ? part_.pageEraseUs
                : flashSide         ? part_.pageEraseUs + part_.pageWriteUs
                                    : part_.eepromWriteUs,
                !flashSide);
        if (command != kV0Er)
            pageBuffer_.clear();
        break;
    case kV0Pbc:
        pageBuffer_.clear();
        break;
    case kV0Cher:
        std::fill(flash.begin(), flash.end(), 0xFF);
        applyFlashStuck();
        if (!(fuses[5] & 0x01))
            std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        busyFor(part_.chipEraseUs, false);
        break;
    case kV0Eeer:
        std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        busyFor(part_.eepromWriteUs, true);
        break;
    case kV0Wfu:
        if (nvmAddr_ >= part_.fuseBase && nvmAddr_ < part_.fuseBase + part_.fuseCount)
            fuses[nvmAddr_ - part_.fuseBase] = uint8_t(nvmData_);
        else if (nvmAddr_ == part_.lockAddress)
            lockBytes_[0] = uint8_t(nvmData_);
        else
            nvmStatusErrors_ |= kV0WrError;
        busyFor(part_.eepromWriteUs, true);
        break;
    default:
        nvmStatusErrors_ |= kV0WrError;
        break;
    }
}

} // namespace serialsim
