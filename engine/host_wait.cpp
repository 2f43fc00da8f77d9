#include "host_wait.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Set once by a test before any work starts; read by the thread that waits.
std::atomic<SleepHandler> g_sleepHandler{nullptr};
} // namespace

void SleepMs(uint32_t ms) {
    if (SleepHandler handler = g_sleepHandler.load()) {
        handler(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetSleepHandler(SleepHandler handler) {
    g_sleepHandler.store(handler);
}
