// The process-wide simulator's state, shared by its parts: the configuration
// and bookkeeping (simulator.cpp), the notice and control-file thread
// (control_worker.cpp) and the library calls (library_calls.cpp). Everything
// here is used under `mu`.
#pragma once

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
    std::unique_ptr<Target> target;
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
        if (trace_) EndCall(Format(format, args...));
    }
    void Violation(Function function, const std::string& reason);
    // The target's breaches of its instruction protocol in this call: listed
    // as violations, though the call itself went through.
    void TakeTargetViolations(Slot& slot, Function function);
    // The bridge at index when it is present and open; else null, counted as
    // a failed call.
    Slot* Usable(uint32_t index);

    // ---- the stream path of KQ417WriteData and KQ417WriteRead ----
    // Splits the stream and runs it on the open bridge. False when the call
    // fails (the violation recorded, the call traced); the samples are then in
    // Samples().
    bool RunStream(const StreamCall& call);
    const std::vector<uint8_t>& Samples() const { return activity_.samples; }
    // Counts a stream that ran and traces it with its result text.
    void EndStream(const StreamCall& call, const std::string& result);

    // ---- plug events, notices and the control file ----
    // Plug events whose time has come or whose number of calls is done;
    // completedCalls leaves out a call that is only beginning.
    void ApplyDueEvents(uint64_t completedCalls);
    void UnplugLocked(uint32_t index);
    void PlugLocked(uint32_t index);
    void QueueNotice(uint32_t code);
    void StartWorker();
    void WorkerLoop();
    void PollControlFile();
    void WriteControlReceipt();

    // ---- outputs ----
    Dump DumpLocked() const;
    void WriteExitOutputsLocked();
    void TraceLine(const std::string& line) {
        if (trace_) std::fprintf(trace_, "%s\n", line.c_str());
    }
    void FlushTargetNotes();

    bool configured_ = false;
    Scenario scenario_;
    Clock clock_;
    Counters counters_;
    Slot slots_[kBridgeCount];
    std::vector<std::string> violations_;
    std::vector<bool> eventDone_;
    std::vector<std::string> targetNotes_;
    std::FILE* trace_ = nullptr;
    Kq417NotifyRoutine routine_ = nullptr;
    std::deque<uint32_t> notices_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    bool workerStarted_ = false;
    std::ifstream control_;
    std::streamoff controlOffset_ = 0;
    std::ofstream controlReceipt_; // FILE.handled of `control FILE`
    bool controlReceiptTried_ = false;
    std::streamoff receiptWritten_ = -1; // what controlReceipt_ holds
    bool exitOutputsWritten_ = false;

  private:
    void LoadTarget(Slot& slot, const TargetSpec& spec);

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
