// A small program bound to KQ417DLL.dll by import, as MORVANE is. It runs one
// scripted sequence of calls and writes what it saw to a file:
//   kq417sim_probe scan OUT      open indexes 0..15, chip versions
//   kq417sim_probe program OUT   identify, write a flash page and an EEPROM byte
//   kq417sim_probe notify OUT    take plug notices until two have come
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "bridge_streams.h"
#include "morvane_engine.h"
#include "host_wait.h"
#include "identify.h"
#include "kq417dll.h"

namespace {

std::atomic<int> g_noticeCount{0};
std::atomic<uint32_t> g_codes[2];
std::atomic<DWORD> g_threads[2];

void KQ417API OnNotice(uint32_t code) {
    const int n = g_noticeCount.load();
    if (n < 2) {
        g_codes[n] = code;
        g_threads[n] = GetCurrentThreadId();
    }
    g_noticeCount = n + 1;
}

void Scan(std::FILE* out) {
    for (uint32_t i = 0; i < 16; ++i) {
        const intptr_t handle = KQ417OpenDevice(i);
        if (handle == kKq417OpenFailed) {
            std::fprintf(out, "%u absent\n", i);
            continue;
        }
        std::fprintf(out, "%u open %u %s\n", i, KQ417GetVerIC(i),
                     KQ417GetDeviceName(i) ? "named" : "unnamed");
        KQ417CloseDevice(i);
    }
}

void Program(std::FILE* out) {
    g_deviceIndex = 0;
    KQ417OpenDevice(0);
    KQ417SetExclusive(0, 1);
    if (KQ417GetVerIC(0) >= 48) KQ417SetStream(0, 0x81);
    g_mcuIndex = kMcuAuto;
    const EngineResult identified = IdentifyMcu();
    std::fprintf(out, "identify %d %d\n", identified, g_mcuIndex.load());
    uint8_t erase[4] = {0xAC, 0x80, 0x00, 0x00};
    std::fprintf(out, "erase %d\n", AvrTransfer(0, 4, erase, 0));
    SleepMs(50);
    uint8_t load[16] = {0x40, 0x00, 0x00, 0x0C, 0x48, 0x00, 0x00, 0x94,
                        0x40, 0x00, 0x01, 0x2A, 0x48, 0x00, 0x01, 0x00};
    uint8_t write[4] = {0x4C, 0x00, 0x00, 0x00};
    const int loaded = AvrTransfer(0, 16, load, 1);
    std::fprintf(out, "page %d %d\n", loaded, AvrTransfer(0, 4, write, 1));
    SleepMs(10);
    uint8_t eeprom[4] = {0xC0, 0x00, 0x05, 0xA5};
    std::fprintf(out, "eeprom %d\n", AvrTransfer(0, 4, eeprom, 0));
    SleepMs(20);
    std::fprintf(out, "reset %d\n", ResetAvr(0));
    KQ417CloseDevice(0);
}

void Notify(std::FILE* out) {
    std::fprintf(out, "setup %d\n", KQ417SetDeviceNotify(0, nullptr, OnNotice));
    for (int i = 0; i < 300 && g_noticeCount < 2; ++i) {
        KQ417GetDeviceName(0);
        Sleep(10);
    }
    std::fprintf(out, "notices %d\n", g_noticeCount.load());
    for (int i = 0; i < 2 && i < g_noticeCount; ++i)
        std::fprintf(out, "code %u %s\n", g_codes[i].load(),
                     g_threads[i] == GetCurrentThreadId() ? "main-thread" : "other-thread");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 3;
    if (std::strcmp(argv[1], "scan") == 0)
        Scan(out);
    else if (std::strcmp(argv[1], "program") == 0)
        Program(out);
    else if (std::strcmp(argv[1], "notify") == 0)
        Notify(out);
    std::fclose(out);
    return 0;
}
