// The simulator's own thread: it delivers plug notices to the program's
// routine, outside the simulator's lock, applies timed plug events between
// calls, and reads plug commands from the scenario's control file, whose
// receipt says how far it has acted on them.
#include <chrono>
#include <sstream>
#include <thread>

#include "simulator.h"

namespace kq417sim {

void Simulator::QueueNotice(uint32_t code) {
    if (!routine_) return;
    notices_.push_back(code);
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
        clock_.Sample();
        if (!scenario_.controlPath.empty()) PollControlFile();
        // Between calls: a bridge due to go after the program's last call
        // goes also while the program makes no further one.
        ApplyDueEvents(counters_.calls);
        while (!notices_.empty()) {
            const uint32_t code = notices_.front();
            notices_.pop_front();
            const Kq417NotifyRoutine routine = routine_;
            if (!routine) continue;
            TraceLine(Format("notice %u", code));
            if (trace_) std::fflush(trace_);
            lock.unlock();
            routine(code);
            lock.lock();
            ++counters_.notices;
            delivered_.notify_all();
        }
        // Only this thread reads the control file: the lines read above have
        // been acted on and their notices delivered.
        if (!scenario_.controlPath.empty()) WriteControlReceipt();
    }
}

// Lines appended to the control file while the simulator runs: "unplug N"
// and "plug N".
//
// The file is opened once and kept open. A thread that opens and reads a
// file every few milliseconds is sooner or later stopped by the process's end
// while Wine hands it the new handle's file descriptor; that descriptor then
// reaches the exiting thread's next file access in place of its own, and the
// process ends on an assertion instead of with its exit code. Through one
// handle the descriptor is handed over once, at the first read.
void Simulator::PollControlFile() {
    if (!control_.is_open()) {
        control_.open(scenario_.controlPath, std::ios::binary);
        if (!control_.is_open()) return;
    }
    std::ifstream& in = control_;
    in.clear();
    in.seekg(controlOffset_);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break; // an incomplete last line waits for its newline
        controlOffset_ = in.tellg();
        std::istringstream words(line);
        std::string command;
        long index = -1;
        words >> command >> index;
        if (index < 0 || index >= static_cast<long>(kBridgeCount)) continue;
        if (command == "unplug")
            UnplugLocked(static_cast<uint32_t>(index));
        else if (command == "plug")
            PlugLocked(static_cast<uint32_t>(index));
    }
}

// The control file's receipt, FILE.handled: the number of the control file's
// bytes whose lines have been acted on and whose notices have been delivered
// (the routine has returned), in decimal on one line. Made at the worker's
// first look and kept open, for the reason above; written when it changes.
void Simulator::WriteControlReceipt() {
    if (!controlReceiptTried_) {
        controlReceiptTried_ = true;
        controlReceipt_.open(ControlReceiptPath(scenario_.controlPath), std::ios::binary);
    }
    if (!controlReceipt_.is_open() || receiptWritten_ == controlOffset_) return;
    // The count only grows while one scenario holds: each text covers the last.
    controlReceipt_.clear();
    controlReceipt_.seekp(0);
    controlReceipt_ << static_cast<long long>(controlOffset_) << '\n';
    controlReceipt_.flush();
    receiptWritten_ = controlOffset_;
}

} // namespace kq417sim
