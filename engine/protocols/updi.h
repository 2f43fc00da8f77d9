// UPDI on a serial link (TX and RX joined through a resistor): the link
// layer, the instructions, the NVM controllers of the tinyAVR/megaAVR 0
// (version 0) and AVR Dx (version 2) families, the keys, and the operations
// on top: identify, read, write with read-back, erase, fuses.
//
// Fast where the line allows: the guard time at its smallest, the response
// signature disabled while data go out, a page as one REPEAT'd store, the
// echoes read behind the writes; the only waits are for answers (a read, a
// status poll when the chip's self-timed write could still be running).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "links/serial_link.h"
#include "protocols/serial_chips.h"
#include "protocols/serial_result.h"

// Fuses: the chip's fuse bytes from its fuse base; Lock: LOCKBIT (version 0)
// or the 4-byte lock key (version 2), locking from the next reset when it
// is not the "no lock" value; UserRow: the user row (USERROW).
enum class UpdiMemory { Flash, Eeprom, Fuses, Lock, UserRow };

struct UpdiSession {
    SerialLink* link = nullptr;
    const UpdiChip* chip = nullptr; // the row identified (or asked for)
    const std::atomic<int32_t>* stop = nullptr; // nonzero: stop before the next change
    uint32_t timeoutMs = 200;
    // Internal state of the link layer.
    std::vector<uint8_t> pendingEcho;
    bool rsd = false;
    // Where the UPDI's pointer stands after the last store, when known: a
    // page that follows the last one needs no new pointer.
    bool pointerKnown = false;
    uint32_t pointer = 0;
    bool programming = false;
    bool erased = false; // the flash is erased since programming began
    // Pages written by UpdiWriteFlashPages whose self-timed writes have not
    // been waited for: the next read, write, erase or close waits first.
    bool writing = false;
    // Bytes sent since the last NVM command, and the wait that command needs.
    uint64_t bytesSinceCommand = 0;
    uint32_t commandWaitUs = 0;
    // Version 2: the command NVMCTRL.CTRLA holds (an enable is left only
    // through NOCMD).
    uint8_t nvmCommand = 0;
};

// The UPDI clock (MHz) for a baud rate: the slowest whose recommended
// maximum baud rate (the UPDI chapter's table: 225 kbps at 4 MHz, the
// default; 450 kbps at 8 MHz; 0.9 Mbps at 16 MHz) covers it, and 16 MHz up
// to 0.9 Mbps and the receiver's maximum total error (+4.76 %: 942840 baud,
// so 921600 is taken); 0 above that.
uint32_t UpdiClockMHzForBaud(uint32_t baud);

// Above 225 kbps UpdiOpen first talks at 115200 baud, raises the UPDI clock
// (ASI_CTRLA.UPDICLKSEL) to UpdiClockMHzForBaud's and then goes on at the
// link's baud rate; OutOfRange for a baud rate that no clock takes. The data
// sheets recommend clocks above 4 MHz only with the BOD at its highest level.
// Resets the UPDI (double break), sets the smallest guard time, identifies
// the chip by its signature (against session.chip when one is given) and
// enters programming mode. Locked when the chip is locked (the session can
// still erase it).
SerialResult UpdiOpen(UpdiSession& session, SerialLink& link);
// Leaves programming mode (a reset runs the chip) and turns the UPDI off.
void UpdiClose(UpdiSession& session);

// The chip erase by key: flash, EEPROM (unless EESAVE) and the lock; the way
// on for a locked chip. Programming mode follows.
SerialResult UpdiChipErase(UpdiSession& session);

SerialResult UpdiRead(UpdiSession& session, UpdiMemory memory, uint32_t offset, uint8_t* data,
                      uint32_t count);
// Writes page by page (the pages the bytes touch: the rest of each page is
// read first and kept), then reads back. Fuses and the lock are written a
// byte at a time; a lock that locks takes effect at the chip's next reset
// (UpdiClose), after its read-back. Ask UpdiGuardCheck (updi_guard.h) first.
SerialResult UpdiWrite(UpdiSession& session, UpdiMemory memory, uint32_t offset,
                       const uint8_t* data, uint32_t count);
// Whole flash pages from offset (a page boundary; count a multiple of the
// page), without the read-back: for a caller that reads them back itself
// (the engine's page walker). On a flash erased since programming began
// (UpdiChipErase) each page is only written, else erased and written. The
// last page's write may still run on return: the next operation of the
// session waits for it and ends in ChipError when the controller reports an
// error.
SerialResult UpdiWriteFlashPages(UpdiSession& session, uint32_t offset, const uint8_t* data,
                                 uint32_t count);
// The whole flash from an image: a stop looked at first, the erase, the
// pages, the read-back.
SerialResult UpdiProgramFlash(UpdiSession& session, const uint8_t* image, uint32_t count);
