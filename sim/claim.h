// A bridge claimed for one process at a time: a lock file per bridge, held
// while the bridge is open. Under another process's claim the bridge opens
// but refuses its exclusive use, as a real bridge held by another program
// does. Released on close, on unplug
// and when the process ends (the system drops its locks).
#pragma once

#include <cstdint>
#include <string>

namespace kq417sim {

// The handle of a held claim; kNoClaim when none is held.
using ClaimHandle = intptr_t;
constexpr ClaimHandle kNoClaim = -1;

// Takes the lock file at path; kNoClaim when another process holds it (or it
// cannot be made).
ClaimHandle TakeClaim(const std::string& path);
void ReleaseClaim(ClaimHandle handle);

} // namespace kq417sim
