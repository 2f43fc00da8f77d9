// The process-wide simulator: sixteen bridge slots, the clock, counters,
// faults, plug events, the notification thread, trace and dump.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "api.h"
#include "bridge.h"
#include "sim.h"

namespace kq417sim {

namespace {

constexpr uint32_t kMinHardwareStreamVersion = 48;
constexpr uint32_t kEventRemoval = 0;
constexpr intptr_t kHandleBase = 0x100;
constexpr uint8_t kMsbFirst = 0x80;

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

std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string HexBytes(const uint8_t* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += Format(i ? " %02X" : "%02X", bytes[i]);
    return out;
}

bool ReadFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A packet's pin activity in words: which lines are driven, reset changes,
// clock pulses with the data-out bits they carried, the data-in bits sampled,
// delays. resetReleased is the reset level while nothing drives it.
std::string DescribePacket(const uint8_t* packet, const PacketSpan& span, uint8_t& levels,
                           uint8_t& directions, bool resetReleased,
                           const std::vector<uint8_t>& samples, size_t& sampleIndex) {
    std::string out, clocked, sampled;
    uint32_t delay = 0;
    auto flushBits = [&]() {
        if (!clocked.empty()) out += " out " + clocked;
        if (!sampled.empty()) out += " in " + sampled;
        clocked.clear();
        sampled.clear();
    };
    auto line = [&](uint8_t pin, bool released) {
        return (directions & pin) ? (levels & pin) != 0 : released;
    };
    for (uint32_t i = 1; i + 1 < span.length; ++i) {
        const uint8_t c = packet[i];
        const bool reset = line(kPinReset, resetReleased), clock = line(kPinClock, true);
        if (c == 0x00) {
            sampled +=
                sampleIndex < samples.size() && (samples[sampleIndex++] & kPinDataIn) ? '1' : '0';
            continue;
        }
        if (c >= 0xC0) {
            delay += c & 0x3F;
            continue;
        }
        if (c < 0x80) {
            flushBits();
            directions = c & 0x3F;
            std::string driven;
            if (directions & kPinReset) driven += "+rst";
            if (directions & kPinClock) driven += "+clk";
            if (directions & kPinDataOut) driven += "+out";
            out += driven.empty() ? " release all" : " drive " + driven.substr(1);
        } else {
            levels = c & 0x3F;
        }
        if (line(kPinReset, resetReleased) != reset) {
            flushBits();
            out += line(kPinReset, resetReleased) ? " rst 1" : " rst 0";
        }
        if (!clock && line(kPinClock, true)) clocked += line(kPinDataOut, true) ? '1' : '0';
    }
    flushBits();
    if (delay) out += Format(" delay %u", delay);
    return out.empty() ? " (no pin change)" : out;
}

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
    void Violation(Function function, const std::string& reason);
    // The target's breaches of its instruction protocol in this call: listed
    // as violations, though the call itself went through.
    void TakeTargetViolations(Slot& slot, Function function);
    Slot* Usable(uint32_t index);

    // Plug events whose time has come or whose number of calls is done;
    // completedCalls leaves out a call that is only beginning.
    void ApplyDueEvents(uint64_t completedCalls);
    void UnplugLocked(uint32_t index);
    void PlugLocked(uint32_t index);
    void QueueNotice(uint32_t code);
    void StartWorker();
    void WorkerLoop();
    void PollControlFile();
    Dump DumpLocked() const;
    void WriteExitOutputsLocked();

