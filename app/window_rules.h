// What MORVANE's main window is doing, and the rules that follow from it:
// which command may run, what every control shows, when a stop counts, and
// what the status line says after the device connection has changed.
// Portable; main_window.cpp keeps one WindowState and asks these functions.
#pragma once

#include <cstdint>

// The window as its commands see it; one at a time, the first that holds of
// closing, asking, held, job, idle.
enum WindowMode : uint8_t {
    kWindowIdle,    // every command is served
    kWindowJob,     // a download job runs
    kWindowHeld,    // a command of the window's thread holds it: identification, reset, a
                    // configuration dialog, the file-open dialog or the help text
    kWindowAsking,  // the close question is on screen (a job runs)
    kWindowClosing, // from a confirmed close until the window ends
};

// What holds the window's thread.
enum WindowHold : uint8_t {
    kHoldNone,
    kHoldCommand,  // the file-open dialog or the help text
    kHoldDevice,   // a command that works with the device: plug notices wait for its end
    kHoldQuestion, // the close question
};

enum WindowCommand : uint8_t {
    kCommandClose,      // Esc, 退出, the close box, the system menu's Close
    kCommandDownload,   // 下载, which is 停止 while a job runs
    kCommandBrowse,     // 浏览...
    kCommandMcuList,    // any notice of the MCU list
    kCommandConfigure,  // 配置
    kCommandEepromBox,  // the EEPROM box
    kCommandReset,      // 复位
    kCommandFastSerial, // system menu item 1042
    kCommandHelp,       // system menu item 1043
    kCommandCount,
};

enum CommandVerdict : uint8_t {
    kCommandRuns,
    kCommandDropped,
    kCommandWaits, // runs once the window is no longer held
};

constexpr int32_t kNoBridge = -1;

struct WindowState {
    WindowHold hold = kHoldNone;
    bool closing = false;
    // A close that came while the window was held.
    bool closeWaiting = false;
    // The job's controls are in their running look: from the job's first step
    // to its last (the job handle marks the job a little longer on both sides).
    bool jobControls = false;
    // The stop button was pressed: it reads 下载 until the job has ended.
    bool stopAsked = false;
    // Message time (ms) of the press that started the running job.
    uint32_t jobStartPress = 0;
    // Configure, reset and browse while no job runs: off while the device is
    // lost, on again when one opens or a job ends.
    bool deviceButtons = true;
    // The download button: off while the device is lost, on when a device opens
    // with a file chosen or a file is chosen.
    bool downloadEnabled = true;
    // A device has been opened since the start: item 1042 follows its chip.
    bool deviceSeen = false;
    // The bridge (device index) on which the last job did not succeed, while
    // that job's last text is the status line's word on it: until another
    // command writes the status line. kNoBridge: none, also after a job that
    // had no bridge open.
    int32_t failedJobBridge = kNoBridge;
};

WindowMode ModeOf(const WindowState& state, bool jobRuns);
CommandVerdict Verdict(WindowMode mode, WindowCommand command);

// Plug notices wait while the device is in use: by a job or a device command.
bool DeviceInUse(const WindowState& state, bool jobRuns);

// What every control shows.
struct ControlLook {
    bool download;
    bool stopText; // the download button reads 停止, else 下载
    bool browse, configure, reset;
    bool eepromBox;
    bool fastItemEnabled, fastItemChecked;
};
// eepromOffered: the MCU list's selection is an ATmega entry (no selection is none).
ControlLook LookOf(const WindowState& state, bool eepromOffered, bool fastCapable,
                   bool fastSerialMode);

// A download command while a job runs stops it only when the button reads
// 停止 and the press that ends in the command came the double-click time or
// later after the press that started the job (tick milliseconds, wrapping).
bool StopCounts(const WindowState& state, uint32_t press, uint32_t doubleClickMs);

// What the device connection did, as the window sees it.
enum ConnectionChange : uint8_t {
    kConnectionUnchanged,
    kConnectionLost,   // no device opened: the buttons that need one are off
    kConnectionOpened, // a device was opened (or opened again) and prepared
};

enum StatusAfterChange : uint8_t {
    kStatusKept,
    kStatusDeviceLost,   // "与KQ417设备失去连接"
    kStatusDeviceOpened, // "成功打开KQ417设备"
    kStatusJobFailure,   // the failed job's last text, again
};

// deferred: the change came from notices kept while the device was in use,
// whose work's last text stays. openedBridge: the device index now open. The
// bridge of a failed job, opened again, brings that job's text back (the
// enabled buttons show the device); another bridge's opening says so, as the
// failure is not its own.
StatusAfterChange StatusAfter(ConnectionChange change, bool deferred, int32_t failedJobBridge,
                              int32_t openedBridge);
