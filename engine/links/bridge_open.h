// Opening a bridge for programming, the same for every front end.
#pragma once

#include <cstdint>

// The bridge indexes a program tries (0 .. kBridgeIndexes-1), and the chip
// version from which a bridge has the hardware serial stream: the library's
// own figures, for the front ends that do not include it.
extern const int32_t kBridgeIndexes;
extern const uint32_t kBridgeVersionFast;

// Opens the bridge at `device`, takes it for exclusive use, reads its chip
// version into *version and, where the chip has the hardware serial stream,
// puts the stream into SPI mode; *streamSet (when given) says whether that
// took: a bridge whose stream mode was refused must not be sent a stream. False
// when the opening fails (nothing else is called then). A refused exclusive
// use is not looked at.
bool OpenBridge(uint32_t device, uint32_t* version, bool* streamSet = nullptr);

enum BridgeOpening : uint8_t {
    kBridgeOpened,
    kBridgeAbsent, // nothing opened at that index
    kBridgeHeld,   // opened, but its exclusive use refused: another program has it
};
// OpenBridge for a program that must have the bridge to itself: a refused
// exclusive use closes the bridge again at once, before its chip version is
// read or its stream set.
BridgeOpening OpenBridgeExclusive(uint32_t device, uint32_t* version,
                                  bool* streamSet = nullptr);

// Closes the bridge at `device`.
void CloseBridge(uint32_t device);

// Whether a bridge opens at `device` (it is closed again at once).
bool BridgePresent(uint32_t device);

// After a removal: whether the open bridge at `device` still answers as the
// one that was opened (its name and its chip version, one harmless call
// each). A bridge pulled out and plugged back in has its name again but fails
// every call.
bool BridgeStillOpen(uint32_t device);

// Has the library call `notice(eventCode, arrival)` for every bridge plugged
// in (arrival true) or pulled out, on a thread of the library's; false when the
// library refuses.
bool WatchBridges(void (*notice)(uint32_t eventCode, bool arrival));
// Whether a notice's event code is an arrival.
bool IsBridgeArrival(uint32_t eventCode);
