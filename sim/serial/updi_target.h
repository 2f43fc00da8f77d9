// A chip on a UPDI line, as the tinyAVR 0/1/2, megaAVR 0 and AVR Dx data
// sheets give its Unified Program and Debug Interface: the link layer (BREAK,
// SYNCH, ACK, guard time, the echo of a one-wire line), the instruction set
// (LDS, STS, LD, ST with pointer modes, REPEAT, LDCS, STCS, KEY, SIB), the keys
// (NVMPROG, chip erase), the system reset, and the NVM controller (version 0
// with its page buffer, version 2 with 24-bit addresses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial_target.h"

namespace serialsim {

// The families, where their pins and fuses differ: the tinyAVR parts share
// UPDI with the reset pin (SYSCFG0.RSTPINCFG), the AVR DD parts with a GPIO
// (SYSCFG0.UPDIPINCFG); megaAVR 0, AVR DA and DB have a UPDI pin of its own.
enum class Series { Tiny0, Tiny1, Tiny2, Mega0, Da, Db, Dd };

struct UpdiPartFacts {
    const char* name;      // lower case, e.g. "attiny1614"
    const char* datasheet; // the document the row comes from
    const char* family;    // the SIB's family field, 7 characters
    int nvmVersion;        // 0: tinyAVR/megaAVR 0 controller; 2: AVR Dx
    uint8_t signature[3];
    uint32_t flashBase, flashBytes, flashPage; // flashBase in the UPDI address space
    uint32_t eepromBytes, eepromPage;          // EEPROM at 0x1400
    uint32_t fuseBase, fuseCount;
    uint32_t lockAddress, lockBytes;
    uint32_t userRowBase, userRowBytes;
    uint32_t pageWriteUs, pageEraseUs, chipEraseUs, eepromWriteUs;
    uint8_t updiRevision; // STATUSA.UPDIREV
    Series series;
};

extern const UpdiPartFacts kUpdiParts[];
extern const size_t kUpdiPartCount;
const UpdiPartFacts* FindUpdiPart(const std::string& name);

class UpdiTarget : public SerialTarget {
public:
    explicit UpdiTarget(const UpdiPartFacts& part);

    void receive(uint8_t byte, uint32_t baud, LineClock& clock, std::vector<uint8_t>& out,
                 bool& answered) override;

    const UpdiPartFacts& part() const { return part_; }
    std::vector<uint8_t> flash, eeprom, fuses, userRow;
    // Locks the chip as a lock byte (key) other than "no lock" does.
    void lock();
    bool locked() const;
    // A flash bit that reads `level` whatever is written (a worn cell).
    void stickFlashBit(uint32_t offset, uint8_t bit, bool level);
    // NVM commands that came while the controller was busy (each one ignored).
    uint32_t busyViolations() const { return busyViolations_; }
    // Version 2: commands written over another without NOCMD/NOOP between.
    uint32_t commandCollisions() const { return commandCollisions_; }
    bool inProgrammingMode() const { return nvmProg_; }
    // SYSCFG0 as read at the last reset gave the UPDI pin away (tinyAVR
    // RSTPINCFG other than UPDI, AVR DD UPDIPINCFG = GPIO): the UPDI hears
    // nothing, breaks included, until a high-voltage pulse on the pin
    // (tinyAVR: 12 V on UPDI/RESET; DD: on RESET) overrides the fuse; the
    // override holds through the resets the UPDI asks for and ends when the
    // UPDI is disabled.
    bool updiPinLost() const { return pinLost_; }
    void highVoltagePulse() {
        pinLost_ = false;
        hvOverride_ = true;
        linkReset(true);
    }

    const std::vector<uint8_t>& lockBytes() const { return lockBytes_; }
    // The UPDI clock (ASI_CTRLA.UPDICLKSEL, 4 MHz after a reset of the UPDI)
    // bounds the baud rate it takes: bytes above maxBaud() are frame errors,
    // after which it waits for a BREAK.
    uint32_t maxBaud() const;
    uint32_t frameErrors() const { return frameErrors_; }
    uint8_t ctrla() const { return ctrla_; }

private:
    enum class State { Idle, Opcode, Args, DataIn };
    void linkReset(bool full);
    bool lockBytesOpen() const;
    void latchLock();
    void busyFor(uint32_t us, bool eepromSide);
    void startInstruction(uint8_t opcode);
    void argumentsDone();
    void dataItemDone();
    void answer(const uint8_t* bytes, size_t count);
    void ack();
    uint8_t readCs(uint8_t address) const;
    void writeCs(uint8_t address, uint8_t value);
    uint8_t readMemory(uint32_t address);
    void writeMemory(uint32_t address, uint8_t value);
    void nvmCommand(uint8_t command);
    bool nvmBusy() const;
    uint8_t nvmStatus() const;
    void systemReset(bool asserted);
    void applyFlashStuck();
    uint32_t addressMask() const { return part_.nvmVersion >= 2 ? 0xFFFFFF : 0xFFFF; }

    const UpdiPartFacts& part_;
    // Per byte: the line this target lives on, for answers and time.
    LineClock* clock_ = nullptr;
    std::vector<uint8_t>* out_ = nullptr;
    bool* answered_ = nullptr;
    uint32_t baud_ = 0;
    bool guardDue_ = false;
    bool stsData_ = false;

    State state_ = State::Idle;
    bool disabled_ = false;
    bool lastWasBreak_ = false;
    uint8_t opcode_ = 0;
    std::vector<uint8_t> args_;
    size_t argsNeeded_ = 0;
    size_t dataSize_ = 0;   // bytes of one data item
    uint32_t repeat_ = 1;   // items of the current instruction
    uint32_t repeatNext_ = 1;
    uint32_t itemsLeft_ = 0;
    uint32_t stsAddress_ = 0;

    uint8_t ctrla_ = 0, ctrlb_ = 0;
    uint8_t asiCtrla_ = 0x03; // UPDICLKSEL 4 MHz
    bool frameError_ = false;
    uint32_t frameErrors_ = 0;
    uint32_t pointer_ = 0;
    uint8_t keyStatus_ = 0;
    bool resetAsserted_ = false;
    bool nvmProg_ = false;
    bool pinLost_ = false;
    bool hvOverride_ = false;

    // NVM controller.
    uint8_t nvmCtrla_ = 0, nvmStatusErrors_ = 0;
    uint16_t nvmData_ = 0;
    uint32_t nvmAddr_ = 0;
    uint64_t busyUntilNs_ = 0;
    bool busyEeprom_ = false;
    std::vector<uint8_t> lockBytes_;
    bool lockedLatched_ = false; // the lock read at the last reset
    std::vector<uint8_t> pageBuffer_;
    std::vector<bool> pageLoaded_;
    uint32_t bufferPage_ = 0; // address of the last page buffer write
    bool bufferEeprom_ = false;
    uint32_t busyViolations_ = 0;
    uint32_t commandCollisions_ = 0;
    struct Stuck {
        uint32_t offset;
        uint8_t mask;
        bool level;
    };
    std::vector<Stuck> stuck_;
};

} // namespace serialsim
