// MORVANE's engine alone: its host CPU per bridge call, on a bridge that does
// nothing (every call succeeds at once; write-reads sample 0, the hardware
// stream hands the bytes back). Against such a bridge an image of zeros
// programs and verifies, so the whole of each reference job runs: the cost
// measured is the engine's building of streams and instructions, its checks
// and its progress arithmetic. Run by tools/bench-engine; not a test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "morvane_engine.h"
#include "host_wait.h"
#include "kq417dll.h"
#include "mcu_catalogue.h"
#include "programming.h"

namespace {

uint64_t g_calls = 0;

} // namespace

extern "C" {

intptr_t KQ417API KQ417OpenDevice(uint32_t deviceIndex) {
    ++g_calls;
    return 0x100 + deviceIndex;
}
int32_t KQ417API KQ417SetExclusive(uint32_t, uint32_t) {
    ++g_calls;
    return 1;
}
uint32_t KQ417API KQ417GetVerIC(uint32_t) {
    ++g_calls;
    return 0x30;
}
int32_t KQ417API KQ417SetStream(uint32_t, uint32_t) {
    ++g_calls;
    return 1;
}
int32_t KQ417API KQ417SetDeviceNotify(uint32_t, const char*, Kq417NotifyRoutine) {
    ++g_calls;
    return 1;
}
const char* KQ417API KQ417GetDeviceName(uint32_t) {
    ++g_calls;
    return "null";
}
void KQ417API KQ417CloseDevice(uint32_t) {
    ++g_calls;
}
int32_t KQ417API KQ417WriteData(uint32_t, void*, uint32_t*) {
    ++g_calls;
    return 1;
}
int32_t KQ417API KQ417WriteRead(uint32_t, uint32_t, void*, uint32_t readStep, uint32_t readTimes,
                                uint32_t* readCount, void* readBuffer) {
    ++g_calls;
    *readCount = readStep * readTimes;
    std::memset(readBuffer, 0, *readCount);
    return 1;
}
int32_t KQ417API KQ417StreamSPI4(uint32_t, uint32_t, uint32_t, void*) {
    ++g_calls;
    return 1;
}

} // extern "C"

namespace {

struct Job {
    const char* name;
    int32_t mcu;
    int fast;
    bool eeprom;
    uint32_t n;
};

double CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void NoWait(uint32_t) {}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Job jobs[] = {
        {"MEGA8 flash 8 KiB, bit-banged", 1, 0, false, 8192},
        {"MEGA16 flash 16 KiB, fast serial", 2, 1, false, 16384},
        {"MEGA128 flash 128 KiB, fast serial", 5, 1, false, 131072},
        {"MEGA8 EEPROM 512 bytes, bit-banged", 1, 0, true, 512},
        {"MEGA8 EEPROM 512 bytes, fast serial", 1, 1, true, 512},
        {"AT89S52 flash 8 KiB", kMcuAt89S52, 0, false, 8192},
    };
    SetSleepHandler(&NoWait);
    std::printf("The engine on a bridge that does nothing: host CPU per bridge call (best of "
                "%d runs of 20 jobs)\n",
                repetitions);
    std::printf("%-37s %6s %9s %12s %14s\n", "job", "result", "calls", "CPU ms/job", "ns per call");
    int failures = 0;
    for (const Job& job : jobs) {
        const std::vector<uint8_t> image(job.n, 0x00);
        g_deviceIndex = 0;
        g_stopFlag = 0;
        g_mcuIndex = job.mcu;
        g_fastSerialMode = job.fast;
        double best = 0;
        uint64_t calls = 0;
        EngineResult result = kResultOk;
        for (int r = 0; r < repetitions; ++r) {
            constexpr int kJobs = 20;
            const uint64_t before = g_calls;
            const double start = CpuNs();
            for (int i = 0; i < kJobs && result == kResultOk; ++i)
                result = job.eeprom ? ProgramEeprom(image.data(), job.n)
                                    : ProgramFlash(image.data(), job.n);
            const double ns = (CpuNs() - start) / kJobs;
            calls = (g_calls - before) / kJobs;
            if (r == 0 || ns < best) best = ns;
        }
        failures += result == kResultOk ? 0 : 1;
        std::printf("%-37s %6s %9llu %12.3f %14.1f\n", job.name,
                    result == kResultOk ? "ok" : "FAILED", static_cast<unsigned long long>(calls),
                    best / 1e6, calls ? best / static_cast<double>(calls) : 0.0);
    }
    return failures == 0 ? 0 : 1;
}
