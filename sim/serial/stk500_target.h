// An ATmega behind the common Arduino bootloader, on an 8N1 serial line: the
// part of STK500 version 1 (application note AVR061) that such a bootloader
// answers. Entered when a client opens the port (the board's DTR edge resets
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
    struct Stuck {
        uint32_t offset;
        uint8_t mask;
        bool level;
    };
    std::vector<Stuck> stuck_;
};

} // namespace serialsim
