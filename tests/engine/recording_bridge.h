// A recording stand-in for the bridge library: it keeps every call with the
// bytes handed over and answers from a script, so tests can check the engine's
// streams byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

struct Call {
    std::string function; // "WriteData", "WriteRead", "StreamSPI4", ...
    uint32_t device = 0;
    std::vector<uint8_t> bytes; // the stream or hardware buffer as handed over
    uint32_t readStep = 0, readTimes = 0, chipSelect = 0;
};

// Forgets the calls and the script.
void Reset();
const std::vector<Call>& Calls();
// The nth call from now on (1-based, counting every call) fails.
void FailCall(size_t nth);
// Write-reads report this many samples more (or fewer) than step x times.
void SetReadCountDelta(int delta);
// Bytes the target sends back: write-reads return them as samples (bit 7,
// most significant bit first, the other bits of each sample set to junk),
// the hardware stream in place. After the script, 0xFF.
void SetReply(const std::vector<uint8_t>& bytes);

} // namespace recording
