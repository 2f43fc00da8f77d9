// Opening a bridge for programming, the same for every front end.
#pragma once

#include <cstdint>

// Opens the bridge at `device`, takes it for exclusive use, reads its chip
// version into *version and, where the chip has the hardware serial stream,
// puts the stream into SPI mode. False when the opening fails (nothing else
// is called then). A refused exclusive use is not looked at.
bool OpenBridge(uint32_t device, uint32_t* version);

enum BridgeOpening : uint8_t {
    kBridgeOpened,
    kBridgeAbsent, // nothing opened at that index
    kBridgeHeld,   // opened, but its exclusive use refused: another program has it
};
// OpenBridge for a program that must have the bridge to itself: a refused
// exclusive use closes the bridge again at once, before its chip version is
// read or its stream set.
BridgeOpening OpenBridgeExclusive(uint32_t device, uint32_t* version);

// Closes the bridge at `device`.
void CloseBridge(uint32_t device);
