// The state file of `state FILE`: what the chips hold and the clock, kept from
// one process to the next as a real chip keeps its memories between two runs
// of a programmer. The file has the dump's format (dump.h): a `clock-us`
// counter and one target section per bridge. It is replaced whole or not at
// all, and processes that share it (one per bridge) change only their own
// bridges' sections, one after the other.
#pragma once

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

} // namespace kq417sim
