// The simulator's outputs that tests read. The at-exit dump: counters,
// protocol violations and, for every attached target, its flash, EEPROM, fuse
// and lock bytes, a text file that tests of the Windows programs parse to see
// what landed in the chip. And the receipt of a control file. The formats are
// in sim/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "targets.h"

namespace kq417sim {

struct DumpTarget {
    uint32_t bridge = 0;
    std::string model;
    uint8_t signature[3] = {};
    bool at89 = false;
    TargetMemories memories;
};

struct Dump {
    std::vector<std::pair<std::string, uint64_t>> counters;
    std::vector<std::string> violations;
    std::vector<DumpTarget> targets;
    std::vector<DumpTarget> removed; // chips taken off their bridge, in order

    // 0 when the dump has no such counter.
    uint64_t Counter(const std::string& name) const;
    const DumpTarget* Target(uint32_t bridge) const;
};

std::string FormatDump(const Dump& dump);
// False with a reason when the text is not a complete dump.
bool ParseDump(const std::string& text, Dump& dump, std::string& error);

// The receipt that `control FILE` keeps beside FILE: FILE.handled.
std::string ControlReceiptPath(const std::string& controlPath);
// The number of FILE's bytes that the receipt says have been acted on, their
// notices delivered; -1 while it holds no whole line.
long long ReadControlReceipt(const std::string& controlPath);

} // namespace kq417sim
