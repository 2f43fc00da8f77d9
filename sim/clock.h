// The simulator's time: modelled costs (per library call, per delay unit, per
// hardware stream bit, host waits routed to it) plus, in real mode, the time
// that has really passed since the clock started.
#pragma once

#include <chrono>
#include <cstdint>

namespace kq417sim {

class Clock {
  public:
    void Start(bool real) {
        real_ = real;
        modelledNs_ = 0;
        start_ = std::chrono::steady_clock::now();
    }
    uint64_t NowNs() const {
        uint64_t now = modelledNs_;
        if (real_)
            now += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - start_)
                                             .count());
        return now;
    }
    void Advance(uint64_t ns) { modelledNs_ += ns; }
    uint64_t modelledNs() const { return modelledNs_; }
    bool real() const { return real_; }

  private:
    bool real_ = false;
    uint64_t modelledNs_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace kq417sim
