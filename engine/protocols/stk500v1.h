// STK500 version 1 (application note AVR061) as the common Arduino
// bootloader speaks it, on an 8N1 serial link: the reset by DTR/RTS, the
// signature, pages of flash and EEPROM (addresses in words), read-back. The
// bootloader's own section is never written. Each page is one round trip:
// its LOAD_ADDRESS and PROG_PAGE (or READ_PAGE) go out together, their two
// answers come back together.
#pragma once

#include <atomic>
#include <cstdint>

#include "links/serial_link.h"
#include "protocols/serial_chips.h"
#include "protocols/serial_result.h"

struct Stk500Session {
    SerialLink* link = nullptr;
    const BootloaderChip* chip = nullptr;
    const std::atomic<int32_t>* stop = nullptr;
    uint32_t timeoutMs = 300;
};

enum class Stk500Memory { Flash, Eeprom };

// Resets the board into its bootloader (DTR and RTS pulsed where the port
// has them), synchronises, identifies by signature and enters programming.
SerialResult Stk500Open(Stk500Session& session, SerialLink& link);
// Leaves programming: the bootloader starts the application.
void Stk500Close(Stk500Session& session);

SerialResult Stk500Read(Stk500Session& session, Stk500Memory memory, uint32_t offset,
                        uint8_t* data, uint32_t count);
// Whole pages from offset (a page boundary; EEPROM: an even address), the
// last flash page filled with 0xFF, EEPROM bytes as given; then the
// read-back. A stop is looked at before every page.
SerialResult Stk500Write(Stk500Session& session, Stk500Memory memory, uint32_t offset,
                         const uint8_t* data, uint32_t count);
// Stk500Write's pages without the read-back, for a caller that reads them
// back itself (the engine's page walker).
SerialResult Stk500WritePages(Stk500Session& session, Stk500Memory memory, uint32_t offset,
                              const uint8_t* data, uint32_t count);