    void TraceLine(const std::string& line) {
        if (trace_) std::fprintf(trace_, "%s\n", line.c_str());
    }
    std::string TraceStream(const uint8_t* bytes, const std::vector<PacketSpan>& packets,
                            const Slot& slot, uint8_t levelsBefore, uint8_t directionsBefore,
                            const std::vector<uint8_t>& samples) const;
    void FlushTargetNotes();
    // Buffers of the stream calls, kept from call to call (under mu).
    std::vector<uint8_t>& StreamCopy(const void* buffer, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        streamCopy_.assign(bytes, bytes + length);
        return streamCopy_;
    }
    PinActivity& Activity() {
        activity_.delayUnits = 0;
        activity_.samples.clear();
        return activity_;
    }
    std::vector<uint8_t> streamCopy_;
    std::vector<PacketSpan> packets_;
    PinActivity activity_;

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
    bool exitOutputsWritten_ = false;
    Function currentFunction_ = Function::OpenDevice;
};

// Never destroyed: the notification thread and the at-exit dump may use it
// while static objects are being torn down.
Simulator& Sim() {
    static Simulator* simulator = new Simulator;
    return *simulator;
}

#if !defined(_WIN32)
void ExitHook() {
    WriteExitOutputs();
}
#endif

void Simulator::ConfigureLocked(const Scenario& scenario, bool atExit) {
    if (trace_) std::fclose(trace_);
    trace_ = nullptr;
    scenario_ = scenario;
    configured_ = true;
    clock_.Start(scenario.realClock);
    counters_ = Counters();
    violations_.clear();
    eventDone_.assign(scenario.events.size(), false);
    targetNotes_.clear();
    routine_ = nullptr;
    notices_.clear();
    control_.close();
    control_.clear();
    controlOffset_ = 0;
    exitOutputsWritten_ = false;
    if (!scenario.tracePath.empty()) {
        trace_ = std::fopen(scenario.tracePath.c_str(), "wb");
        if (!trace_)
            std::fprintf(stderr, "kq417sim: cannot write trace %s\n", scenario.tracePath.c_str());
    }
    for (uint32_t i = 0; i < kBridgeCount; ++i) {
        const BridgeSpec& spec = scenario.bridges[i];
        Slot& slot = slots_[i];
        slot.present = spec.present;
        slot.opened = false;
        slot.exclusive = 0;
        slot.streamMode = 0;
        slot.version = spec.version;
        slot.silentAfterCalls = spec.target.silentAfterCalls;
        slot.target.reset();
        std::snprintf(slot.name, sizeof(slot.name), "\\\\?\\kq417sim#bridge#%u", i);
        if (spec.target.attached) {
            slot.target = std::make_unique<Target>(spec.target.config);
            TargetMemories& m = slot.target->memories();
            std::fill(m.flash.begin(), m.flash.end(), static_cast<uint8_t>(spec.target.flashFill));
            std::fill(m.eeprom.begin(), m.eeprom.end(),
                      static_cast<uint8_t>(spec.target.eepromFill));
            std::string contents;
            if (!spec.target.flashFile.empty()) {
                if (ReadFile(spec.target.flashFile, contents))
                    std::copy_n(contents.begin(), std::min(contents.size(), m.flash.size()),
                                m.flash.begin());
                else
                    std::fprintf(stderr, "kq417sim: cannot read %s\n",
                                 spec.target.flashFile.c_str());
            }
            if (!spec.target.eepromFile.empty()) {
                if (ReadFile(spec.target.eepromFile, contents))
                    std::copy_n(contents.begin(), std::min(contents.size(), m.eeprom.size()),
                                m.eeprom.begin());
                else
                    std::fprintf(stderr, "kq417sim: cannot read %s\n",
                                 spec.target.eepromFile.c_str());
            }
            if (spec.target.lockValue >= 0) m.lock = static_cast<uint8_t>(spec.target.lockValue);
            if (spec.target.lowFuse >= 0) m.lowFuse = static_cast<uint8_t>(spec.target.lowFuse);
            if (spec.target.highFuse >= 0) m.highFuse = static_cast<uint8_t>(spec.target.highFuse);
            if (spec.target.extFuse >= 0) m.extFuse = static_cast<uint8_t>(spec.target.extFuse);
            slot.target->SettleStuckCells();
            if (trace_) slot.target->SetLog(&targetNotes_);
        }
        slot.bridge.Attach(slot.target.get(), &clock_, scenario.delayUnitNs, scenario.spiBitNs,
                           scenario.commandNs);
        slot.bridge.PowerOn();
    }
    bool timed = false;
    for (const PlugEvent& event : scenario.events)
        timed = timed || event.atTime;
    if (!atExit && (!scenario.controlPath.empty() || (timed && scenario.realClock))) StartWorker();
#if !defined(_WIN32)
    static bool hooked = false;
    if (!atExit && !scenario.dumpPath.empty() && !hooked) {
        hooked = true;
        std::atexit(ExitHook);
    }
#endif
}

void Simulator::EnsureLoaded(bool atExit) {
    if (configured_) return;
    const char* path = std::getenv("KQ417SIM");
    if (!path || !*path) {
        ConfigureLocked(DefaultScenario(), atExit);
        return;
    }
    std::string text, error;
    Scenario scenario;
    if (!ReadFile(path, text)) {
        std::fprintf(stderr, "kq417sim: cannot read scenario %s; no bridge is present\n", path);
        scenario = Scenario();
    } else if (!ParseScenario(text, scenario, error)) {
        std::fprintf(stderr, "kq417sim: %s: %s; no bridge is present\n", path, error.c_str());
        scenario = Scenario();
    }
    ConfigureLocked(scenario, atExit);
}

bool Simulator::BeginCall(Function function) {
    EnsureLoaded();
    currentFunction_ = function;
    const uint64_t call = ++counters_.calls;
    const uint64_t nth = ++counters_.perFunction[static_cast<size_t>(function)];
    clock_.Sample();
    clock_.Advance(scenario_.callCostNs);
    ApplyDueEvents(call - 1);
    for (Slot& slot : slots_)
        if (slot.target && slot.silentAfterCalls >= 0 &&
            call > static_cast<uint64_t>(slot.silentAfterCalls))
            slot.target->SetSilent(true);
    for (const CallFault& fault : scenario_.callFaults) {
        const bool hit = fault.anyFunction
                             ? call == fault.nth
                             : fault.function == function &&
                                   (fault.onwards ? nth >= fault.nth : nth == fault.nth);
        if (hit) {
            ++counters_.failedCalls;
            TraceLine(Format("#%llu %s: fails (injected)", static_cast<unsigned long long>(call),
                             FunctionName(function)));
            return false;
        }
    }
    return true;
}

void Simulator::EndCall(const std::string& text, const std::string& detail) {
    if (!trace_) return;
    const uint64_t now = clock_.NowNs();
    std::fprintf(trace_, "#%llu t=%llu.%06llums %s\n",
                 static_cast<unsigned long long>(counters_.calls),
                 static_cast<unsigned long long>(now / 1000000),
                 static_cast<unsigned long long>(now % 1000000), text.c_str());
    if (!detail.empty()) std::fputs(detail.c_str(), trace_);
    FlushTargetNotes();
    std::fflush(trace_);
}

void Simulator::FlushTargetNotes() {
    for (const std::string& note : targetNotes_)
        TraceLine("    " + note);
    targetNotes_.clear();
}

void Simulator::Violation(Function function, const std::string& reason) {
    ++counters_.violations;
    std::string text = Format("call %llu %s: ", static_cast<unsigned long long>(counters_.calls),
                              FunctionName(function)) +
                       reason;
    TraceLine("    VIOLATION " + text);
    violations_.push_back(text);
}

void Simulator::TakeTargetViolations(Slot& slot, Function function) {
    if (!slot.target || slot.target->violations().empty()) return;
    for (const std::string& reason : slot.target->violations())
        Violation(function, reason);
    slot.target->violations().clear();
}

Slot* Simulator::Usable(uint32_t index) {
    if (index >= kBridgeCount || !slots_[index].present || !slots_[index].opened) {
        ++counters_.failedCalls;
        return nullptr;
    }
    return &slots_[index];
}

void Simulator::ApplyDueEvents(uint64_t completedCalls) {
    const uint64_t now = clock_.NowNs();
    for (size_t i = 0; i < scenario_.events.size(); ++i) {
        const PlugEvent& event = scenario_.events[i];
        if (eventDone_[i]) continue;
        const bool due =
            event.atTime ? now >= event.value * 1000000 : completedCalls >= event.value;
        if (!due) continue;
        eventDone_[i] = true;
        if (event.plugIn)
            PlugLocked(event.bridge);
        else
            UnplugLocked(event.bridge);
    }
}

void Simulator::UnplugLocked(uint32_t index) {
    if (index >= kBridgeCount || !slots_[index].present) return;
    Slot& slot = slots_[index];
    slot.present = false;
    slot.opened = false;
    slot.streamMode = 0;
    slot.bridge.PowerOn(); // its pins go dead: every line released
    TraceLine(Format("bridge %u unplugged", index));
    QueueNotice(kEventRemoval);
}

void Simulator::PlugLocked(uint32_t index) {
    if (index >= kBridgeCount || slots_[index].present) return;
    Slot& slot = slots_[index];
    slot.present = true;
    slot.opened = false;
    slot.streamMode = 0;
    slot.bridge.PowerOn();
    TraceLine(Format("bridge %u plugged in", index));
    QueueNotice(kKq417EventArrival);
}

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

std::string Simulator::TraceStream(const uint8_t* bytes, const std::vector<PacketSpan>& packets,
                                   const Slot& slot, uint8_t levelsBefore, uint8_t directionsBefore,
                                   const std::vector<uint8_t>& samples) const {
    if (!trace_) return "";
    const bool resetReleased = slot.target ? slot.target->ResetReleasedLevel() : true;
    std::string out;
    uint8_t levels = levelsBefore, directions = directionsBefore;
    size_t sampleIndex = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketSpan& span = packets[i];
        out += Format("    [%zu] ", i) + HexBytes(bytes + span.offset, span.length) + " |" +
               DescribePacket(bytes + span.offset, span, levels, directions, resetReleased, samples,
                              sampleIndex) +
               "\n";
    }
    return out;
}

