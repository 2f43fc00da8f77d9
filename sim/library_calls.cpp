// The library calls as the simulator serves them (exports.cpp gives them their
// exported names). Each runs through Serve: the simulator's lock, the call's
// bookkeeping and its injected fault, then the call's own work.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "api.h"
#include "simulator.h"

namespace kq417sim {

namespace {

constexpr intptr_t kHandleBase = 0x100;
constexpr uint8_t kMsbFirst = 0x80;

// Runs `body(sim)` under the lock once the call is counted; a call that an
// injected fault makes fail returns `failed` at once. A target that reached an
// interrupt point has SIGINT raised once the lock is released, before the
// call returns, as if Ctrl+C had been pressed at that moment; one that
// reached a pause point returns that much real time late, outside the lock.
template <typename Result, typename Body>
Result Serve(Function function, Result failed, Body&& body) {
    Simulator& sim = Sim();
    Result result = failed;
    bool interrupt = false;
    uint32_t pauseMs = 0;
    {
        std::lock_guard<std::mutex> lock(sim.mu);
        if (!sim.BeginCall(function)) return failed;
        result = body(sim);
        interrupt = sim.TakeInterrupts();
        pauseMs = sim.TakePauses();
    }
    if (pauseMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (interrupt) std::raise(SIGINT);
    return result;
}

// A setting of an open bridge, traced as `format` (index, value, result):
// 1, or 0 without an open bridge at index.
int32_t SetOnBridge(Function function, uint32_t index, uint32_t value, uint32_t Slot::*setting,
                    const char* format) {
    return Serve(function, 0, [&](Simulator& sim) {
        Slot* slot = sim.Usable(index);
        if (slot) slot->*setting = value;
        sim.EndCallFormat(format, index, value, slot ? 1 : 0);
        return slot ? 1 : 0;
    });
}

// Why the hardware serial stream may not run on this bridge; empty when it may.
std::string HardwareStreamViolation(const Slot& slot, uint32_t chipSelect, uint32_t length,
                                    const void* buffer) {
    if (slot.version < kMinHardwareStreamVersion)
        return Format("hardware serial stream on a chip of version 0x%02X", slot.version);
    if (slot.streamMode == 0) return "hardware serial stream before its stream mode was set";
    if (chipSelect != 0) return "chip select drives pins wired to nothing";
    if (!buffer && length) return "null buffer";
    return "";
}

} // namespace

namespace api {

intptr_t OpenDevice(uint32_t index) {
    return Serve(Function::OpenDevice, kKq417OpenFailed, [&](Simulator& sim) {
        intptr_t result = kKq417OpenFailed;
        Slot* slot = sim.Present(index);
        if (slot != nullptr) {
            // A bridge that another process holds opens, but refuses its
            // exclusive use (and every further call) until it is closed.
            slot->opened = true;
            slot->heldElsewhere = !sim.ClaimLocked(index);
            result = kHandleBase + index;
        } else {
            sim.CountFailedCall();
        }
        sim.EndCallFormat("KQ417OpenDevice(%u) -> %ld", index, static_cast<long>(result));
        return result;
    });
}

int32_t SetExclusive(uint32_t index, uint32_t exclusive) {
    return SetOnBridge(Function::SetExclusive, index, exclusive, &Slot::exclusive,
                       "KQ417SetExclusive(%u, %u) -> %d");
}

uint32_t GetVerIC(uint32_t index) {
    return Serve(Function::GetVerIC, 0u, [&](Simulator& sim) {
        Slot* slot = sim.Usable(index);
        const uint32_t version = slot ? slot->version : 0;
        sim.EndCallFormat("KQ417GetVerIC(%u) -> 0x%02X", index, version);
        return version;
    });
}

int32_t SetStream(uint32_t index, uint32_t mode) {
    return SetOnBridge(Function::SetStream, index, mode, &Slot::streamMode,
                       "KQ417SetStream(%u, 0x%02X) -> %d");
}

int32_t SetDeviceNotify(uint32_t index, const char* deviceText, Kq417NotifyRoutine routine) {
    return Serve(Function::SetDeviceNotify, 0, [&](Simulator& sim) {
        const int32_t result = sim.scenario().notifyWorks ? 1 : 0;
        if (result) sim.SetRoutine(routine);
        sim.EndCallFormat("KQ417SetDeviceNotify(%u, %s, %s) -> %d", index,
                          deviceText ? deviceText : "null", routine ? "routine" : "null", result);
        return result;
    });
}

const char* GetDeviceName(uint32_t index) {
    return Serve(Function::GetDeviceName, static_cast<const char*>(nullptr), [&](Simulator& sim) {
        const Slot* slot = sim.Present(index);
        const char* name = slot ? slot->name : nullptr;
        sim.EndCallFormat("KQ417GetDeviceName(%u) -> %s", index, name ? name : "null");
        return name;
    });
}

void CloseDevice(uint32_t index) {
    Serve(Function::CloseDevice, 0, [&](Simulator& sim) {
        if (Slot* slot = sim.Present(index)) {
            slot->opened = false;
            slot->heldElsewhere = false;
        }
        if (index < kBridgeCount) sim.ReleaseLocked(index);
        sim.EndCallFormat("KQ417CloseDevice(%u)", index);
        return 0;
    });
}

int32_t WriteData(uint32_t index, void* buffer, uint32_t* count) {
    return Serve(Function::WriteData, 0, [&](Simulator& sim) {
        const uint32_t length = count ? *count : 0;
        const StreamCall call{Function::WriteData,
                              index,
                              buffer,
                              length,
                              buffer && count,
                              "null buffer or count",
                              0,
                              0,
                              sim.Tracing() ? Format("KQ417WriteData(%u, %u)", index, length) : ""};
        if (!sim.RunStream(call)) return 0;
        sim.EndStream(call, " -> 1");
        return 1;
    });
}

int32_t WriteRead(uint32_t index, uint32_t writeLength, void* writeBuffer, uint32_t readStep,
                  uint32_t readTimes, uint32_t* readCount, void* readBuffer) {
    return Serve(Function::WriteRead, 0, [&](Simulator& sim) {
        const uint64_t nth = sim.CallsOf(Function::WriteRead);
        const StreamCall call{Function::WriteRead,
                              index,
                              writeBuffer,
                              writeLength,
                              writeBuffer && readBuffer && readCount,
                              "null buffer or read count",
                              readStep,
                              readTimes,
                              sim.Tracing() ? Format("KQ417WriteRead(%u, %u, step %u, times %u)",
                                                     index, writeLength, readStep, readTimes)
                                            : ""};
        if (!sim.RunStream(call)) return 0;
        const std::vector<uint8_t>& samples = sim.Samples();
        std::copy(samples.begin(), samples.end(), static_cast<uint8_t*>(readBuffer));
        int64_t reported = static_cast<int64_t>(samples.size());
        for (const ReadCountFault& fault : sim.scenario().readCountFaults)
            if (fault.nthWriteRead == nth) reported += fault.delta;
        *readCount = static_cast<uint32_t>(std::max<int64_t>(reported, 0));
        sim.EndStream(call, sim.Tracing() ? Format(" -> 1, count %u", *readCount) : "");
        return 1;
    });
}

int32_t StreamSPI4(uint32_t index, uint32_t chipSelect, uint32_t length, void* buffer) {
    return Serve(Function::StreamSPI4, 0, [&](Simulator& sim) {
        const std::string call =
            sim.Tracing() ? Format("KQ417StreamSPI4(%u, %u, %u)", index, chipSelect, length) : "";
        Slot* slot = sim.Usable(index);
        if (!slot) {
            sim.EndCall(call + " -> 0 (no open bridge)");
            return 0;
        }
        const std::string violation = HardwareStreamViolation(*slot, chipSelect, length, buffer);
        if (!violation.empty()) {
            sim.Violation(Function::StreamSPI4, violation);
            sim.EndCall(call + " -> 0");
            return 0;
        }
        auto* bytes = static_cast<uint8_t*>(buffer);
        const std::string sent = sim.Tracing() ? HexBytes(bytes, length) : "";
        slot->bridge.Spi(bytes, length, (slot->streamMode & kMsbFirst) != 0);
        sim.TakeTargetViolations(*slot, Function::StreamSPI4);
        const uint64_t before = sim.SpiBytes();
        for (const StreamError& error : sim.scenario().streamErrors)
            if (error.nthByte > before && error.nthByte <= before + length)
                bytes[error.nthByte - before - 1] ^= error.mask;
        sim.CountSpiBytes(length);
        if (sim.Tracing())
            sim.EndCall(call + " -> 1",
                        "    out " + sent + "\n    in  " + HexBytes(bytes, length) + "\n");
        return 1;
    });
}

} // namespace api

} // namespace kq417sim
