// morvane-cli's console: the step texts, the progress of the running
// operation (a redrawn bar on a terminal, a line every 10 % otherwise), the
// outcome line and the detail lines after it. Its sink is what the engine's
// jobs report to.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bridge_calls.h"
#include "cli_run.h"
#include "engine_job.h"

class Console {
  public:
    Console(const CliConsole& streams, bool quiet);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The engine's progress bar (0..kProgressSpan) and status line.
    const ProgressSink* Sink() const { return &sink_; }
    FILE* Out() const { return streams_.out; }

    // A step's text: printed when the next text, the bar or the outcome comes,
    // so that an outcome that repeats it is printed once.
    void Status(const char* text);
    // The last step text, not printed yet.
    const std::string& Pending() const { return pending_; }
    // Prints the pending text now (before output of the command's own).
    void FlushPending();
    // The bytes of the running operation, for the bar's counts and rate.
    void SetTotal(uint32_t bytes) { total_ = bytes; }
    // A phase begins: the bar at 0, its rate from now.
    void StartPhase();

    // The outcome line, once, after the texts that led to it: standard
    // output for kExitOk, standard error otherwise. Returns status.
    int Outcome(const char* text, int status);
    // Standard output carries a command's data: every outcome goes to
    // standard error.
    void KeepOutputForData() { outputForData_ = true; }
    // A detail line for a failure, after its outcome line.
    void Detail(const std::string& line);
    // A line that quiet does not hold back (what a job is about to lose).
    void Warn(const std::string& line);

    // Verbose: at the end of each phase of the job, a line with the path its
    // transfers took and the bridge calls it made. A phase begins with its
    // name here, and verification also with the engine's notice of it.
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    void Phase(const char* name);
    // Reports the phase that runs (before the outcome line; Outcome calls it).
    void EndPhase();

  private:
    using Clock = std::chrono::steady_clock;

    void EndBar();
    void Draw();
    void SetPosition(int32_t position);
    void Advance(int32_t step);

    CliConsole streams_;
    bool quiet_;
    bool verbose_ = false;
    std::string phase_; // empty: none reported yet
    BridgeCallCounts phaseStartCalls_ = {};
    ProgressSink sink_;
    std::string pending_;
    uint32_t total_ = 0;    // bytes of the running operation
    int32_t position_ = 0;  // the bar, 0..kProgressSpan
    int plainTenths_ = 0;   // plain lines printed for this phase, by tenths
    bool barShown_ = false; // a terminal bar line is open
    bool outputForData_ = false;
    int32_t drawnPosition_ = -1;
    Clock::time_point phaseStart_, lastDraw_;
};
