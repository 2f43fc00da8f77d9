// The modelled time of a serial line between a host and a simulated target.
// A pty carries bytes as fast as both sides go, so the wall clock says nothing
// about the line: this clock counts what the wire would take instead. Every
// frame costs its bits at the baud rate it was sent at; every round trip (the
// host waiting for an answer before it sends again) costs the bridge's USB
// latency once; the idle bits a target inserts before it answers (a UPDI
// guard time) and the time a target spends busy before it answers count too.
#pragma once

#include <cstdint>

namespace serialsim {

struct LineStats {
    uint64_t hostBytes = 0;   // bytes the host sent (a UPDI echo is not counted again)
    uint64_t targetBytes = 0; // bytes the target sent, echoes not counted
    uint64_t turnarounds = 0; // round trips: the host sent again after an answer
    uint64_t breaks = 0;      // breaks the target took (a 0x00 at a low baud rate on a pty)
    uint64_t lineNs = 0;      // the modelled time
};

class LineClock {
public:
    explicit LineClock(uint32_t latencyUs = 1000) : latencyNs_(uint64_t(latencyUs) * 1000) {}

    void setLatencyUs(uint32_t us) { latencyNs_ = uint64_t(us) * 1000; }
    uint64_t nowNs() const { return stats_.lineNs; }
    const LineStats& stats() const { return stats_; }
    void reset() { stats_ = LineStats{}; }

    // One frame of `bits` bits (start, data, parity, stop) at `baud`.
    void hostFrame(uint32_t bits, uint32_t baud) {
        stats_.hostBytes++;
        addBits(bits, baud);
    }
    void targetFrame(uint32_t bits, uint32_t baud) {
        stats_.targetBytes++;
        addBits(bits, baud);
    }
    void idleBits(uint32_t bits, uint32_t baud) { addBits(bits, baud); }
    void turnaround() {
        stats_.turnarounds++;
        stats_.lineNs += latencyNs_;
    }
    void countBreak() { stats_.breaks++; }
    // The target is busy until `ns` (a flash page it writes before it answers).
    void waitUntil(uint64_t ns) {
        if (ns > stats_.lineNs)
            stats_.lineNs = ns;
    }

private:
    void addBits(uint32_t bits, uint32_t baud) {
        if (baud == 0)
            return;
        stats_.lineNs += (uint64_t(bits) * 1000000000ull + baud / 2) / baud;
    }
    uint64_t latencyNs_;
    LineStats stats_;
};

} // namespace serialsim
