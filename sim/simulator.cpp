// The process-wide simulator: sixteen bridge slots, the clock, counters,
// faults and plug events; its configuration, the bookkeeping of every call,
// the stream path, the dump, and the C++ interface of sim.h.
#include "simulator.h"
#include "state_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace kq417sim {

namespace {

constexpr uint32_t kEventRemoval = 0;

bool ReadFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Loads a raw binary into a memory from address 0 (nothing without a file name).
void LoadMemoryFile(const std::string& path, std::vector<uint8_t>& memory) {
    if (path.empty()) return;
    std::string contents;
    if (ReadFile(path, contents))
        std::copy_n(contents.begin(), std::min(contents.size(), memory.size()), memory.begin());
    else
        std::fprintf(stderr, "kq417sim: cannot read %s\n", path.c_str());
}

DumpTarget DumpOf(uint32_t bridge, const Target& t);

#if !defined(_WIN32)
void ExitHook() {
    WriteExitOutputs();
}
#endif

} // namespace

Simulator& Sim() {
    static Simulator* simulator = new Simulator;
    return *simulator;
}

void Simulator::ConfigureLocked(const Scenario& scenario, bool atExit) {
    for (uint32_t i = 0; i < kBridgeCount; ++i)
        ReleaseLocked(i);
    state_ = State();
    state_.scenario = scenario;
    state_.configured = true;
    state_.eventDone.assign(scenario.events.size(), false);
    if (!scenario.tracePath.empty()) {
        state_.trace.reset(std::fopen(scenario.tracePath.c_str(), "wb"));
        if (!state_.trace)
            std::fprintf(stderr, "kq417sim: cannot write trace %s\n", scenario.tracePath.c_str());
    }
    for (uint32_t i = 0; i < kBridgeCount; ++i) {
        const BridgeSpec& spec = scenario.bridges[i];
        Slot& slot = state_.slots[i];
        slot.present = spec.present;
        slot.version = spec.version;
        slot.silentAfterCalls = spec.target.silentAfterCalls;
        std::snprintf(slot.name, sizeof(slot.name), "\\\\?\\kq417sim#bridge#%u", i);
        if (spec.target.attached) LoadTarget(slot, spec.target);
        slot.bridge.Attach(slot.target.get(), &state_.clock, scenario.delayUnitNs,
                           scenario.spiBitNs, scenario.commandNs);
        slot.bridge.PowerOn();
    }
    state_.clock.Start(scenario.realClock, LoadState(scenario));
    for (Slot& slot : state_.slots)
        if (slot.target) slot.atStart = slot.target->memories();
    // The lines that hands wrote before this process began have acted before
    // its first call, as a chip swapped between two runs is there from the start.
    if (!atExit && !scenario.controlPath.empty()) PollControlFile();
    bool timed = false;
    for (const PlugEvent& event : scenario.events)
        timed = timed || event.atTime;
    if (!atExit && (!scenario.controlPath.empty() || (timed && scenario.realClock))) StartWorker();
#if !defined(_WIN32)
    static bool hooked = false;
    if (!atExit && (!scenario.dumpPath.empty() || !scenario.statePath.empty()) && !hooked) {
        hooked = true;
        std::atexit(ExitHook);
    }
#endif
}

void Simulator::LoadTarget(Slot& slot, const TargetSpec& spec) {
    slot.target = std::make_unique<Target>(spec.config);
    TargetMemories& m = slot.target->memories();
    std::fill(m.flash.begin(), m.flash.end(), static_cast<uint8_t>(spec.flashFill));
    std::fill(m.eeprom.begin(), m.eeprom.end(), static_cast<uint8_t>(spec.eepromFill));
    LoadMemoryFile(spec.flashFile, m.flash);
    LoadMemoryFile(spec.eepromFile, m.eeprom);
    if (spec.lockValue >= 0) m.lock = static_cast<uint8_t>(spec.lockValue);
    if (spec.lowFuse >= 0) m.lowFuse = static_cast<uint8_t>(spec.lowFuse);
    if (spec.highFuse >= 0) m.highFuse = static_cast<uint8_t>(spec.highFuse);
    if (spec.extFuse >= 0) m.extFuse = static_cast<uint8_t>(spec.extFuse);
    slot.target->SettleStuckCells();
    if (state_.trace) slot.target->SetLog(&state_.targetNotes);
}

