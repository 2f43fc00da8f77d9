// Reference programming jobs on the simulated bridge: for each, the library
// calls by kind, the bytes they move, the simulator's modelled time (bridge
// calls, delays, hardware stream bits and the host waits routed to it) and
// the host's CPU time. Run by tools/bench-engine; not a test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "morvane_engine.h"
#include "memory_read.h"
#include "host_wait.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "programming.h"
#include "program_image.h"
#include "api.h"
#include "bridge_streams.h"
#include "sim.h"

namespace {

using kq417sim::Function;

struct Job {
    const char* name;
    const char* target;
    int32_t mcu;
    int fast;
    bool eeprom;
    uint32_t n;
    bool read = false;  // the memory read back (ReadFlash) instead of programmed
    bool batch = false; // bit-banged instructions 16 to a call, as morvane-cli sends them
};

struct Outcome {
    EngineResult result = 0;
    bool landed = false;
    kq417sim::Counters counters;
    double cpuMs = 0;
};

kq417sim::Counters Minus(const kq417sim::Counters& a, const kq417sim::Counters& b) {
    kq417sim::Counters d = a;
    d.calls -= b.calls;
    for (size_t i = 0; i < kq417sim::kFunctionCount; ++i)
        d.perFunction[i] -= b.perFunction[i];
    d.streamBytes -= b.streamBytes;
    d.samples -= b.samples;
    d.spiBytes -= b.spiBytes;
    d.delayUnits -= b.delayUnits;
    d.modelledNs -= b.modelledNs;
    d.hostWaitNs -= b.hostWaitNs;
    return d;
}

bool Run(const Job& job, Outcome& outcome) {
    std::string error;
    if (!kq417sim::Configure(std::string("clock modelled\nbridge 0 version 48\ntarget ") +
                                 job.target + "\n",
                             &error) ||
        !kq417sim::OpenForTest(0)) {
        std::fprintf(stderr, "%s: %s\n", job.name, error.c_str());
        return false;
    }
    g_deviceIndex = 0;
    g_fastSerialMode = 0;
    g_stopFlag = 0;
    g_mcuIndex = job.mcu;
    if (IdentifyMcu() != kResultOk) {
        std::fprintf(stderr, "%s: identification failed\n", job.name);
        return false;
    }
    g_fastSerialMode = job.fast;
    const std::vector<uint8_t> image = PatternBytes(job.n, 0x12345678);
    kq417sim::TargetMemories memories;
    kq417sim::ReadTarget(0, memories);
    std::vector<uint8_t> back(job.n);
    if (job.read) {
        std::copy(image.begin(), image.end(), memories.flash.begin());
        kq417sim::WriteTarget(0, memories);
    }
    EngineJob engineJob = MorvaneJob();
    engineJob.batchBitBang = job.batch;
    const kq417sim::Counters before = kq417sim::GetCounters();
    const std::clock_t start = std::clock();
    if (job.read)
        outcome.result = ReadFlash(engineJob, back.data(), job.n);
    else if (job.eeprom)
        outcome.result = ProgramEeprom(engineJob, image.data(), job.n);
    else
        outcome.result = ProgramFlash(engineJob, image.data(), job.n);
    outcome.cpuMs = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    outcome.counters = Minus(kq417sim::GetCounters(), before);
    kq417sim::ReadTarget(0, memories);
    const std::vector<uint8_t>& memory = job.read     ? back
                                         : job.eeprom ? memories.eeprom
                                                      : memories.flash;
    outcome.landed =
        memory.size() >= job.n && std::equal(image.begin(), image.end(), memory.begin());
    return true;
}

double CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// The simulator's own CPU per library call, on an armed ATmega128: hardware
// stream calls of 1024 bytes (the load instructions of one page) and
// bit-banged instructions (one write-read of 256 stream bytes). `clock real`
// is what the Windows programs run on (the clock read at the host).
void SimulatorCost(const char* clockWord, int repetitions) {
    for (const bool hardware : {true, false}) {
        double best = 0;
        for (int r = 0; r < repetitions; ++r) {
            kq417sim::Configure(std::string("clock ") + clockWord +
                                "\nbridge 0 version 48\ntarget atmega128\n");
            kq417sim::OpenForTest(0, 0x81);
            g_deviceIndex = 0;
            g_fastSerialMode = 0;
            g_mcuIndex = McuIndexOfListName("MEGA128");
            IdentifyMcu();
            const int calls = hardware ? 2000 : 4000;
            uint8_t buffer[1024];
            const double start = CpuNs();
            for (int i = 0; i < calls; ++i) {
                if (hardware) {
                    for (uint32_t k = 0; k < sizeof(buffer); k += 4) {
                        buffer[k] = 0x40;
                        buffer[k + 1] = 0;
                        buffer[k + 2] = static_cast<uint8_t>(k / 4);
                        buffer[k + 3] = 0x5A;
                    }
                    kq417sim::api::StreamSPI4(0, 0, sizeof(buffer), buffer);
                } else {
                    uint8_t instruction[4] = {0x30, 0x00, 0x01, 0x00};
                    AvrTransfer(0, 4, instruction, 0);
                }
            }
            const double ns = (CpuNs() - start) / calls;
            if (r == 0 || ns < best) best = ns;
        }
        std::printf("  %-10s %-44s %10.1f us\n", clockWord,
                    hardware ? "KQ417StreamSPI4, 1024 bytes"
                             : "KQ417WriteRead, one bit-banged instruction*",
                    best / 1000);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Job jobs[] = {
        {"MEGA8 flash 8 KiB, bit-banged", "atmega8", McuIndexOfListName("MEGA8"), 0, false, 8192},
        {"MEGA16 flash 16 KiB, fast serial", "atmega16", McuIndexOfListName("MEGA16"), 1, false,
         16384},
        {"MEGA128 flash 128 KiB, fast serial", "atmega128", McuIndexOfListName("MEGA128"), 1, false,
         131072},
        {"MEGA8 EEPROM 512 bytes, bit-banged", "atmega8", McuIndexOfListName("MEGA8"), 0, true,
         512},
        {"MEGA8 EEPROM 512 bytes, fast serial", "atmega8", McuIndexOfListName("MEGA8"), 1, true,
         512},
        {"AT89S52 flash 8 KiB", "at89s52", kMcuAt89S52, 0, false, 8192},
        // A whole MEGA128 bit-banged, one instruction per call (MORVANE) and
        // in batches of 16 (morvane-cli, where the stream cannot be used).
        {"MEGA128 flash 128 KiB, bit-banged", "atmega128", McuIndexOfListName("MEGA128"), 0, false,
         131072},
        {"  the same in batches of 16", "atmega128", McuIndexOfListName("MEGA128"), 0, false,
         131072, false, true},
        {"MEGA128 read 128 KiB, bit-banged", "atmega128", McuIndexOfListName("MEGA128"), 0, false,
         131072, true},
        {"  the same in batches of 16", "atmega128", McuIndexOfListName("MEGA128"), 0, false,
         131072, true, true},
    };
    SetSleepHandler(&kq417sim::HostWait);
    std::printf("Simulated bridge: 1 ms per library call, 1 us per delay unit and per hardware\n"
                "stream bit; target timing as the simulator models it. Host CPU time: best of "
                "%d.\n\n",
                repetitions);
    std::printf("%-37s %6s %9s %9s %9s %11s %9s %9s %12s %10s %9s\n", "job", "result", "WriteData",
                "WriteRead", "StreamSPI", "stream B", "samples", "SPI B", "modelled s",
                "host waits", "CPU ms");
    int failures = 0;
    for (const Job& job : jobs) {
        Outcome best;
        for (int i = 0; i < repetitions; ++i) {
            Outcome outcome;
            if (!Run(job, outcome)) return 2;
            if (i == 0 || outcome.cpuMs < best.cpuMs) best = outcome;
        }
        const kq417sim::Counters& c = best.counters;
        const bool ok = best.result == kResultOk && best.landed;
        failures += ok ? 0 : 1;
        std::printf(
            "%-37s %6s %9llu %9llu %9llu %11llu %9llu %9llu %12.3f %9.3fs %9.1f\n", job.name,
            ok ? "ok" : "FAILED", static_cast<unsigned long long>(c.of(Function::WriteData)),
            static_cast<unsigned long long>(c.of(Function::WriteRead)),
            static_cast<unsigned long long>(c.of(Function::StreamSPI4)),
            static_cast<unsigned long long>(c.streamBytes),
            static_cast<unsigned long long>(c.samples), static_cast<unsigned long long>(c.spiBytes),
            c.modelledNs / 1e9, c.hostWaitNs / 1e9, best.cpuMs);
        if (c.calls !=
            c.of(Function::WriteData) + c.of(Function::WriteRead) + c.of(Function::StreamSPI4)) {
            std::printf("  unexpected other calls: %llu\n",
                        static_cast<unsigned long long>(c.calls));
            ++failures;
        }
    }
    const std::vector<std::string> violations = kq417sim::Violations();
    for (const std::string& violation : violations)
        std::printf("violation: %s\n", violation.c_str());
    std::printf("\nThe simulator alone: host CPU per library call (best of %d)\n", repetitions);
    SimulatorCost("real", repetitions);
    SimulatorCost("modelled", repetitions);
    std::printf("  * with the engine's building of its stream (AvrTransfer)\n");
    return failures == 0 && violations.empty() ? 0 : 1;
}
