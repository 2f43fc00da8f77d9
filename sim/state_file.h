// The state file of `state FILE`: what the chips hold and the clock, kept from
// one process to the next as a real chip keeps its memories between two runs
// of a programmer. The file has the dump's format (dump.h): a `clock-us`
// counter and one target section per bridge. It is replaced whole or not at
// all, and processes that share it (one per bridge) change only their own
// bridges' sections, one after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dump.h"

namespace kq417sim {

// Reads the state file. False when there is none yet (error empty) or when it
// cannot be read as a state (error says why).
bool ReadStateFile(const std::string& path, Dump& state, std::string& error);

// Holding the lock file PATH.lock (waiting for another process's save), reads
// the file as it is now (empty when there is none or it is damaged), lets
// `update` change it and replaces the file by the result. False with a reason.
bool UpdateStateFile(const std::string& path, const std::function<void(Dump&)>& update,
                     std::string& error);

// Writes text to PATH.part and puts it in place of PATH in one step; false
// (nothing changed at PATH) when it cannot.
bool ReplaceFileWith(const std::string& path, const std::string& text);

// What the state keeps of `control FILE`, as counters: the lines are part of
// the chips' history, so each acts once across processes. control-bytes and
// control-sum place the end of the lines acted on (the sum of the bytes
// before it, below, so that a control file replaced by another is read from
// its start); control-chips has bit N set when bridge N's chip is as the lines
// left it (the state's section, or none: the chip was removed), whatever the
// scenario's target line says; control-unplugged and control-plugged, when
// the last of the lines to plug or unplug bridge N did which.
constexpr const char* kControlBytes = "control-bytes";
constexpr const char* kControlSum = "control-sum";
constexpr const char* kControlChips = "control-chips";
constexpr const char* kControlUnplugged = "control-unplugged";
constexpr const char* kControlPlugged = "control-plugged";

// The control-sum of no bytes, and of sum's bytes followed by text (64-bit FNV-1a).
constexpr uint64_t kControlSumStart = 14695981039346656037ull;
uint64_t ExtendControlSum(uint64_t sum, const std::string& text);
// The control-sum of FILE's first `bytes` bytes; false when FILE cannot be
// read or is shorter.
bool ControlSumOf(const std::string& path, uint64_t bytes, uint64_t& sum);

} // namespace kq417sim
