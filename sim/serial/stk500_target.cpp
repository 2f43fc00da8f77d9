#include "stk500_target.h"

#include <algorithm>

namespace serialsim {

namespace {
constexpr uint32_t kFrameBits = 10; // 8N1
enum : uint8_t {
    kOk = 0x10,
    kFailed = 0x11,
    kInsync = 0x14,
    kNosync = 0x15,
    kEop = 0x20,
    kGetSync = 0x30,
    kGetParameter = 0x41,
    kSetDevice = 0x42,
    kSetDeviceExt = 0x45,
    kEnterProgmode = 0x50,
    kLeaveProgmode = 0x51,
    kChipErase = 0x52,
    kLoadAddress = 0x55,
    kUniversal = 0x56,
    kProgFlash = 0x60,
    kProgData = 0x61,
    kProgPage = 0x64,
    kReadPage = 0x74,
    kReadSign = 0x75,
};
constexpr uint8_t kHwVer = 0x80, kSwMajor = 0x81, kSwMinor = 0x82;
} // namespace

// ATmega48A/PA/88A/PA/168A/PA/328/P data sheet: 32 KiB of flash in 128-byte
// pages, 1 KiB of EEPROM, tWD_FLASH 4.5 ms, tWD_EEPROM 3.6 ms; the boot
// section of 256 words (BOOTSZ = 11) at 0x7E00 holds the bootloader.
// ATmega640/1280/1281/2560/2561 data sheet: 256 KiB of flash in 256-byte
// pages, 4 KiB of EEPROM, the same SPM and EEPROM times; the boot section of
// 4096 words (BOOTSZ = 00) at 0x3E000 holds the STK500v2 bootloader.
const BootloaderPartFacts kBootloaderParts[] = {
    {"atmega328p", "ATmega48A/PA/88A/PA/168A/PA/328/P data sheet", {0x1E, 0x95, 0x0F}, 32768, 128,
     1024, 512, 9000, 3600, 1},
    {"atmega2560", "ATmega640/1280/1281/2560/2561 data sheet", {0x1E, 0x98, 0x01}, 262144, 256,
     4096, 8192, 9000, 3600, 2},
};
const size_t kBootloaderPartCount = sizeof(kBootloaderParts) / sizeof(kBootloaderParts[0]);

const BootloaderPartFacts* FindBootloaderPart(const std::string& name) {
    for (const BootloaderPartFacts& part : kBootloaderParts)
        if (name == part.name)
            return &part;
    return nullptr;
}

Stk500Target::Stk500Target(const BootloaderPartFacts& part) : part_(part) {
    flash.assign(part.flashBytes, 0xFF);
    eeprom.assign(part.eepromBytes, 0xFF);
    // The bootloader's own code: a recognisable pattern that a write must leave.
    for (uint32_t i = part.flashBytes - part.bootBytes; i < part.flashBytes; i++)
        flash[i] = uint8_t(i * 7 + 3);
}

void Stk500Target::stickFlashBit(uint32_t offset, uint8_t bit, bool level) {
    stuck_.push_back({offset, uint8_t(1u << bit), level});
}

void Stk500Target::portOpened() {
    opens_++;
    inBootloader_ = true;
    cmd_.clear();
    message_.clear();
}

void Stk500Target::receive(uint8_t byte, uint32_t baud, LineClock& clock, std::vector<uint8_t>& out,
                           bool& answered) {
    clock_ = &clock;
    out_ = &out;
    answered_ = &answered;
    baud_ = baud;
    clock.hostFrame(kFrameBits, baud);
    if (!inBootloader_)
        return;
    if (part_.stkVersion == 2) {
        receiveV2(byte);
        return;
    }
    cmd_.push_back(byte);
    const size_t length = lengthOf(cmd_[0]);
    if (cmd_.size() >= length)
        command();
}

// The length of a command with its CRC_EOP, once the bytes that give it are in.
size_t Stk500Target::lengthOf(uint8_t cmd) const {
    switch (cmd) {
    case kGetParameter:
        return 3;
    case kSetDevice:
        return 22;
    case kSetDeviceExt:
        return cmd_.size() >= 2 ? size_t(cmd_[1]) + 2 : 2; // its first byte counts the rest
    case kLoadAddress:
        return 4;
    case kUniversal:
        return 6;
    case kProgFlash:
        return 4;
    case kProgData:
        return 3;
    case kProgPage:
        return cmd_.size() >= 3 ? size_t((cmd_[1] << 8) | cmd_[2]) + 5 : 3;
    case kReadPage:
        return 5;
    default:
        return 2; // GET_SYNC, ENTER/LEAVE_PROGMODE, CHIP_ERASE, READ_SIGN and the rest
    }
}

void Stk500Target::reply(std::initializer_list<uint8_t> bytes) {
    replyBytes(std::vector<uint8_t>(bytes));
}
void Stk500Target::replyBytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        clock_->targetFrame(kFrameBits, baud_);
        out_->push_back(b);
    }
    *answered_ = true;
}

