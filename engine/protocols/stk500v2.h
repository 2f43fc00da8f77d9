// STK500 version 2 (application note AVR068) as the ATmega2560's bootloader
// speaks it, on an 8N1 serial link: framed messages (MESSAGE_START, a
// sequence number, the size, TOKEN, the body, an XOR checksum), the reset by
// DTR/RTS, the signature, pages of flash (word addresses, bit 31 for the
// extended address above 128 KiB) and EEPROM, read-back. The address loaded
// once counts on by itself, so each page is one round trip; the next
// message waits for the last one's answer (the bootloader's UART has no
// room for a message while it sends). The boot section is never written.
#pragma once

#include <atomic>
#include <cstdint>

#include "links/serial_link.h"
#include "protocols/serial_chips.h"
#include "protocols/serial_result.h"
#include "protocols/stk500v1.h"

struct Stk500v2Session {
    SerialLink* link = nullptr;
    const BootloaderChip* chip = nullptr; // the row identified (or asked for)
    const std::atomic<int32_t>* stop = nullptr;
    uint32_t timeoutMs = 300;
    uint8_t sequence = 0; // the last message's
};

// Resets the board into its bootloader (DTR and RTS pulsed where the port
// has them), signs on, enters programming and identifies by signature.
SerialResult Stk500v2Open(Stk500v2Session& session, SerialLink& link);
// Leaves programming: the bootloader starts the application.
void Stk500v2Close(Stk500v2Session& session);

SerialResult Stk500v2Read(Stk500v2Session& session, Stk500Memory memory, uint32_t offset,
                          uint8_t* data, uint32_t count);
// Whole pages from offset (a page boundary), the last flash page filled with
// 0xFF, EEPROM bytes as given; then the read-back. A stop is looked at
// before every page.
SerialResult Stk500v2Write(Stk500v2Session& session, Stk500Memory memory, uint32_t offset,
                           const uint8_t* data, uint32_t count);
