#include "bridge_calls.h"

#include <atomic>

namespace {
// Written by the thread that makes the call, read by whoever reports them.
std::atomic<uint32_t> g_counts[kBridgeCallCount];
} // namespace

const char* const kBridgeCallNames[kBridgeCallCount] = {
    "KQ417OpenDevice", "KQ417SetExclusive", "KQ417GetVerIC",   "KQ417SetStream",
    "KQ417WriteData",  "KQ417WriteRead",    "KQ417StreamSPI4", "KQ417CloseDevice",
};

void CountBridgeCall(BridgeCall call) {
    g_counts[call].fetch_add(1, std::memory_order_relaxed);
}

BridgeCallCounts BridgeCallsSoFar() {
    BridgeCallCounts counts;
    for (int k = 0; k < kBridgeCallCount; ++k)
        counts.of[k] = g_counts[k].load(std::memory_order_relaxed);
    return counts;
}