Dump Simulator::DumpLocked() const {
    Dump dump;
    dump.counters.emplace_back("calls", counters_.calls);
    for (size_t i = 0; i < kFunctionCount; ++i)
        dump.counters.emplace_back(FunctionName(static_cast<Function>(i)),
                                   counters_.perFunction[i]);
    dump.counters.emplace_back("failed-calls", counters_.failedCalls);
    dump.counters.emplace_back("stream-bytes", counters_.streamBytes);
    dump.counters.emplace_back("samples", counters_.samples);
    dump.counters.emplace_back("spi-bytes", counters_.spiBytes);
    dump.counters.emplace_back("delay-units", counters_.delayUnits);
    dump.counters.emplace_back("modelled-us", clock_.modelledNs() / 1000);
    dump.counters.emplace_back("host-wait-us", counters_.hostWaitNs / 1000);
    dump.counters.emplace_back("clock-us", clock_.NowNs() / 1000);
    dump.counters.emplace_back("violations", counters_.violations);
    dump.counters.emplace_back("notices", counters_.notices);
    uint64_t timing = 0;
    for (const Slot& slot : slots_)
        if (slot.target) timing += slot.target->timingViolations();
    dump.counters.emplace_back("timing-violations", timing);
    dump.violations = violations_;
    for (uint32_t i = 0; i < kBridgeCount; ++i) {
        const Slot& slot = slots_[i];
        if (!slot.target) continue;
        DumpTarget target;
        target.bridge = i;
        target.model = slot.target->model().name;
        std::memcpy(target.signature, slot.target->model().signature, 3);
        target.at89 = slot.target->family() == Family::At89;
        target.memories = slot.target->memories();
        dump.targets.push_back(std::move(target));
    }
    return dump;
}