namespace {
bool SameMemories(const TargetMemories& a, const TargetMemories& b) {
    return a.flash == b.flash && a.eeprom == b.eeprom && a.lock == b.lock &&
           a.lowFuse == b.lowFuse && a.highFuse == b.highFuse && a.extFuse == b.extFuse;
}

// Whether two states hold the same chip on a bridge, or both none.
bool SameSection(const DumpTarget* a, const DumpTarget* b) {
    if (!a || !b) return a == b;
    return a->model == b->model && SameMemories(a->memories, b->memories);
}

bool Bit(uint64_t mask, uint32_t bridge) {
    return (mask >> bridge) & 1u;
}

void SetBit(uint64_t& mask, uint32_t bridge, bool on) {
    mask = on ? mask | (uint64_t{1} << bridge) : mask & ~(uint64_t{1} << bridge);
}
} // namespace

uint64_t Simulator::LoadState(const Scenario& scenario) {
    if (scenario.statePath.empty()) return 0;
    Dump& saved = state_.loadedState;
    std::string error;
    if (!ReadStateFile(scenario.statePath, saved, error)) {
        if (!error.empty())
            std::fprintf(stderr, "kq417sim: %s: %s; the scenario's chips are served\n",
                         scenario.statePath.c_str(), error.c_str());
        return 0;
    }
    if (!scenario.controlPath.empty() && saved.Counter(kControlBytes) > 0) {
        state_.controlOffset = static_cast<std::streamoff>(saved.Counter(kControlBytes));
        state_.controlSum = saved.Counter(kControlSum);
    }
    const uint64_t byHand = saved.Counter(kControlChips);
    for (uint32_t i = 0; i < kBridgeCount; ++i) {
        Slot& slot = state_.slots[i];
        if (Bit(saved.Counter(kControlUnplugged), i)) slot.present = false;
        if (Bit(saved.Counter(kControlPlugged), i)) slot.present = true;
        if (!Bit(byHand, i)) continue;
        // Seated or removed by hand: the state's chip, as shipped but for its
        // memories, or none.
        const DumpTarget* chip = saved.Target(i);
        const ModelInfo* model = chip ? FindModel(chip->model) : nullptr;
        if (chip && !model) continue; // not a model that can be seated
        slot.target.reset();
        if (model) {
            TargetSpec spec;
            spec.attached = true;
            spec.config.model = *model;
            spec.config.timing = ModelTiming(*model);
            LoadTarget(slot, spec);
            slot.target->memories() = chip->memories;
        }
        slot.chipByHand = true;
        slot.bridge.Attach(slot.target.get(), &state_.clock, scenario.delayUnitNs,
                           scenario.spiBitNs, scenario.commandNs);
    }
    for (const DumpTarget& chip : saved.targets) {
        if (chip.bridge >= kBridgeCount) continue;
        Slot& slot = state_.slots[chip.bridge];
        if (!slot.target || slot.chipByHand) continue;
        TargetMemories& m = slot.target->memories();
        if (chip.model != slot.target->model().name ||
            chip.memories.flash.size() != m.flash.size() ||
            chip.memories.eeprom.size() != m.eeprom.size()) {
            std::fprintf(stderr,
                         "kq417sim: %s: bridge %u held an %s, the scenario puts an %s there; "
                         "the scenario's chip is served\n",
                         scenario.statePath.c_str(), chip.bridge, chip.model.c_str(),
                         slot.target->model().name);
            continue;
        }
        m = chip.memories;
        slot.target->SettleStuckCells();
    }
    return saved.Counter("clock-us") * 1000;
}

