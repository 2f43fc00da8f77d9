// The simulated bridge library's C++ interface for native tests and tools.
// The library calls themselves (KQ417OpenDevice ...) are the ones declared in
// include/kq417dll.h; they serve the state configured here. Without a call to
// Configure, the first library call loads the scenario named by the
// environment variable KQ417SIM, or the default scenario when it is unset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dump.h"
#include "scenario.h"
#include "targets.h"

namespace kq417sim {

struct Counters {
    uint64_t calls = 0;
    uint64_t perFunction[kFunctionCount] = {};
    uint64_t failedCalls = 0; // injected failures and calls on an absent or closed bridge
    uint64_t streamBytes = 0; // command stream bytes handed to the bridges
    uint64_t samples = 0;     // sample bytes returned by write-reads
    uint64_t spiBytes = 0;    // bytes exchanged through the hardware serial stream
    uint64_t delayUnits = 0;
    uint64_t modelledNs = 0; // modelled time: calls, delays, hardware bits, routed host waits
    uint64_t hostWaitNs = 0; // host waits routed through HostWait
    uint64_t violations = 0;
    // Of the violations, the targets' own breaches of their serial protocol (a
    // page buffer byte out of order, an EEPROM write while the last one is still
    // running): the bridge carried the stream as asked, the chip misbehaved.
    uint64_t targetBreaches = 0;
    uint64_t notices = 0;          // notification routine calls made
    uint64_t timingViolations = 0; // clock edges faster than a target's clock allows
    uint64_t eepromWrites = 0;     // EEPROM bytes written by the targets (lost writes included)

    uint64_t of(Function function) const { return perFunction[static_cast<size_t>(function)]; }
};

// Replaces the whole state: bridges, targets, clock, counters, faults, outputs.
void Configure(const Scenario& scenario);
// The same from scenario text; false (and nothing changed) on a syntax error.
bool Configure(const std::string& text, std::string* error = nullptr);

Counters GetCounters();
// Protocol violations so far, each "call N FUNCTION: reason".
std::vector<std::string> Violations();

// The simulator's clock in nanoseconds.
uint64_t NowNs();
// A host wait routed to the modelled clock (engine SetSleepHandler).
void HostWait(uint32_t ms);

// Opens a bridge as a program would, without counting a library call, and
// sets its stream mode (0: none).
bool OpenForTest(uint32_t bridge, uint32_t streamMode = 0x81);

// A copy of a target's memories; false when no target is attached.
bool ReadTarget(uint32_t bridge, TargetMemories& memories);
bool WriteTarget(uint32_t bridge, const TargetMemories& memories);

// Unplugs or plugs a bridge now; the notification routine hears of it on the
// simulator's thread.
void Unplug(uint32_t bridge);
void Plug(uint32_t bridge);
// Takes the chip off a bridge (the dump keeps it under "removed"), or puts a
// fresh one of a model (a scenario word) on it, in place of any there.
void Remove(uint32_t bridge);
void Seat(uint32_t bridge, const std::string& model);
// Waits until `count` notices have been delivered in all; false on timeout.
bool WaitForNotices(uint64_t count, uint32_t timeoutMs);

// The dump of the current state, and the outputs written at process exit.
Dump CurrentDump();
void WriteExitOutputs();

} // namespace kq417sim
