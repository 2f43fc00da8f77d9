#include "recording_bridge.h"

#include <deque>

#include "kq417dll.h"

namespace recording {

namespace {

std::vector<Call> g_calls;
size_t g_failAt = 0;
int g_readCountDelta = 0;
std::deque<uint8_t> g_reply;

// Records the call; false when it is the one scripted to fail.
bool Record(Call call) {
    g_calls.push_back(std::move(call));
    return g_calls.size() != g_failAt;
}

uint8_t NextReplyByte() {
    if (g_reply.empty()) return 0xFF;
    const uint8_t value = g_reply.front();
    g_reply.pop_front();
    return value;
}

} // namespace

void Reset() {
    g_calls.clear();
    g_failAt = 0;
    g_readCountDelta = 0;
    g_reply.clear();
}

const std::vector<Call>& Calls() {
    return g_calls;
}
void FailCall(size_t nth) {
    g_failAt = g_calls.size() + nth;
}
void SetReadCountDelta(int delta) {
    g_readCountDelta = delta;
}
void SetReply(const std::vector<uint8_t>& bytes) {
    g_reply.assign(bytes.begin(), bytes.end());
}

} // namespace recording

using recording::Call;
using recording::Record;

extern "C" {

intptr_t KQ417API KQ417OpenDevice(uint32_t device) {
    return Record({"OpenDevice", device, {}}) ? 0 : kKq417OpenFailed;
}
int32_t KQ417API KQ417SetExclusive(uint32_t device, uint32_t) {
    return Record({"SetExclusive", device, {}});
}
uint32_t KQ417API KQ417GetVerIC(uint32_t device) {
    return Record({"GetVerIC", device, {}}) ? 0x30 : 0;
}
int32_t KQ417API KQ417SetStream(uint32_t device, uint32_t) {
    return Record({"SetStream", device, {}});
}
int32_t KQ417API KQ417SetDeviceNotify(uint32_t device, const char*, Kq417NotifyRoutine) {
    return Record({"SetDeviceNotify", device, {}});
}
const char* KQ417API KQ417GetDeviceName(uint32_t device) {
    return Record({"GetDeviceName", device, {}}) ? "recording" : nullptr;
}
void KQ417API KQ417CloseDevice(uint32_t device) {
    Record({"CloseDevice", device, {}});
}

int32_t KQ417API KQ417WriteData(uint32_t device, void* buffer, uint32_t* count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return Record({"WriteData", device, {bytes, bytes + *count}});
}

int32_t KQ417API KQ417WriteRead(uint32_t device, uint32_t writeLength, void* writeBuffer,
                                uint32_t readStep, uint32_t readTimes, uint32_t* readCount,
                                void* readBuffer) {
    const auto* bytes = static_cast<const uint8_t*>(writeBuffer);
    Call call{"WriteRead", device, {bytes, bytes + writeLength}};
    call.readStep = readStep;
    call.readTimes = readTimes;
    if (!Record(std::move(call))) return 0;
    const uint32_t samples = readStep * readTimes;
    auto* out = static_cast<uint8_t*>(readBuffer);
    for (uint32_t i = 0; i < samples; i += 8) {
        const uint8_t value = recording::NextReplyByte();
        for (uint32_t bit = 0; bit < 8 && i + bit < samples; ++bit)
            out[i + bit] = static_cast<uint8_t>(((value >> (7 - bit)) & 1) << 7 | (0x35 + bit));
    }
    *readCount = static_cast<uint32_t>(static_cast<int>(samples) + recording::g_readCountDelta);
    return 1;
}

int32_t KQ417API KQ417StreamSPI4(uint32_t device, uint32_t chipSelect, uint32_t length,
                                 void* buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    Call call{"StreamSPI4", device, {bytes, bytes + length}};
    call.chipSelect = chipSelect;
    if (!Record(std::move(call))) return 0;
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = recording::NextReplyByte();
    return 1;
}

} // extern "C"