// Under the state's lock, into the file as it is now: the clock; the chips
// that this process changed, and those that hands changed unless another
// process has saved them since this one began (it saw the same lines, and may
// have written the chip since); the control file's place, unless the file's
// is further on in the same control file.
void Simulator::SaveStateLocked() {
    const std::string& path = state_.scenario.statePath;
    if (path.empty()) return;
    const uint64_t nowUs = state_.clock.NowNs() / 1000;
    const std::string& controlPath = state_.scenario.controlPath;
    const uint64_t offset = static_cast<uint64_t>(state_.controlOffset);
    std::string error;
    const bool saved = UpdateStateFile(
        path,
        [&](Dump& file) {
            file.violations.clear();
            file.removed.clear();
            const uint64_t clockUs = std::max(file.Counter("clock-us"), nowUs);
            uint64_t byHand = file.Counter(kControlChips);
            uint64_t unplugged = file.Counter(kControlUnplugged);
            uint64_t plugged = file.Counter(kControlPlugged);
            uint64_t bytes = file.Counter(kControlBytes), sum = file.Counter(kControlSum);
            uint64_t sumThere = 0;
            if (!controlPath.empty() &&
                !(bytes >= offset && ControlSumOf(controlPath, bytes, sumThere) &&
                  sumThere == sum)) {
                bytes = offset;
                sum = state_.controlSum;
            }
            for (uint32_t i = 0; i < kBridgeCount; ++i) {
                const Slot& slot = state_.slots[i];
                if (slot.pluggedByHand >= 0) {
                    SetBit(unplugged, i, slot.pluggedByHand == 0);
                    SetBit(plugged, i, slot.pluggedByHand == 1);
                }
                const bool written =
                    slot.target && !SameMemories(slot.target->memories(), slot.atStart);
                if (!written && !slot.chipChanged)
                    continue; // another process's save of this bridge stays
                if (!written && !SameSection(file.Target(i), state_.loadedState.Target(i)))
                    continue; // saved by another process since this one began
                std::vector<DumpTarget> kept;
                for (const DumpTarget& chip : file.targets)
                    if (chip.bridge != i) kept.push_back(chip);
                file.targets.swap(kept);
                if (slot.target) file.targets.push_back(DumpOf(i, *slot.target));
                SetBit(byHand, i, slot.chipByHand);
            }
            std::sort(file.targets.begin(), file.targets.end(),
                      [](const DumpTarget& a, const DumpTarget& b) { return a.bridge < b.bridge; });
            file.counters.assign(1, {"clock-us", clockUs});
            if (bytes > 0) {
                file.counters.emplace_back(kControlBytes, bytes);
                file.counters.emplace_back(kControlSum, sum);
            }
            if (byHand) file.counters.emplace_back(kControlChips, byHand);
            if (unplugged) file.counters.emplace_back(kControlUnplugged, unplugged);
            if (plugged) file.counters.emplace_back(kControlPlugged, plugged);
        },
        error);
    if (!saved)
        std::fprintf(stderr, "kq417sim: the chips' state is not saved: %s\n", error.c_str());
}

void Simulator::EnsureLoaded(bool atExit) {
    if (state_.configured) return;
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
    ResolveFileNames(scenario, FolderOf(path));
    if (scenario.claimPrefix == "on") scenario.claimPrefix = path;
    ConfigureLocked(scenario, atExit);
}

bool Simulator::BeginCall(Function function) {
    EnsureLoaded();
    const uint64_t call = ++state_.counters.calls;
    const uint64_t nth = ++state_.counters.perFunction[static_cast<size_t>(function)];
    state_.clock.Sample();
    state_.clock.Advance(state_.scenario.callCostNs);
    ApplyDueEvents(call - 1);
    for (Slot& slot : state_.slots)
        if (slot.target && slot.silentAfterCalls >= 0 &&
            call > static_cast<uint64_t>(slot.silentAfterCalls))
            slot.target->SetSilent(true);
    for (const CallFault& fault : state_.scenario.callFaults) {
        const bool hit = fault.anyFunction
                             ? call == fault.nth
                             : fault.function == function &&
                                   (fault.onwards ? nth >= fault.nth : nth == fault.nth);
        if (hit) {
            ++state_.counters.failedCalls;
            TraceLine(Format("#%llu %s: fails (injected)", static_cast<unsigned long long>(call),
                             FunctionName(function)));
            return false;
        }
    }
    return true;
}

void Simulator::EndCall(const std::string& text, const std::string& detail) {
    if (!state_.trace) return;
    const uint64_t now = state_.clock.NowNs();
    std::fprintf(state_.trace.get(), "#%llu t=%llu.%06llums %s\n",
                 static_cast<unsigned long long>(state_.counters.calls),
                 static_cast<unsigned long long>(now / 1000000),
                 static_cast<unsigned long long>(now % 1000000), text.c_str());
    if (!detail.empty()) std::fputs(detail.c_str(), state_.trace.get());
    FlushTargetNotes();
    std::fflush(state_.trace.get());
}

