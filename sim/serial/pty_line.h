// A simulated target behind a Linux pseudo-terminal. A client opens the
// slave side (its name: path()) as it would open /dev/ttyUSB0; a thread
// serves the master side: it reads the client's bytes, reads the baud rate
// the client set (the slave's termios), hands each byte to the target and
// writes back what the target sends, and counts the line's modelled time.
// The server keeps a slave descriptor of its own open (the client's settings
// survive its reopens) and watches the slave's node for opens, which it
// passes to the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line_clock.h"
#include "serial_target.h"

namespace serialsim {

class PtyLine {
public:
    // Starts serving `target` (not owned; it must outlive the line).
    explicit PtyLine(SerialTarget& target, uint32_t latencyUs = 1000);
    ~PtyLine(); // stops the thread and closes the pty
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    // The line's figures so far, and a fresh start for the next job.
    LineStats stats();
    void resetStats();
    // Runs `f` while the thread is between bytes (to look at or change the target).
    template <class F> void withTarget(F f) {
        std::lock_guard<std::mutex> hold(mutex_);
        f();
    }

private:
    void serve();
    uint32_t clientBaud() const;

    SerialTarget& target_;
    LineClock clock_;
    int master_ = -1, slave_ = -1, watch_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    bool answeredLast_ = false;
    std::mutex mutex_;
    std::thread thread_;
};

} // namespace serialsim
