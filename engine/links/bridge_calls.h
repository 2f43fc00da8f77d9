// The bridge library calls that go through the engine's binding, counted per
// function since the process started, so that a front end can tell which
// calls a piece of work made (on a real bridge nothing else counts them).
#pragma once

#include <cstdint>

enum BridgeCall : uint8_t {
    kCallOpenDevice,
    kCallSetExclusive,
    kCallGetVerIC,
    kCallSetStream,
    kCallWriteData,
    kCallWriteRead,
    kCallStreamSpi4,
    kCallCloseDevice,
    kBridgeCallCount
};

// The library's names of the calls ("KQ417WriteRead"), by BridgeCall.
extern const char* const kBridgeCallNames[kBridgeCallCount];

struct BridgeCallCounts {
    uint32_t of[kBridgeCallCount];
};

// One more call of that function (made by the binding just before the call).
void CountBridgeCall(BridgeCall call);
// The counts so far.
BridgeCallCounts BridgeCallsSoFar();
