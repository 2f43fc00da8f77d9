#include "plug_notices.h"

PlugStep TakePlugNotice(HeldPlugNotices* held, bool watching, bool busy, bool arrival) {
    if (!watching) return kPlugStepNone;
    if (busy) {
        (arrival ? held->arrival : held->removal) = true;
        return kPlugStepNone;
    }
    return arrival ? kPlugStepArrival : kPlugStepCheckDevice;
}

int ReplayPlugNotices(HeldPlugNotices* held, bool watching, bool busy, PlugStep steps[2]) {
    if (!watching || busy) return 0;
    int count = 0;
    if (held->removal) steps[count++] = kPlugStepCheckDevice;
    if (held->arrival) steps[count++] = kPlugStepArrival;
    *held = HeldPlugNotices{};
    return count;
}
