// A target on a simulated serial line: it takes the host's bytes one by one
// and appends what goes back on the line (an echo, an answer).
#pragma once

#include <cstdint>
#include <vector>

#include "line_clock.h"

namespace serialsim {

class SerialTarget {
public:
    virtual ~SerialTarget() = default;
    // A client opened the port (on a board, DTR's edge through a capacitor
    // resets the chip).
    virtual void portOpened() {}
    // One byte from the host, sent at `baud`. The target appends its echo and
    // answer to `out`, counts their time on `clock`, and sets `answered` when
    // it sent anything that is not an echo.
    virtual void receive(uint8_t byte, uint32_t baud, LineClock& clock, std::vector<uint8_t>& out,
                         bool& answered) = 0;
};

} // namespace serialsim
