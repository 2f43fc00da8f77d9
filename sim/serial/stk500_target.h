// An ATmega behind the common Arduino bootloader, on an 8N1 serial line: the
// part of STK500 version 1 (application note AVR061) that such a bootloader
// answers, or for the ATmega2560 the part of STK500 version 2 (application
// note AVR068: framed messages with a sequence number and a checksum) that
// its bootloader answers. Entered when a client opens the port (the board's DTR edge resets
// the chip into it); LEAVE_PROGMODE starts the application, which ignores the
// line until the next open. The boot section is never written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial_target.h"

namespace serialsim {

struct BootloaderPartFacts {
    const char* name;
    const char* datasheet;
    uint8_t signature[3];
    uint32_t flashBytes, flashPage, eepromBytes;
    uint32_t bootBytes;   // the bootloader's section at the top of the flash
    uint32_t pageWriteUs; // page erase plus page write (tWD_FLASH twice)
    uint32_t eepromByteUs;
    int stkVersion; // 1: STK500 version 1 (AVR061); 2: version 2 (AVR068)
};

extern const BootloaderPartFacts kBootloaderParts[];
extern const size_t kBootloaderPartCount;
const BootloaderPartFacts* FindBootloaderPart(const std::string& name);

class Stk500Target : public SerialTarget {
public:
    explicit Stk500Target(const BootloaderPartFacts& part);

    void portOpened() override;
    void receive(uint8_t byte, uint32_t baud, LineClock& clock, std::vector<uint8_t>& out,
                 bool& answered) override;

    const BootloaderPartFacts& part() const { return part_; }
    std::vector<uint8_t> flash, eeprom;
    bool running() const { return !inBootloader_; }
    void stickFlashBit(uint32_t offset, uint8_t bit, bool level);
    uint32_t opens() const { return opens_; }

private:
    void receiveV2(uint8_t byte);
    void commandV2(const std::vector<uint8_t>& body);
    void replyV2(const std::vector<uint8_t>& body);
    void writeFlashPage(uint32_t page, const uint8_t* data, uint32_t length);
    void command();
    void reply(std::initializer_list<uint8_t> bytes);
    void replyBytes(const std::vector<uint8_t>& bytes);
    size_t lengthOf(uint8_t cmd) const;

    const BootloaderPartFacts& part_;
    LineClock* clock_ = nullptr;
    std::vector<uint8_t>* out_ = nullptr;
    bool* answered_ = nullptr;
    uint32_t baud_ = 0;

    bool inBootloader_ = true;
    uint32_t opens_ = 0;
    std::vector<uint8_t> cmd_;
    uint32_t address_ = 0; // in bytes (LOAD_ADDRESS gives words)
    // Version 2: the message being taken apart, and the address as loaded
    // (in words for flash, in bytes for EEPROM; both count on by each command).
    std::vector<uint8_t> message_;
    uint32_t loaded_ = 0;
    uint8_t sequence_ = 0;
    struct Stuck {
        uint32_t offset;
        uint8_t mask;
        bool level;
    };
    std::vector<Stuck> stuck_;
};

} // namespace serialsim