void Stk500Target::writeFlashPage(uint32_t page, const uint8_t* data, uint32_t length) {
    if (page < part_.flashBytes - part_.bootBytes) {
        std::fill(flash.begin() + page, flash.begin() + page + part_.flashPage, 0xFF);
        std::copy(data, data + length, flash.begin() + page);
        for (const Stuck& s : stuck_)
            if (s.offset < flash.size())
                flash[s.offset] = s.level ? (flash[s.offset] | s.mask) : (flash[s.offset] & ~s.mask);
    }
    // SPM from the boot section cannot change the boot section: left alone.
    clock_->waitUntil(clock_->nowNs() + uint64_t(part_.pageWriteUs) * 1000);
}

// --- STK500 version 2 ---------------------------------------------------------
namespace {
constexpr uint8_t kMessageStart = 0x1B, kToken = 0x0E;
enum : uint8_t {
    kCmdSignOn = 0x01,
    kCmdSetParameter = 0x02,
    kCmdGetParameter = 0x03,
    kCmdLoadAddress = 0x06,
    kCmdEnterProgmodeIsp = 0x10,
    kCmdLeaveProgmodeIsp = 0x11,
    kCmdChipEraseIsp = 0x12,
    kCmdProgramFlashIsp = 0x13,
    kCmdReadFlashIsp = 0x14,
    kCmdProgramEepromIsp = 0x15,
    kCmdReadEepromIsp = 0x16,
    kCmdReadFuseIsp = 0x18,
    kCmdReadLockIsp = 0x1A,
    kCmdReadSignatureIsp = 0x1B,
    kCmdSpiMulti = 0x1D,
};
constexpr uint8_t kStatusOk = 0x00, kStatusFailed = 0xC0, kStatusUnknown = 0xC9;
} // namespace

// A message: MESSAGE_START, a sequence number, the body's size (two bytes,
// high first), TOKEN, the body, and the XOR of all the bytes before it. A
// byte that breaks the frame starts the hunt for MESSAGE_START again.
void Stk500Target::receiveV2(uint8_t byte) {
    message_.push_back(byte);
    const size_t n = message_.size();
    if ((n == 1 && byte != kMessageStart) || (n == 5 && byte != kToken)) {
        message_.clear();
        return;
    }
    if (n < 5)
        return;
    const size_t size = size_t(message_[2] << 8 | message_[3]);
    if (n < 5 + size + 1)
        return;
    uint8_t sum = 0;
    for (uint8_t b : message_)
        sum ^= b;
    std::vector<uint8_t> body(message_.begin() + 5, message_.end() - 1);
    std::vector<uint8_t> framed;
    framed.swap(message_);
    if (sum != 0 || body.empty())
        return; // a checksum error: the bootloader waits for the next message
    sequence_ = framed[1];
    commandV2(body);
}

void Stk500Target::replyV2(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = {kMessageStart, sequence_, uint8_t(body.size() >> 8), uint8_t(body.size()),
                                kToken};
    out.insert(out.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : out)
        sum ^= b;
    out.push_back(sum);
    replyBytes(out);
}

