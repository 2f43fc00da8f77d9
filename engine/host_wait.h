// Pauses on the host between bridge sequences (the bridge's own pauses are
// delay commands inside the streams).
#pragma once

#include <cstdint>

void SleepMs(uint32_t ms);

// Routes SleepMs to another clock, for instance a simulated bridge's modelled
// time; null restores the real wait.
using SleepHandler = void (*)(uint32_t ms);
void SetSleepHandler(SleepHandler handler);
