#include "window_rules.h"

namespace {

constexpr CommandVerdict R = kCommandRuns;
constexpr CommandVerdict D = kCommandDropped;
constexpr CommandVerdict W = kCommandWaits;

// By mode, then by command in the order of WindowCommand.
// clang-format off
constexpr CommandVerdict kVerdicts[][kCommandCount] = {
    //        close download browse list config eeprom reset fast help
    /* idle    */ {R, R, R, R, R, R, R, R, R},
    // The close asks; 下载 is the stop button; 1042 and 1043 stay served.
    /* job     */ {R, R, D, D, D, D, D, R, R},
    // A user cannot click under the held command; a close goes on after it.
    /* held    */ {W, D, D, D, D, D, D, D, D},
    /* asking  */ {D, D, D, D, D, D, D, D, D},
    // No new work while the job winds down; the switch of the mode is no work.
    /* closing */ {D, D, D, D, D, D, D, R, D},
};
// clang-format on

} // namespace

WindowMode ModeOf(const WindowState& state, bool jobRuns) {
    if (state.closing) return kWindowClosing;
    if (state.hold == kHoldQuestion) return kWindowAsking;
    if (state.hold != kHoldNone) return kWindowHeld;
    return jobRuns ? kWindowJob : kWindowIdle;
}

CommandVerdict Verdict(WindowMode mode, WindowCommand command) {
    if (command >= kCommandCount) return kCommandDropped;
    return kVerdicts[mode][command];
}

bool DeviceInUse(const WindowState& state, bool jobRuns) {
    return jobRuns || state.hold == kHoldDevice;
}

ControlLook LookOf(const WindowState& state, bool eepromOffered, bool fastCapable,
                   bool fastSerialMode) {
    ControlLook look = {};
    const bool idle = !state.jobControls;
    look.download = state.downloadEnabled;
    look.stopText = state.jobControls && !state.stopAsked;
    look.browse = look.configure = look.reset = idle && state.deviceButtons;
    look.eepromBox = idle && eepromOffered;
    look.fastItemEnabled = !state.deviceSeen || fastCapable;
    look.fastItemChecked = fastSerialMode;
    return look;
}

bool StopCounts(const WindowState& state, uint32_t press, uint32_t doubleClickMs) {
    if (!state.jobControls || state.stopAsked) return false;
    const uint32_t since = press - state.jobStartPress;
    // A press stamped before the start (a click queued behind it) is no stop.
    return since < 0x80000000u && since >= doubleClickMs;
}

StatusAfterChange StatusAfter(ConnectionChange change, bool deferred, int32_t failedJobBridge,
                              int32_t openedBridge) {
    switch (change) {
    case kConnectionLost:
        return kStatusDeviceLost;
    case kConnectionOpened:
        if (failedJobBridge != kNoBridge && failedJobBridge == openedBridge)
            return kStatusJobFailure;
        return deferred ? kStatusKept : kStatusDeviceOpened;
    default:
        return kStatusKept;
    }
}
