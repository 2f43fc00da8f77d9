// Opening a bridge for programming, the same for every front end.
#pragma once

#include <cstdint>

// Opens the bridge at `device`, takes it for exclusive use, reads its chip
// version into *version and, where the chip has the hardware serial stream,
// puts the stream into SPI mode. False when the opening fails (nothing else
// is called then).
bool OpenBridge(uint32_t device, uint32_t* version);
