// The process-wide simulator: its configuration and bookkeeping
// (simulator.cpp), the notice and control-file thread (control_worker.cpp) and
// what the library calls (library_calls.cpp) use of it. Everything here is
// used under `mu`; the state itself is private to the class.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "kq417dll.h"
#include "sim.h"
#include "claim.h"
#include "dump.h"
#include "state_file.h"
#include "trace_text.h"

namespace kq417sim {

constexpr uint32_t kMinHardwareStreamVersion = 48;

struct Slot {
    bool present = false;
    bool opened = false;
    uint32_t exclusive = 0;
    uint32_t streamMode = 0;
    uint32_t version = 0;
    int64_t silentAfterCalls = -1;
    ClaimHandle claim = kNoClaim; // held while open, with `claims`
    // Opened while another process holds its claim: its exclusive use is
    // refused and no call reaches it, as with a bridge another program has.
    bool heldElsewhere = false;
    std::unique_ptr<Target> target;
    // What the chip held when the process began (the state file's, or the
    // scenario's start) or when it was seated, and whether another chip has
    // been put in its place: a save writes only the chips that changed.
    TargetMemories atStart;
    bool chipChanged = false;
    // The chip on it (or none) is as hands left it, seated or removed, in
    // this process or one before (the state's control-chips).
    bool chipByHand = false;
    // How the control file's lines left its plugging in this process: -1
    // untouched, 0 unplugged, 1 plugged in.
    int pluggedByHand = -1;
    Bridge bridge;
    char name[48] = {};
};

// A command stream handed to KQ417WriteData or KQ417WriteRead.
struct StreamCall {
    Function function;
    uint32_t index;
    const void* buffer;
    uint32_t length;
    bool argumentsGiven;       // no null pointer among the call's arguments
    const char* nullArguments; // the violation when they are not
    uint32_t readStep, readTimes;
    std::string text; // the call as the trace shows it (empty without a trace)
};

// Closes a trace file when the state that holds it is replaced.
struct TraceCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything a scenario sets up afresh. A configuration assigns a default-made
// State over the old one, so a member added here starts clean in every scenario.
struct State {
    bool configured = false;
    Scenario scenario;
    Clock clock;
    Counters counters;
    Slot slots[kBridgeCount];
    std::vector<std::string> violations;
    std::vector<DumpTarget> removed; // chips taken off their bridge, in order
    uint64_t removedEepromWrites = 0, removedTiming = 0;
    std::vector<bool> eventDone;
    std::vector<std::string> targetNotes;
    std::unique_ptr<std::FILE, TraceCloser> trace;
    Kq417NotifyRoutine routine = nullptr;
    std::deque<uint32_t> notices;
    std::ifstream control;
    std::streamoff controlOffset = 0;
    // The control-sum of the bytes before controlOffset (state_file.h), and
    // whether the state's place has been checked against the file itself.
    uint64_t controlSum = kControlSumStart;
    bool controlChecked = false;
    Dump loadedState;             // the state file as this process found it
    std::ofstream controlReceipt; // FILE.handled of `control FILE`
    bool controlReceiptTried = false;
    std::streamoff receiptWritten = -1; // what controlReceipt holds
    bool exitOutputsWritten = false;
};

class Simulator {
  public:
    std::mutex mu;

    // ---- configuration ----
    // atExit: loading for the exit outputs only; no thread is started then.
    void ConfigureLocked(const Scenario& scenario, bool atExit = false);
    void EnsureLoaded(bool atExit = false);