void Simulator::WriteExitOutputsLocked() {
    if (exitOutputsWritten_) return;
    exitOutputsWritten_ = true;
    if (trace_) std::fflush(trace_);
    if (scenario_.dumpPath.empty()) return;
    clock_.Sample();
    const std::string text = FormatDump(DumpLocked());
    const std::string temporary = scenario_.dumpPath + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "kq417sim: cannot write dump %s\n", scenario_.dumpPath.c_str());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::remove(scenario_.dumpPath.c_str());
    std::rename(temporary.c_str(), scenario_.dumpPath.c_str());
}

} // namespace

// ---- the C++ interface ----

void Configure(const Scenario& scenario) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.ConfigureLocked(scenario);
}

bool Configure(const std::string& text, std::string* error) {
    Scenario scenario;
    std::string reason;
    if (!ParseScenario(text, scenario, reason)) {
        if (error) *error = reason;
        return false;
    }
    Configure(scenario);
    return true;
}

Counters GetCounters() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    Counters counters = sim.counters_;
    counters.modelledNs = sim.clock_.modelledNs();
    for (const Slot& slot : sim.slots_)
        if (slot.target) counters.timingViolations += slot.target->timingViolations();
    return counters;
}

std::vector<std::string> Violations() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    return sim.violations_;
}