void Stk500Target::commandV2(const std::vector<uint8_t>& body) {
    const uint8_t cmd = body[0];
    auto at = [&](size_t i) -> uint8_t { return i < body.size() ? body[i] : 0; };
    switch (cmd) {
    case kCmdSignOn:
        replyV2({cmd, kStatusOk, 8, 'A', 'V', 'R', 'I', 'S', 'P', '_', '2'});
        return;
    case kCmdGetParameter:
        // Hardware and software versions and the rest: values the bootloader makes up.
        replyV2({cmd, kStatusOk, uint8_t(at(1) == 0x91 ? 0x02 : at(1) == 0x92 ? 0x0A : 0x0F)});
        return;
    case kCmdLoadAddress:
        // Bit 31 asks an ISP programmer for the extended address; the 32-bit word address itself.
        loaded_ = uint32_t(at(1) << 24 | at(2) << 16 | at(3) << 8 | at(4)) & 0x7FFFFFFF;
        replyV2({cmd, kStatusOk});
        return;
    case kCmdProgramFlashIsp:
    case kCmdProgramEepromIsp: {
        const uint32_t length = uint32_t(at(1) << 8 | at(2));
        if (body.size() != 10 + length) {
            replyV2({cmd, kStatusFailed});
            return;
        }
        const uint8_t* data = body.data() + 10;
        if (cmd == kCmdProgramFlashIsp) {
            const uint32_t byteAddress = loaded_ * 2;
            const uint32_t page = byteAddress & ~(part_.flashPage - 1);
            if (length > part_.flashPage || byteAddress != page || page + part_.flashPage > part_.flashBytes) {
                replyV2({cmd, kStatusFailed});
                return;
            }
            writeFlashPage(page, data, length);
            loaded_ += length / 2;
        } else {
            for (uint32_t i = 0; i < length; i++)
                if (loaded_ + i < eeprom.size())
                    eeprom[loaded_ + i] = data[i];
            clock_->waitUntil(clock_->nowNs() + uint64_t(part_.eepromByteUs) * 1000 * length);
            loaded_ += length;
        }
        replyV2({cmd, kStatusOk});
        return;
    }
    case kCmdReadFlashIsp:
    case kCmdReadEepromIsp: {
        const uint32_t length = uint32_t(at(1) << 8 | at(2));
        std::vector<uint8_t> answer = {cmd, kStatusOk};
        const bool isFlash = cmd == kCmdReadFlashIsp;
        const uint32_t first = isFlash ? loaded_ * 2 : loaded_;
        for (uint32_t i = 0; i < length; i++) {
            const uint32_t a = first + i;
            answer.push_back(isFlash ? (a < flash.size() ? flash[a] : 0xFF)
                                     : (a < eeprom.size() ? eeprom[a] : 0xFF));
        }
        answer.push_back(kStatusOk);
        loaded_ += isFlash ? length / 2 : length;
        replyV2(answer);
        return;
    }
    case kCmdReadSignatureIsp:
        // The ISP command's third byte (0x30 0x00 n 0x00) picks the byte.
        replyV2({cmd, kStatusOk, at(4) < 3 ? part_.signature[at(4)] : uint8_t(0xFF), kStatusOk});
        return;
    case kCmdReadFuseIsp:
    case kCmdReadLockIsp:
        replyV2({cmd, kStatusOk, 0xFF, kStatusOk});
        return;
    case kCmdSpiMulti: {
        // Answers with as many bytes as asked, all 0x00, as the bootloader
        // does for the ISP commands it does not carry out.
        std::vector<uint8_t> answer = {cmd, kStatusOk};
        answer.insert(answer.end(), at(2), 0x00);
        answer.push_back(kStatusOk);
        replyV2(answer);
        return;
    }
    case kCmdLeaveProgmodeIsp:
        replyV2({cmd, kStatusOk});
        inBootloader_ = false;
        return;
    case kCmdSetParameter:
    case kCmdEnterProgmodeIsp:
    case kCmdChipEraseIsp:
        // The bootloader erases each page as it writes it.
        replyV2({cmd, kStatusOk});
        return;
    default:
        replyV2({cmd, kStatusUnknown});
        return;
    }
}

void Stk500Target::command() {
    std::vector<uint8_t> cmd;
    cmd.swap(cmd_);
    if (cmd.back() != kEop) {
        reply({kNosync});
        return;
    }
    switch (cmd[0]) {
    case kGetParameter: {
        uint8_t value = 0x03;
        if (cmd[1] == kHwVer)
            value = 0x03;
        else if (cmd[1] == kSwMajor)
            value = 0x08;
        else if (cmd[1] == kSwMinor)
            value = 0x00;
        reply({kInsync, value, kOk});
        return;
    }
    case kLoadAddress:
        address_ = uint32_t((cmd[1] | (cmd[2] << 8)) * 2);
        reply({kInsync, kOk});
        return;
    case kUniversal:
        reply({kInsync, 0x00, kOk});
        return;
    case kProgPage: {
        const uint32_t length = uint32_t((cmd[1] << 8) | cmd[2]);
        const uint8_t type = cmd[3];
        const uint8_t* data = cmd.data() + 4;
        if (type == 'F') {
            // One SPM page: the address picks it, the data fill it from its start.
            const uint32_t page = address_ & ~(part_.flashPage - 1);
            if (length > part_.flashPage || page + part_.flashPage > part_.flashBytes) {
                reply({kInsync, kFailed});
                return;
            }
            writeFlashPage(page, data, length);
        } else if (type == 'E') {
            for (uint32_t i = 0; i < length; i++)
                if (address_ + i < eeprom.size())
                    eeprom[address_ + i] = data[i];
            clock_->waitUntil(clock_->nowNs() + uint64_t(part_.eepromByteUs) * 1000 * length);
        } else {
            reply({kInsync, kFailed});
            return;
        }
        reply({kInsync, kOk});
        return;
    }
    case kReadPage: {
        const uint32_t length = uint32_t((cmd[1] << 8) | cmd[2]);
        const uint8_t type = cmd[3];
        std::vector<uint8_t> answer{kInsync};
        for (uint32_t i = 0; i < length; i++) {
            const uint32_t a = address_ + i;
            if (type == 'F')
                answer.push_back(a < flash.size() ? flash[a] : 0xFF);
            else
                answer.push_back(a < eeprom.size() ? eeprom[a] : 0xFF);
        }
        answer.push_back(kOk);
        replyBytes(answer);
        return;
    }
    case kReadSign:
        reply({kInsync, part_.signature[0], part_.signature[1], part_.signature[2], kOk});
        return;
    case kLeaveProgmode:
        reply({kInsync, kOk});
        // The watchdog resets the chip into the application.
        inBootloader_ = false;
        return;
    default:
        // GET_SYNC, SET_DEVICE, SET_DEVICE_EXT, ENTER_PROGMODE, CHIP_ERASE and
        // the commands it does not know are acknowledged alike.
        reply({kInsync, kOk});
        return;
    }
}

} // namespace serialsim
