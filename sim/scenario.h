// A scenario: the bridges and targets the simulator serves, its clock, its
// faults and plug events, and its optional outputs. Text format: sim/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "targets.h"

namespace kq417sim {

constexpr uint32_t kBridgeCount = 16;

// The library calls, in the order of the counters.
enum class Function {
    OpenDevice,
    SetExclusive,
    GetVerIC,
    SetStream,
    SetDeviceNotify,
    GetDeviceName,
    CloseDevice,
    WriteData,
    WriteRead,
    StreamSPI4,
    Count
};
constexpr size_t kFunctionCount = static_cast<size_t>(Function::Count);
const char* FunctionName(Function function);
// Accepts the full name (KQ417WriteRead) or the part after KQ417, any case.
bool FindFunction(const std::string& name, Function& function);

struct TargetSpec {
    bool attached = false; // false: nothing answers
    TargetConfig config;
    int lockValue = -1, lowFuse = -1, highFuse = -1, extFuse = -1;
    int flashFill = 0xFF, eepromFill = 0xFF;
    std::string flashFile, eepromFile;
    int64_t silentAfterCalls = -1; // >= 0: stops answering after that many calls
};

struct BridgeSpec {
    bool present = false;
    uint32_t version = 0x30;
    TargetSpec target;
};

struct CallFault {
    bool anyFunction = true;
    Function function = Function::OpenDevice;
    uint64_t nth = 0;     // 1-based, of all calls or of this function's calls
    bool onwards = false; // every call from the nth on
};

struct ReadCountFault {
    uint64_t nthWriteRead = 0;
    int delta = 0;
};

// A bit error on the way back through the hardware stream: the byte at
// position nthByte (1-based, over every byte the stream has answered since the
// scenario began) reaches the program XORed with mask.
struct StreamError {
    uint64_t nthByte = 0;
    uint8_t mask = 0;
};

struct PlugEvent {
    uint32_t bridge = 0;
    bool plugIn = false;
    bool atTime = false; // false: after `value` library calls; true: at `value` ms
    uint64_t value = 0;
};

struct Scenario {
    bool realClock = true;
    uint64_t callCostNs = 1000000;
    uint64_t delayUnitNs = 1000;
    uint64_t spiBitNs = 1000;
    uint64_t commandNs = 0; // each level or direction command of a stream
    std::string tracePath, dumpPath, controlPath;
    // `state FILE`: the chips' contents (flash, EEPROM, fuses, lock) and the
    // clock, loaded at the start and saved at the end of every process.
    std::string statePath;
    // `claims PREFIX`: bridge N is claimed through the lock file PREFIX.bridgeN.lock
    // while open; `claims on`: the prefix is the scenario file's path. Empty: no claims.
    std::string claimPrefix;
    bool notifyWorks = true;
    std::vector<CallFault> callFaults;
    std::vector<ReadCountFault> readCountFaults;
    std::vector<StreamError> streamErrors;
    std::vector<PlugEvent> events;
    BridgeSpec bridges[kBridgeCount];
};

// One bridge at index 0, chip version 0x30, an erased ATmega16 attached.
Scenario DefaultScenario();
// Parses a scenario text. On an error returns false with "line N: reason".
bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error);
// Makes the scenario's relative file names (outputs, control, claims, state,
// memory files) relative to `folder` (a scenario file's folder; ends with a
// separator). Names that are absolute stay as they are.
void ResolveFileNames(Scenario& scenario, const std::string& folder);
// The folder part of a path, with its trailing separator ("" for a bare name).
std::string FolderOf(const std::string& path);

} // namespace kq417sim