uint64_t NowNs() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.clock_.Sample();
    return sim.clock_.NowNs();
}

void HostWait(uint32_t ms) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    const uint64_t ns = static_cast<uint64_t>(ms) * 1000000;
    sim.clock_.Sample();
    sim.clock_.Advance(ns);
    sim.counters_.hostWaitNs += ns;
    sim.ApplyDueEvents(sim.counters_.calls);
}

bool OpenForTest(uint32_t bridge, uint32_t streamMode) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    if (bridge >= kBridgeCount || !sim.slots_[bridge].present) return false;
    sim.slots_[bridge].opened = true;
    sim.slots_[bridge].streamMode = streamMode;
    return true;
}

bool ReadTarget(uint32_t bridge, TargetMemories& memories) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    if (bridge >= kBridgeCount || !sim.slots_[bridge].target) return false;
    memories = sim.slots_[bridge].target->memories();
    return true;
}

bool WriteTarget(uint32_t bridge, const TargetMemories& memories) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    if (bridge >= kBridgeCount || !sim.slots_[bridge].target) return false;
    TargetMemories& m = sim.slots_[bridge].target->memories();
    if (memories.flash.size() != m.flash.size() || memories.eeprom.size() != m.eeprom.size())
        return false;
    m = memories;
    sim.slots_[bridge].target->SettleStuckCells();
    return true;
}

void Unplug(uint32_t bridge) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.UnplugLocked(bridge);
}

void Plug(uint32_t bridge) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.PlugLocked(bridge);
}

bool WaitForNotices(uint64_t count, uint32_t timeoutMs) {
    Simulator& sim = Sim();
    std::unique_lock<std::mutex> lock(sim.mu);
    return sim.delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return sim.counters_.notices >= count; });
}

Dump CurrentDump() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.clock_.Sample();
    return sim.DumpLocked();
}

void WriteExitOutputs() {
    Simulator& sim = Sim();
    // At process exit another thread may have been stopped while holding the
    // lock; after a short wait the outputs are written without it.
    std::unique_lock<std::mutex> lock(sim.mu, std::defer_lock);
    for (int attempt = 0; attempt < 50 && !lock.try_lock(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A program that never called the library still leaves the dump of its
    // scenario: nothing was written.
    sim.EnsureLoaded(true);
    sim.WriteExitOutputsLocked();
}

// ---- the library calls ----

namespace api {

intptr_t OpenDevice(uint32_t index) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::OpenDevice)) return kKq417OpenFailed;
    intptr_t result = kKq417OpenFailed;
    if (index < kBridgeCount && sim.slots_[index].present) {
        sim.slots_[index].opened = true;
        result = kHandleBase + index;
    } else {
        ++sim.counters_.failedCalls;
    }
    if (sim.trace_)
        sim.EndCall(Format("KQ417OpenDevice(%u) -> %ld", index, static_cast<long>(result)));
    return result;
}