void Simulator::FlushTargetNotes() {
    for (const std::string& note : state_.targetNotes)
        TraceLine("    " + note);
    state_.targetNotes.clear();
}

void Simulator::Violation(Function function, const std::string& reason) {
    ++state_.counters.violations;
    std::string text =
        Format("call %llu %s: ", static_cast<unsigned long long>(state_.counters.calls),
               FunctionName(function)) +
        reason;
    TraceLine("    VIOLATION " + text);
    state_.violations.push_back(text);
}

void Simulator::TakeTargetViolations(Slot& slot, Function function) {
    if (!slot.target || slot.target->violations().empty()) return;
    for (const std::string& reason : slot.target->violations()) {
        ++state_.counters.targetBreaches;
        Violation(function, reason);
    }
    slot.target->violations().clear();
}

Slot* Simulator::Usable(uint32_t index) {
    if (index >= kBridgeCount || !state_.slots[index].present || !state_.slots[index].opened ||
        state_.slots[index].heldElsewhere) {
        ++state_.counters.failedCalls;
        return nullptr;
    }
    return &state_.slots[index];
}

bool Simulator::RunStream(const StreamCall& call) {
    streamSlot_ = Usable(call.index);
    if (!streamSlot_) {
        EndCall(call.text + " -> 0 (no open bridge)");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(call.buffer);
    streamCopy_.assign(bytes, bytes + (bytes ? call.length : 0));
    activity_.delayUnits = 0;
    activity_.samples.clear();
    levelsBefore_ = streamSlot_->bridge.levels();
    directionsBefore_ = streamSlot_->bridge.directions();
    std::string violation;
    const bool ok = call.argumentsGiven &&
                    SplitStream(streamCopy_.data(), streamCopy_.size(), packets_, violation) &&
                    streamSlot_->bridge.Run(streamCopy_.data(), packets_, call.readStep,
                                            call.readTimes, activity_, violation);
    TakeTargetViolations(*streamSlot_, call.function);
    if (!call.argumentsGiven) violation = call.nullArguments;
    if (ok) return true;
    Violation(call.function, violation);
    EndCall(call.text + " -> 0");
    return false;
}

void Simulator::EndStream(const StreamCall& call, const std::string& result) {
    state_.counters.streamBytes += call.length;
    state_.counters.samples += activity_.samples.size();
    state_.counters.delayUnits += activity_.delayUnits;
    if (!state_.trace) return;
    const bool resetReleased =
        streamSlot_->target ? streamSlot_->target->ResetReleasedLevel() : true;
    EndCall(call.text + result,
            DescribeStream(streamCopy_.data(), packets_, levelsBefore_, directionsBefore_,
                           resetReleased, activity_.samples));
}

void Simulator::ApplyDueEvents(uint64_t completedCalls) {
    const uint64_t sinceStart = state_.clock.SinceStartNs();
    for (size_t i = 0; i < state_.scenario.events.size(); ++i) {
        const PlugEvent& event = state_.scenario.events[i];
        if (state_.eventDone[i]) continue;
        const bool due =
            event.atTime ? sinceStart >= event.value * 1000000 : completedCalls >= event.value;
        if (!due) continue;
        state_.eventDone[i] = true;
        if (event.plugIn)
            PlugLocked(event.bridge);
        else
            UnplugLocked(event.bridge);
    }
}

namespace {
DumpTarget DumpOf(uint32_t bridge, const Target& t) {
    DumpTarget target;
    target.bridge = bridge;
    target.model = t.model().name;
    std::memcpy(target.signature, t.model().signature, 3);
    target.at89 = t.family() == Family::At89;
    target.memories = t.memories();
    return target;
}
} // namespace

void Simulator::RemoveLocked(uint32_t index) {
    if (index >= kBridgeCount || !state_.slots[index].target) return;
    Slot& slot = state_.slots[index];
    state_.removed.push_back(DumpOf(index, *slot.target));
    state_.removedEepromWrites += slot.target->eepromByteWrites();
    state_.removedTiming += slot.target->timingViolations();
    FlushTargetNotes();
    slot.bridge.Attach(nullptr, &state_.clock, state_.scenario.delayUnitNs,
                       state_.scenario.spiBitNs, state_.scenario.commandNs);
    slot.target.reset();
    slot.chipChanged = true;
    slot.chipByHand = true;
    TraceLine(Format("bridge %u: chip removed", index));
}

// A chip as shipped, with its datasheet's times.
void Simulator::SeatLocked(uint32_t index, const ModelInfo& model, int lock) {
    if (index >= kBridgeCount) return;
    RemoveLocked(index);
    Slot& slot = state_.slots[index];
    TargetSpec spec;
    spec.attached = true;
    spec.config.model = model;
    spec.config.timing = ModelTiming(model);
    spec.lockValue = lock;
    LoadTarget(slot, spec);
    slot.atStart = slot.target->memories();
    slot.chipChanged = true;
    slot.chipByHand = true;
    slot.bridge.Attach(slot.target.get(), &state_.clock, state_.scenario.delayUnitNs,
                       state_.scenario.spiBitNs, state_.scenario.commandNs);
    TraceLine(Format("bridge %u: %s seated", index, model.name));
}

bool Simulator::ClaimLocked(uint32_t index) {
    Slot& slot = state_.slots[index];
    const std::string& prefix = state_.scenario.claimPrefix;
    if (prefix.empty() || prefix == "on" || slot.claim != kNoClaim) return true;
    slot.claim = TakeClaim(prefix + ".bridge" + std::to_string(index) + ".lock");
    if (slot.claim == kNoClaim) TraceLine(Format("bridge %u: claimed by another process", index));
    return slot.claim != kNoClaim;
}

void Simulator::ReleaseLocked(uint32_t index) {
    Slot& slot = state_.slots[index];
    ReleaseClaim(slot.claim);
    slot.claim = kNoClaim;
}

void Simulator::UnplugLocked(uint32_t index) {
    if (index >= kBridgeCount || !state_.slots[index].present) return;
    ReleaseLocked(index);
    Slot& slot = state_.slots[index];
    slot.present = false;
    slot.opened = false;
    slot.heldElsewhere = false;
    slot.streamMode = 0;
    slot.bridge.PowerOn(); // its pins go dead: every line released
    TraceLine(Format("bridge %u unplugged", index));
    QueueNotice(kEventRemoval);
}

void Simulator::PlugLocked(uint32_t index) {
    if (index >= kBridgeCount || state_.slots[index].present) return;
    Slot& slot = state_.slots[index];
    slot.present = true;
    slot.opened = false;
    slot.streamMode = 0;
    slot.bridge.PowerOn();
    TraceLine(Format("bridge %u plugged in", index));
    QueueNotice(kKq417EventArrival);
}

Dump Simulator::DumpLocked() const {
    Dump dump;
    dump.counters.emplace_back("calls", state_.counters.calls);
    for (size_t i = 0; i < kFunctionCount; ++i)
        dump.counters.emplace_back(FunctionName(static_cast<Function>(i)),
                                   state_.counters.perFunction[i]);
    dump.counters.emplace_back("failed-calls", state_.counters.failedCalls);
    dump.counters.emplace_back("stream-bytes", state_.counters.streamBytes);
    dump.counters.emplace_back("samples", state_.counters.samples);
    dump.counters.emplace_back("spi-bytes", state_.counters.spiBytes);
    dump.counters.emplace_back("delay-units", state_.counters.delayUnits);
    dump.counters.emplace_back("modelled-us", state_.clock.modelledNs() / 1000);
    dump.counters.emplace_back("host-wait-us", state_.counters.hostWaitNs / 1000);
    dump.counters.emplace_back("clock-us", state_.clock.NowNs() / 1000);
    dump.counters.emplace_back("violations", state_.counters.violations);
    dump.counters.emplace_back("notices", state_.counters.notices);
    uint64_t timing = 0;
    for (const Slot& slot : state_.slots)
        if (slot.target) timing += slot.target->timingViolations();
    dump.counters.emplace_back("timing-violations", timing + state_.removedTiming);
    uint64_t eepromWrites = state_.removedEepromWrites;
    for (const Slot& slot : state_.slots)
        if (slot.target) eepromWrites += slot.target->eepromByteWrites();
    dump.counters.emplace_back("eeprom-writes", eepromWrites);
    dump.violations = state_.violations;
    for (uint32_t i = 0; i < kBridgeCount; ++i)
        if (state_.slots[i].target) dump.targets.push_back(DumpOf(i, *state_.slots[i].target));
    dump.removed = state_.removed;
    return dump;
}

void Simulator::WriteExitOutputsLocked() {
    if (state_.exitOutputsWritten) return;
    state_.exitOutputsWritten = true;
    if (state_.trace) std::fflush(state_.trace.get());
    state_.clock.Sample();
    SaveStateLocked();
    if (state_.scenario.dumpPath.empty()) return;
    if (!ReplaceFileWith(state_.scenario.dumpPath, FormatDump(DumpLocked())))
        std::fprintf(stderr, "kq417sim: cannot write dump %s\n", state_.scenario.dumpPath.c_str());
}

Slot* Simulator::Present(uint32_t index) {
    return index < kBridgeCount && state_.slots[index].present ? &state_.slots[index] : nullptr;
}

void Simulator::SetRoutine(Kq417NotifyRoutine routine) {
    state_.routine = routine;
    if (routine) StartWorker();
}

bool Simulator::WaitForNoticesLocked(std::unique_lock<std::mutex>& lock, uint64_t count,
                                     uint32_t timeoutMs) {
    return delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return state_.counters.notices >= count; });
}

