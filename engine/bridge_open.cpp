#include "bridge_open.h"

#include "kq417dll.h"

bool OpenBridge(uint32_t device, uint32_t* version) {
    if (KQ417OpenDevice(device) == kKq417OpenFailed) return false;
    KQ417SetExclusive(device, 1);
    *version = KQ417GetVerIC(device);
    if (*version >= kKq417ChipVersionFast) KQ417SetStream(device, kKq417StreamModeSpi);
    return true;
}
