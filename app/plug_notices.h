// What becomes of the bridge library's plug notices: acted on at once, kept
// while a job or a window command uses the device and replayed when it has
// ended, or dropped once the window closes. Portable; device_connection.cpp
// carries the steps out on the window's thread.
#pragma once

#include <cstdint>

enum PlugStep : uint8_t {
    kPlugStepNone,
    kPlugStepCheckDevice, // after a removal: is the open device still there?
    kPlugStepArrival,     // after an arrival: open a device if none is open
};

// Notices kept while the device is in use, at most one of each kind. The
// window's thread only.
struct HeldPlugNotices {
    bool arrival = false;
    bool removal = false;
};

// A notice that reached the window's thread. watching: the window has not
// started closing; busy: a job or a window command uses the device. Returns
// the step to run now; kPlugStepNone when the notice is dropped or kept.
PlugStep TakePlugNotice(HeldPlugNotices* held, bool watching, bool busy, bool arrival);

// The kept notices once the device is free: the removal's check first (it
// reopens the device if it is back), then the arrival (it opens one if none
// is open). Writes the steps into steps[0..1] and returns their number; 0 and
// nothing forgotten while not watching or still busy.
int ReplayPlugNotices(HeldPlugNotices* held, bool watching, bool busy, PlugStep steps[2]);
