// Writing only what changed against MORVANE's way, on the simulated bridge
// (1 ms per library call, host waits on the modelled clock): EEPROM jobs on
// the MEGA8 and the MEGA168 (a full 512 bytes onto an erased chip, the same
// image again, 32 bytes changed) and the MEGA128's 4 KiB, in modelled time and EEPROM byte writes,
// and a MEGA128 flash image written twice. Run by tools/bench-report; not a
// test. Exits 1 when a job fails or leaves a violation.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "morvane_engine.h"
#include "host_wait.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "memory_update.h"
#include "programming.h"
#include "sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Cost {
    double seconds = 0;
    uint64_t writes = 0;
    bool ok = false;
};

// Bytes 1..254: none reads as an erased cell.
Bytes Image(uint32_t n, uint32_t seed) {
    Bytes bytes(n);
    for (uint32_t k = 0; k < n; ++k) {
        seed = seed * 1103515245u + 12345u;
        bytes[k] = static_cast<uint8_t>(1 + (seed >> 16) % 254);
    }
    return bytes;
}

bool Ready(const char* target, int32_t mcu, const Bytes& eeprom) {
    if (!kq417sim::Configure(std::string("clock modelled\nbridge 0 version 48\ntarget ") + target +
                             "\n"))
        return false;
    kq417sim::OpenForTest(0, 0x81);
    g_deviceIndex = 0;
    g_fastSerialMode = 0;
    g_stopFlag = 0;
    g_mcuIndex = mcu;
    if (IdentifyMcu() != kResultOk) return false;
    if (!eeprom.empty()) {
        kq417sim::TargetMemories m;
        kq417sim::ReadTarget(0, m);
        std::copy(eeprom.begin(), eeprom.end(), m.eeprom.begin());
        kq417sim::WriteTarget(0, m);
    }
    return true;
}

const std::atomic<int32_t> g_fast{1};
EngineJob Job(int32_t mcu) {
    return {0, McuRowOf(mcu), &g_fast, nullptr, nullptr};
}

template <typename Job> Cost Measure(Job job) {
    const kq417sim::Counters before = kq417sim::GetCounters();
    Cost cost;
    cost.ok = job() == kResultOk && kq417sim::Violations().empty();
    const kq417sim::Counters after = kq417sim::GetCounters();
    cost.seconds = (after.modelledNs - before.modelledNs) / 1e9;
    cost.writes = after.eepromWrites - before.eepromWrites;
    return cost;
}

int g_failures = 0;

void Line(const char* job, const Cost& morvane, const Cost& changed, double aim) {
    const double ratio = changed.seconds / morvane.seconds;
    g_failures += morvane.ok && changed.ok ? 0 : 1;
    char verdict[48];
    if (!(morvane.ok && changed.ok))
        std::snprintf(verdict, sizeof(verdict), "FAILED");
    else if (aim > 0)
        std::snprintf(verdict, sizeof(verdict), "aim <= %.2f x  %s", aim,
                      ratio <= aim ? "met" : "MISSED");
    else
        verdict[0] = '\0';
    std::printf("  %-34s %9.3f s %6llu  %9.3f s %6llu  %6.3f x  %s\n", job, morvane.seconds,
                static_cast<unsigned long long>(morvane.writes), changed.seconds,
                static_cast<unsigned long long>(changed.writes), ratio, verdict);
}

void Eeprom(const char* target, int32_t mcu, double fullAim, uint32_t n = 512) {
    const Bytes image = Image(n, 417);
    Bytes changed32 = image;
    for (uint32_t k = 0; k < 32; ++k)
        changed32[100 + 7 * k] ^= 0x5A;
    struct Case {
        std::string name;
        Bytes before, image;
        double aim;
    };
    const Case cases[] = {
        {std::string(kMcuList[mcu].name) + " full " + std::to_string(n) + " bytes, erased chip",
         {},
         image,
         fullAim},
        {std::string(kMcuList[mcu].name) + " the same image again", image, image, 0.05},
        {std::string(kMcuList[mcu].name) + " 32 bytes changed", image, changed32, 0},
    };
    for (const Case& c : cases) {
        Cost morvane, only;
        if (Ready(target, mcu, c.before))
            morvane = Measure([&] { return ProgramEeprom(Job(mcu), c.image.data(), n); });
        if (Ready(target, mcu, c.before)) {
            UpdateReport report;
            only =
                Measure([&] { return UpdateEeprom(Job(mcu), c.image.data(), n, false, &report); });
        }
        Line(c.name.c_str(), morvane, only, c.aim);
    }
}

void FlashTwice() {
    const int32_t mcu = McuIndexOfListName("MEGA128");
    const Bytes image = Image(kMcuList[mcu].flashBytes, 128);
    const uint32_t n = static_cast<uint32_t>(image.size());
    if (!Ready("atmega128", mcu, {})) return;
    const Cost first = Measure([&] { return ProgramFlash(Job(mcu), image.data(), n); });
    const Cost again = Measure([&] { return ProgramFlash(Job(mcu), image.data(), n); });
    if (!Ready("atmega128", mcu, {})) return;
    UpdateReport report;
    const Cost fresh =
        Measure([&] { return UpdateFlash(Job(mcu), image.data(), n, false, &report); });
    const Cost repeated =
        Measure([&] { return UpdateFlash(Job(mcu), image.data(), n, false, &report); });
    const bool skipped = report.flashSkipped;
    const double ratio = repeated.seconds / fresh.seconds;
    g_failures += first.ok && again.ok && fresh.ok && repeated.ok && skipped ? 0 : 1;
    std::printf("  MEGA128 flash 128 KiB, fast serial: MORVANE %.3f s, again %.3f s (an erase "
                "each);\n    only what changed %.3f s, again %.3f s (%s): %.3f x a fresh write, "
                "aim <= 0.45 x  %s\n",
                first.seconds, again.seconds, fresh.seconds, repeated.seconds,
                skipped ? "nothing written, an erase saved" : "WRITTEN", ratio,
                ratio <= 0.45 ? "met" : "MISSED");
}

} // namespace

int main() {
    SetSleepHandler(&kq417sim::HostWait);
    std::printf("Fast serial mode; modelled time includes the host waits. Per job: MORVANE's "
                "way (20 ms per byte), then only what changed; EEPROM byte writes.\n");
    std::printf("  %-34s %11s %6s  %11s %6s  %7s\n", "job", "MORVANE", "writes", "changed",
                "writes", "ratio");
    Eeprom("atmega8", McuIndexOfListName("MEGA8"), 0.5);
    Eeprom("atmega168", McuIndexOfListName("MEGA168"), 0.3);
    Eeprom("atmega128", McuIndexOfListName("MEGA128"), 0.5, 4096);
    FlashTwice();
    return g_failures == 0 ? 0 : 1;
}