int32_t SetExclusive(uint32_t index, uint32_t exclusive) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::SetExclusive)) return 0;
    Slot* slot = sim.Usable(index);
    if (slot) slot->exclusive = exclusive;
    if (sim.trace_)
        sim.EndCall(Format("KQ417SetExclusive(%u, %u) -> %d", index, exclusive, slot ? 1 : 0));
    return slot ? 1 : 0;
}

uint32_t GetVerIC(uint32_t index) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::GetVerIC)) return 0;
    Slot* slot = sim.Usable(index);
    const uint32_t version = slot ? slot->version : 0;
    if (sim.trace_) sim.EndCall(Format("KQ417GetVerIC(%u) -> 0x%02X", index, version));
    return version;
}

int32_t SetStream(uint32_t index, uint32_t mode) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::SetStream)) return 0;
    Slot* slot = sim.Usable(index);
    if (slot) slot->streamMode = mode;
    if (sim.trace_)
        sim.EndCall(Format("KQ417SetStream(%u, 0x%02X) -> %d", index, mode, slot ? 1 : 0));
    return slot ? 1 : 0;
}

int32_t SetDeviceNotify(uint32_t index, const char* deviceText, Kq417NotifyRoutine routine) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::SetDeviceNotify)) return 0;
    const int32_t result = sim.scenario_.notifyWorks ? 1 : 0;
    if (result) {
        sim.routine_ = routine;
        if (routine) sim.StartWorker();
    }
    if (sim.trace_)
        sim.EndCall(Format("KQ417SetDeviceNotify(%u, %s, %s) -> %d", index,
                           deviceText ? deviceText : "null", routine ? "routine" : "null", result));
    return result;
}

const char* GetDeviceName(uint32_t index) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::GetDeviceName)) return nullptr;
    const char* name =
        index < kBridgeCount && sim.slots_[index].present ? sim.slots_[index].name : nullptr;
    if (sim.trace_)
        sim.EndCall(Format("KQ417GetDeviceName(%u) -> %s", index, name ? name : "null"));
    return name;
}

void CloseDevice(uint32_t index) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::CloseDevice)) return;
    if (index < kBridgeCount) sim.slots_[index].opened = false;
    if (sim.trace_) sim.EndCall(Format("KQ417CloseDevice(%u)", index));
}

int32_t WriteData(uint32_t index, void* buffer, uint32_t* count) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::WriteData)) return 0;
    const uint32_t length = count ? *count : 0;
    const std::string call = sim.trace_ ? Format("KQ417WriteData(%u, %u)", index, length) : "";
    Slot* slot = sim.Usable(index);
    if (!slot) {
        sim.EndCall(call + " -> 0 (no open bridge)");
        return 0;
    }
    std::vector<uint8_t>& bytes = sim.StreamCopy(buffer, buffer ? length : 0);
    std::vector<PacketSpan>& packets = sim.packets_;
    std::string violation;
    PinActivity& activity = sim.Activity();
    const uint8_t levels = slot->bridge.levels(), directions = slot->bridge.directions();
    bool ok = buffer && count && SplitStream(bytes.data(), bytes.size(), packets, violation) &&
              slot->bridge.Run(bytes.data(), packets, 0, 0, activity, violation);
    sim.TakeTargetViolations(*slot, Function::WriteData);
    if (!buffer || !count) violation = "null buffer or count";
    if (!ok) {
        sim.Violation(Function::WriteData, violation);
        sim.EndCall(call + " -> 0");
        return 0;
    }
    sim.counters_.streamBytes += length;
    sim.counters_.delayUnits += activity.delayUnits;
    if (sim.trace_)
        sim.EndCall(call + " -> 1", sim.TraceStream(bytes.data(), packets, *slot, levels,
                                                    directions, activity.samples));
    return 1;
}

