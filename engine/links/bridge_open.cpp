#include "bridge_open.h"

#include "bridge_calls.h"
#include "kq417dll.h"

namespace {

BridgeOpening Open(uint32_t device, bool exclusiveRequired, uint32_t* version, bool* streamSet) {
    bool ignored = false;
    if (streamSet == nullptr) streamSet = &ignored;
    *streamSet = false;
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
        *streamSet = KQ417SetStream(device, kKq417StreamModeSpi) != 0;
    }
    return kBridgeOpened;
}

} // namespace

bool OpenBridge(uint32_t device, uint32_t* version, bool* streamSet) {
    return Open(device, false, version, streamSet) == kBridgeOpened;
}

BridgeOpening OpenBridgeExclusive(uint32_t device, uint32_t* version, bool* streamSet) {
    return Open(device, true, version, streamSet);
}

void CloseBridge(uint32_t device) {
    CountBridgeCall(kCallCloseDevice);
    KQ417CloseDevice(device);
}

const int32_t kBridgeIndexes = kKq417DeviceIndexes;
const uint32_t kBridgeVersionFast = kKq417ChipVersionFast;

bool BridgePresent(uint32_t device) {
    if (KQ417OpenDevice(device) == kKq417OpenFailed) return false;
    KQ417CloseDevice(device);
    return true;
}

bool BridgeStillOpen(uint32_t device) {
    return KQ417GetDeviceName(device) != nullptr && KQ417GetVerIC(device) != 0;
}

namespace {
// Written before the library is asked to call NotifyRoutine.
void (*g_notice)(uint32_t eventCode, bool arrival) = nullptr;
void KQ417API NotifyRoutine(uint32_t eventCode) {
    if (g_notice != nullptr) g_notice(eventCode, eventCode == kKq417EventArrival);
}
} // namespace

bool WatchBridges(void (*notice)(uint32_t eventCode, bool arrival)) {
    g_notice = notice;
    return KQ417SetDeviceNotify(0, nullptr, NotifyRoutine) != 0;
}

bool IsBridgeArrival(uint32_t eventCode) {
    return eventCode == kKq417EventArrival;
}
