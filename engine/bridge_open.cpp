#include "bridge_open.h"

#include "bridge_calls.h"
#include "kq417dll.h"

namespace {

BridgeOpening Open(uint32_t device, bool exclusiveRequired, uint32_t* version) {
    CountBridgeCall(kCallOpenDevice);
    if (KQ417OpenDevice(device) == kKq417OpenFailed) return kBridgeAbsent;
    CountBridgeCall(kCallSetExclusive);
    if (KQ417SetExclusive(device, 1) == 0 && exclusiveRequired) {
        CloseBridge(device);
        return kBridgeHeld;
    }
    CountBridgeCall(kCallGetVerIC);
    *version = KQ417GetVerIC(device);
    if (*version >= kKq417ChipVersionFast) {
        CountBridgeCall(kCallSetStream);
        KQ417SetStream(device, kKq417StreamModeSpi);
    }
    return kBridgeOpened;
}

} // namespace

bool OpenBridge(uint32_t device, uint32_t* version) {
    return Open(device, false, version) == kBridgeOpened;
}

BridgeOpening OpenBridgeExclusive(uint32_t device, uint32_t* version) {
    return Open(device, true, version);
}

void CloseBridge(uint32_t device) {
    CountBridgeCall(kCallCloseDevice);
    KQ417CloseDevice(device);
}
