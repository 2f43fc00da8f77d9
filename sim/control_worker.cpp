// The simulator's own thread: it delivers plug notices to the program's
// routine, outside the simulator's lock, applies timed plug events between
// calls, and reads plug commands from the scenario's control file, whose
// receipt says how far it has acted on them.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "simulator.h"
#include "state_file.h"

namespace kq417sim {

void Simulator::QueueNotice(uint32_t code) {
    if (!state_.routine) return;
    state_.notices.push_back(code);
    StartWorker();
    wake_.notify_all();
}

void Simulator::StartWorker() {
    if (workerStarted_) return;
    workerStarted_ = true;
    std::thread([this] { WorkerLoop(); }).detach();
}

void Simulator::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        wake_.wait_for(lock, std::chrono::milliseconds(10));
        state_.clock.Sample();
        if (!state_.scenario.controlPath.empty()) PollControlFile();
        // Between calls: a bridge due to go after the program's last call
        // goes also while the program makes no further one.
        ApplyDueEvents(state_.counters.calls);
        while (!state_.notices.empty()) {
            const uint32_t code = state_.notices.front();
            state_.notices.pop_front();
            const Kq417NotifyRoutine routine = state_.routine;
            if (!routine) continue;
            TraceLine(Format("notice %u", code));
            if (state_.trace) std::fflush(state_.trace.get());
            lock.unlock();
            routine(code);
            lock.lock();
            ++state_.counters.notices;
            delivered_.notify_all();
        }
        // Only this thread reads the control file once the program has made
        // its first call (the configuration's look comes before any routine
        // could wait for a notice): the lines read above have been acted on
        // and their notices delivered.
        if (!state_.scenario.controlPath.empty()) WriteControlReceipt();
    }
}

// Lines appended to the control file while the simulator runs: "unplug N",
// "plug N", "remove N" (the chip taken off bridge N) and "seat N MODEL
// [lock V]" (a fresh chip put on it, its lock byte V when given). Each line
// acts once: from the place that the state file kept (a process before this
// one acted on the lines up to there), or from the start.
//
// The file is opened once and kept open. A thread that opens and reads a
// file every few milliseconds is sooner or later stopped by the process's end
// while Wine hands it the new handle's file descriptor; that descriptor then
// reaches the exiting thread's next file access in place of its own, and the
// process ends on an assertion instead of with its exit code. Through one
// handle the descriptor is handed over once, at the first read.
void Simulator::PollControlFile() {
    if (!state_.control.is_open()) {
        state_.control.open(state_.scenario.controlPath, std::ios::binary);
        if (!state_.control.is_open()) return;
    }
    std::ifstream& in = state_.control;
    if (!state_.controlChecked) {
        // The place that the state file kept: in another control file (one
        // shorter, or with other lines before it) every line is new.
        // Read through the open handle, for the reason above.
        state_.controlChecked = true;
        std::string before(static_cast<size_t>(state_.controlOffset), '\0');
        in.clear();
        in.seekg(0);
        if (!in.read(&before[0], static_cast<std::streamsize>(before.size())) ||
            ExtendControlSum(kControlSumStart, before) != state_.controlSum) {
            state_.controlOffset = 0;
            state_.controlSum = kControlSumStart;
        }
    }
    in.clear();
    in.seekg(state_.controlOffset);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break; // an incomplete last line waits for its newline
        state_.controlOffset = in.tellg();
        state_.controlSum = ExtendControlSum(state_.controlSum, line + '\n');
        std::istringstream words(line);
        std::string command;
        long index = -1;
        words >> command >> index;
        if (index < 0 || index >= static_cast<long>(kBridgeCount)) continue;
        Slot& slot = state_.slots[index];
        std::string model;
        if (command == "unplug") {
            UnplugLocked(static_cast<uint32_t>(index));
            slot.pluggedByHand = 0;
        } else if (command == "plug") {
            PlugLocked(static_cast<uint32_t>(index));
            slot.pluggedByHand = 1;
        } else if (command == "remove")
            RemoveLocked(static_cast<uint32_t>(index));
        else if (command == "seat" && words >> model && FindModel(model)) {
            std::string word, value;
            int lock = -1;
            if (words >> word >> value && word == "lock")
                lock = static_cast<int>(std::strtol(value.c_str(), nullptr, 0) & 0xFF);
            SeatLocked(static_cast<uint32_t>(index), *FindModel(model), lock);
        }
    }
}

// The control file's receipt, FILE.handled: the number of the control file's
// bytes whose lines have been acted on and whose notices have been delivered
// (the routine has returned), in decimal on one line. Made at the worker's
// first look and kept open, for the reason above; written when it changes.
void Simulator::WriteControlReceipt() {
    if (!state_.controlReceiptTried) {
        state_.controlReceiptTried = true;
        state_.controlReceipt.open(ControlReceiptPath(state_.scenario.controlPath),
                                   std::ios::binary);
    }
    if (!state_.controlReceipt.is_open() || state_.receiptWritten == state_.controlOffset) return;
    // The count only grows while one scenario holds: each text covers the last.
    state_.controlReceipt.clear();
    state_.controlReceipt.seekp(0);
    state_.controlReceipt << static_cast<long long>(state_.controlOffset) << '\n';
    state_.controlReceipt.flush();
    state_.receiptWritten = state_.controlOffset;
}

} // namespace kq417sim