Counters Simulator::CountersNow() const {
    Counters counters = state_.counters;
    counters.modelledNs = state_.clock.modelledNs();
    for (const Slot& slot : state_.slots)
        if (slot.target) {
            counters.timingViolations += slot.target->timingViolations();
            counters.eepromWrites += slot.target->eepromByteWrites();
        }
    counters.timingViolations += state_.removedTiming;
    counters.eepromWrites += state_.removedEepromWrites;
    return counters;
}

uint64_t Simulator::NowNsLocked() {
    state_.clock.Sample();
    return state_.clock.NowNs();
}

void Simulator::HostWaitLocked(uint64_t ns) {
    state_.clock.Sample();
    state_.clock.Advance(ns);
    state_.counters.hostWaitNs += ns;
    ApplyDueEvents(state_.counters.calls);
}

bool Simulator::OpenLocked(uint32_t bridge, uint32_t streamMode) {
    Slot* slot = Present(bridge);
    if (!slot) return false;
    slot->opened = true;
    slot->streamMode = streamMode;
    return true;
}

Target* Simulator::TargetAt(uint32_t bridge) {
    return bridge < kBridgeCount ? state_.slots[bridge].target.get() : nullptr;
}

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
    return sim.CountersNow();
}

std::vector<std::string> Violations() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    return sim.violations();
}

