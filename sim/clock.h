// The simulator's time: modelled costs (per library call, per delay unit, per
// hardware stream bit, host waits routed to it) plus, in real mode, the time
// that has really passed since the clock started.
//
// The host's clock is read only by Sample(), once per library call and where
// the simulator acts between calls; NowNs() in between is modelled time
// added to that reading, so the lines of one stream cost no clock read.
#pragma once

#include <chrono>
#include <cstdint>

namespace kq417sim {

class Clock {
  public:
    // originNs: where the clock starts (a state file's time, else 0).
    void Start(bool real, uint64_t originNs = 0) {
        real_ = real;
        originNs_ = originNs;
        modelledNs_ = 0;
        realNs_ = 0;
        start_ = std::chrono::steady_clock::now();
    }
    // Takes the real time that has passed into the clock (real mode).
    void Sample() {
        if (real_)
            realNs_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - start_)
                                                .count());
    }
    uint64_t NowNs() const { return originNs_ + modelledNs_ + realNs_; }
    // The time since the clock started (what timed plug events count).
    uint64_t SinceStartNs() const { return modelledNs_ + realNs_; }
    void Advance(uint64_t ns) { modelledNs_ += ns; }
    uint64_t modelledNs() const { return modelledNs_; }
    bool real() const { return real_; }

  private:
    bool real_ = false;
    uint64_t originNs_ = 0;
    uint64_t modelledNs_ = 0;
    uint64_t realNs_ = 0; // at the last Sample()
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace kq417sim
