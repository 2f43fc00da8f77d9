// The simulator's at-exit dump: counters, protocol violations and, for every
// attached target, its flash, EEPROM, fuse and lock bytes. A text file that
// tests of the Windows programs parse to see what landed in the chip; the
// format is in sim/README.md.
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

    // 0 when the dump has no such counter.
    uint64_t Counter(const std::string& name) const;
    const DumpTarget* Target(uint32_t bridge) const;
};

std::string FormatDump(const Dump& dump);
// False with a reason when the text is not a complete dump.
bool ParseDump(const std::string& text, Dump& dump, std::string& error);

} // namespace kq417sim