uint64_t NowNs() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    return sim.NowNsLocked();
}

void HostWait(uint32_t ms) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.HostWaitLocked(static_cast<uint64_t>(ms) * 1000000);
}

bool OpenForTest(uint32_t bridge, uint32_t streamMode) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    return sim.OpenLocked(bridge, streamMode);
}

bool ReadTarget(uint32_t bridge, TargetMemories& memories) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    const Target* target = sim.TargetAt(bridge);
    if (!target) return false;
    memories = target->memories();
    return true;
}

bool WriteTarget(uint32_t bridge, const TargetMemories& memories) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    Target* target = sim.TargetAt(bridge);
    if (!target) return false;
    TargetMemories& m = target->memories();
    if (memories.flash.size() != m.flash.size() || memories.eeprom.size() != m.eeprom.size())
        return false;
    m = memories;
    target->SettleStuckCells();
    return true;
}

void Unplug(uint32_t bridge) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.UnplugLocked(bridge);
}

void Seat(uint32_t bridge, const std::string& model) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    if (const ModelInfo* info = FindModel(model)) sim.SeatLocked(bridge, *info);
}

void Remove(uint32_t bridge) {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.RemoveLocked(bridge);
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
    return sim.WaitForNoticesLocked(lock, count, timeoutMs);
}

Dump CurrentDump() {
    Simulator& sim = Sim();
    std::lock_guard<std::mutex> lock(sim.mu);
    sim.EnsureLoaded();
    sim.NowNsLocked();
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

} // namespace kq417sim
