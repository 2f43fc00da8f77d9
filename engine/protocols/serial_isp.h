// The serial protocols behind the same table as the KQ417's: UPDI, the
// Arduino bootloader's STK500 version 1 and the ATmega2560 bootloader's
// version 2, each on its session (job.session: an UpdiSession, an
// Stk500Session or an Stk500v2Session on an open SerialLink), so that the
// engine's operations and a front end's rules take them as they take the
// ATmega's and the AT89S5x's instructions.
#pragma once

#include <cstdint>

#include "isp_protocol.h"

extern const IspProtocol kUpdiProtocol;
extern const IspProtocol kStk500Protocol;
extern const IspProtocol kStk500v2Protocol;

// The protocol's chips as catalogue rows, read from their chip tables
// (serial_chips.h): the chip's flash page (the AVR Dx's 512 bytes whole), the
// flash behind a bootloader without its boot section. *count rows.
const McuInfo* const* SerialProtocolRows(const IspProtocol& protocol, int32_t* count);
// The row of that name (case ignored); null when the protocol has none.
const McuInfo* FindSerialProtocolRow(const IspProtocol& protocol, const char* name);