    // ---- call bookkeeping ----
    // Counts a call, advances the clock, applies due events; false when an
    // injected fault makes this call fail.
    bool BeginCall(Function function);
    // Traces the call's line, then its detail lines and the targets' notes.
    void EndCall(const std::string& text, const std::string& detail = "");
    // EndCall of a printf-style text, formatted only when a trace is written.
    template <typename... Args> void EndCallFormat(const char* format, Args... args) {
        if (Tracing()) EndCall(Format(format, args...));
    }
    void Violation(Function function, const std::string& reason);
    // The target's breaches of its instruction protocol in this call: listed
    // as violations, though the call itself went through.
    void TakeTargetViolations(Slot& slot, Function function);
    // The bridge at index when it is present and open; else null, counted as
    // a failed call.
    Slot* Usable(uint32_t index);
    // The bridge at index when it is present (open or not); else null.
    Slot* Present(uint32_t index);
    void CountFailedCall() { ++state_.counters.failedCalls; }
    void CountSpiBytes(uint32_t length) { state_.counters.spiBytes += length; }
    uint64_t SpiBytes() const { return state_.counters.spiBytes; }
    // Whether a target reached one of its interrupt points since the last look.
    bool TakeInterrupts() {
        bool due = false;
        for (Slot& slot : state_.slots)
            if (slot.target && slot.target->TakeInterrupt()) due = true;
        return due;
    }
    // The longest pause that a target's pause points made due since the last look.
    uint32_t TakePauses() {
        uint32_t ms = 0;
        for (Slot& slot : state_.slots)
            if (slot.target) ms = std::max(ms, slot.target->TakePause());
        return ms;
    }
    uint64_t CallsOf(Function function) const { return state_.counters.of(function); }
    bool Tracing() const { return state_.trace != nullptr; }
    const Scenario& scenario() const { return state_.scenario; }
    // Registers the program's notification routine (null removes it).
    void SetRoutine(Kq417NotifyRoutine routine);

    // ---- the stream path of KQ417WriteData and KQ417WriteRead ----
    // Splits the stream and runs it on the open bridge. False when the call
    // fails (the violation recorded, the call traced); the samples are then in
    // Samples().
    bool RunStream(const StreamCall& call);
    const std::vector<uint8_t>& Samples() const { return activity_.samples; }
    // Counts a stream that ran and traces it with its result text.
    void EndStream(const StreamCall& call, const std::string& result);

    // ---- plug events and notices ----
    void UnplugLocked(uint32_t index);
    void PlugLocked(uint32_t index);
    // A chip taken off the bridge (kept for the dump), a fresh one put on.
    void RemoveLocked(uint32_t index);
    void SeatLocked(uint32_t index, const ModelInfo& model, int lock = -1);
    // Claims an opening bridge (true without `claims`); releases it.
    bool ClaimLocked(uint32_t index);
    void ReleaseLocked(uint32_t index);
    // Waits, holding `lock` on mu, until `count` notices have been delivered.
    bool WaitForNoticesLocked(std::unique_lock<std::mutex>& lock, uint64_t count,
                              uint32_t timeoutMs);

    // ---- what the C++ interface reads and changes ----
    Counters CountersNow() const;
    const std::vector<std::string>& violations() const { return state_.violations; }
    uint64_t NowNsLocked();
    void HostWaitLocked(uint64_t ns);
    bool OpenLocked(uint32_t bridge, uint32_t streamMode);
    // The target attached to a bridge, or null.
    Target* TargetAt(uint32_t bridge);

    // ---- outputs ----
    Dump DumpLocked() const;
    void WriteExitOutputsLocked();

  private:
    void LoadTarget(Slot& slot, const TargetSpec& spec);
    // The chips and the clock from the scenario's state file, if it has one;
    // the clock's start.
    uint64_t LoadState(const Scenario& scenario);
    void SaveStateLocked();
    // Plug events whose time has come or whose number of calls is done;
    // completedCalls leaves out a call that is only beginning.
    void ApplyDueEvents(uint64_t completedCalls);
    void QueueNotice(uint32_t code);
    void StartWorker();
    void WorkerLoop();
    void PollControlFile();
    void WriteControlReceipt();
    void TraceLine(const std::string& line) {
        if (state_.trace) std::fprintf(state_.trace.get(), "%s\n", line.c_str());
    }
    void FlushTargetNotes();

    State state_;

    // The notification thread outlives every scenario.
    std::condition_variable wake_;
    std::condition_variable delivered_;
    bool workerStarted_ = false;

    // The stream call in progress, kept from call to call (no allocation per call).
    std::vector<uint8_t> streamCopy_;
    std::vector<PacketSpan> packets_;
    PinActivity activity_;
    Slot* streamSlot_ = nullptr;
    uint8_t levelsBefore_ = 0, directionsBefore_ = 0;
};

// Never destroyed: the notification thread and the at-exit dump may use it
// while static objects are being torn down.
Simulator& Sim();

} // namespace kq417sim
