#include "stream_proof.h"

#include <cstring>
#include <initializer_list>

#include "bridge_streams.h"
#include "identify.h"

namespace {

constexpr uint32_t kMaxProbes = 17;

// The instructions whose answers are compared, four bytes each: values that
// identification did not read, at addresses spread over the memories.
uint32_t BuildProbes(const McuInfo& model, uint8_t (*probes)[4]) {
    uint32_t count = 0;
    auto put = [&](uint8_t a, uint8_t b, uint8_t c) {
        probes[count][0] = a;
        probes[count][1] = b;
        probes[count][2] = c;
        probes[count][3] = kNoValue;
        ++count;
    };
    for (uint8_t k = 0; k < 3; ++k)
        put(0x30, 0x00, k); // signature bytes
    put(0x38, 0x00, 0x00);  // calibration byte
    put(0x58, 0x00, 0x00);  // lock byte
    put(0x50, 0x00, 0x00);  // low fuse
    put(0x58, 0x08, 0x00);  // high fuse
    const uint32_t lastWord = model.flashBytes / 2 - 1;
    for (uint32_t word : {0u, 0x0555u & lastWord, 0x02AAu & lastWord, lastWord}) {
        put(0x20, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word));
        put(0x28, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word));
    }
    if (model.eepromBytes != 0) {
        const uint32_t last = model.eepromBytes - 1;
        for (uint32_t a : {0x0155u & last, last})
            put(0xA0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a));
    }
    return count;
}

// Answer bytes 1 to 3: the echoes of the first two instruction bytes and the
// value. Byte 0 is what the chip shifted out before the instruction began.
bool SameAnswers(const uint8_t* a, const uint8_t* b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        if (std::memcmp(a + 4 * k + 1, b + 4 * k + 1, 3) != 0) return false;
    return true;
}

} // namespace

EngineResult ProveHardwareStream(uint32_t deviceIndex, const McuInfo& model, bool* proven) {
    *proven = false;
    uint8_t probes[kMaxProbes][4];
    const uint32_t count = BuildProbes(model, probes);
    uint8_t banged[kMaxProbes][4];
    std::memcpy(banged, probes, sizeof(probes));
    for (uint32_t k = 0; k < count; ++k)
        if (!AvrTransfer(deviceIndex, 4, banged[k], 0)) return kResultTransferFailed;
    // One instruction first: a stream that garbles it stops here, before more
    // garbage can reach the chip.
    uint8_t first[4];
    std::memcpy(first, probes[0], 4);
    if (!AvrTransfer(deviceIndex, 4, first, 1)) return kResultTransferFailed;
    if (!SameAnswers(first, banged[0], 1)) return kResultOk;
    uint8_t streamed[kMaxProbes][4];
    std::memcpy(streamed, probes, sizeof(probes));
    if (!AvrTransfer(deviceIndex, 4 * count, &streamed[0][0], 1)) return kResultTransferFailed;
    *proven = SameAnswers(&streamed[0][0], &banged[0][0], count);
    return kResultOk;
}

EngineResult ChooseTransferPath(EngineJob* job, bool* bitBanged) {
    *bitBanged = false;
    if (!JobFast(*job) || job->model == nullptr || !IsAvrRow(*job->model)) return kResultOk;
    bool proven = false;
    if (ProveHardwareStream(job->device, *job->model, &proven) != kResultOk)
        return kResultTransferFailed;
    if (proven) return kResultOk;
    // The stream may have left the chip amid garbage instructions.
    job->fast = nullptr;
    *bitBanged = true;
    const McuInfo* found = nullptr;
    return IdentifyMcu(*job, job->model, 1, &found);
}