int32_t WriteRead(uint32_t index, uint32_t writeLength, void* writeBuffer, uint32_t readStep,
                  uint32_t readTimes, uint32_t* readCount, void* readBuffer) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::WriteRead)) return 0;
    const uint64_t nth = sim.counters_.of(Function::WriteRead);
    const std::string call = sim.trace_ ? Format("KQ417WriteRead(%u, %u, step %u, times %u)", index,
                                                 writeLength, readStep, readTimes)
                                        : "";
    Slot* slot = sim.Usable(index);
    if (!slot) {
        sim.EndCall(call + " -> 0 (no open bridge)");
        return 0;
    }
    std::vector<uint8_t>& bytes = sim.StreamCopy(writeBuffer, writeBuffer ? writeLength : 0);
    std::vector<PacketSpan>& packets = sim.packets_;
    std::string violation;
    PinActivity& activity = sim.Activity();
    const uint8_t levels = slot->bridge.levels(), directions = slot->bridge.directions();
    bool ok = writeBuffer && readBuffer && readCount &&
              SplitStream(bytes.data(), bytes.size(), packets, violation) &&
              slot->bridge.Run(bytes.data(), packets, readStep, readTimes, activity, violation);
    sim.TakeTargetViolations(*slot, Function::WriteRead);
    if (!writeBuffer || !readBuffer || !readCount) violation = "null buffer or read count";
    if (!ok) {
        sim.Violation(Function::WriteRead, violation);
        sim.EndCall(call + " -> 0");
        return 0;
    }
    std::copy(activity.samples.begin(), activity.samples.end(), static_cast<uint8_t*>(readBuffer));
    int64_t reported = static_cast<int64_t>(activity.samples.size());
    for (const ReadCountFault& fault : sim.scenario_.readCountFaults)
        if (fault.nthWriteRead == nth) reported += fault.delta;
    *readCount = static_cast<uint32_t>(std::max<int64_t>(reported, 0));
    sim.counters_.streamBytes += writeLength;
    sim.counters_.samples += activity.samples.size();
    sim.counters_.delayUnits += activity.delayUnits;
    if (sim.trace_)
        sim.EndCall(
            call + Format(" -> 1, count %u", *readCount),
            sim.TraceStream(bytes.data(), packets, *slot, levels, directions, activity.samples));
    return 1;
}

int32_t StreamSPI4(uint32_t index, uint32_t chipSelect, uint32_t length, void* buffer) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    if (!sim.BeginCall(Function::StreamSPI4)) return 0;
    const std::string call =
        sim.trace_ ? Format("KQ417StreamSPI4(%u, %u, %u)", index, chipSelect, length) : "";
    Slot* slot = sim.Usable(index);
    if (!slot) {
        sim.EndCall(call + " -> 0 (no open bridge)");
        return 0;
    }
    std::string violation;
    if (slot->version < kMinHardwareStreamVersion)
        violation = Format("hardware serial stream on a chip of version 0x%02X", slot->version);
    else if (slot->streamMode == 0)
        violation = "hardware serial stream before its stream mode was set";
    else if (chipSelect != 0)
        violation = "chip select drives pins wired to nothing";
    else if (!buffer && length)
        violation = "null buffer";
    if (!violation.empty()) {
        sim.Violation(Function::StreamSPI4, violation);
        sim.EndCall(call + " -> 0");
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    const std::string sent = sim.trace_ ? HexBytes(bytes, length) : "";
    slot->bridge.Spi(bytes, length, (slot->streamMode & kMsbFirst) != 0);
    sim.TakeTargetViolations(*slot, Function::StreamSPI4);
    sim.counters_.spiBytes += length;
    if (sim.trace_)
        sim.EndCall(call + " -> 1",
                    "    out " + sent + "\n    in  " + HexBytes(bytes, length) + "\n");
    return 1;
}

} // namespace api

} // namespace kq417sim
