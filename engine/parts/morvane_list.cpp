// MORVANE's MCU list: thirteen records in list order. Their waits are the
// ones MORVANE has always used (50 ms after a chip erase, a flash page read
// back until it is programmed, 20 ms after each EEPROM byte and each fuse
// byte, EEPROM byte by byte); the chip's own facts beside them (its
// datasheet's times, RDY/BSY, EEPROM page) serve morvane-cli's EEPROM update
// and the comparison with the simulator.
#include <cstring>

#include "clock_table.h"
#include "fuse_layout.h"
#include "mcu_catalogue.h"

namespace {

// Bit names, bit 7 first (lock, extended, high, low byte): the captions of
// the configuration dialog's boxes. A null extended byte bit keeps its box's
// bit number and stays disabled.
// clang-format off
#define LOCKS {nullptr, nullptr, "BootLock12", "BootLock11", "BootLock02", "BootLock01", "Lock2", "Lock1"}
#define NO_EXT {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}
#define LOW_BOD {"BODLEVEL", "BODEN", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"}
#define LOW_DIV {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"}
#define HIGH_BOOT(b7, b6) {b7, b6, "SPIEN", "CKOPT", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"}
#define HIGH_48 {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BLEVEL2", "BLEVEL1", "BLEVEL0"}
const FuseLayout kBitsMega8 = {{LOCKS, NO_EXT, HIGH_BOOT("RSTDISBL", "WDTON"), LOW_BOD}};
const FuseLayout kBitsMega16 = {{LOCKS, NO_EXT, HIGH_BOOT("OCDEN", "JTAGEN"), LOW_BOD}};
const FuseLayout kBitsMega64 = {{LOCKS,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "M103C", "WDTON"},
    HIGH_BOOT("OCDEN", "JTAGEN"), LOW_BOD}};
const FuseLayout kBitsMega8515 = {{LOCKS, NO_EXT, HIGH_BOOT("S8515C", "WDTON"), LOW_BOD}};
const FuseLayout kBitsMega8535 = {{LOCKS, NO_EXT, HIGH_BOOT("S8535C", "WDTON"), LOW_BOD}};
const FuseLayout kBitsMega48 = {{LOCKS,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SPMEN"},
    HIGH_48, LOW_DIV}};
const FuseLayout kBitsMega88 = {{LOCKS,
    {nullptr, nullptr, nullptr, nullptr, nullptr, "BTSZ1", "BTSZ0", "BTRST"},
    HIGH_48, LOW_DIV}};
// clang-format on
#undef LOCKS
#undef NO_EXT
#undef LOW_BOD
#undef LOW_DIV
#undef HIGH_BOOT
#undef HIGH_48

constexpr LockRule kAvrLocks = {0x01, 0x02};  // Lock1: no programming; Lock2: no verifying
constexpr LockRule kAt89Locks = {0x1C, 0x18}; // LB1..LB3: no programming; LB2, LB3: no verifying

// MORVANE's waits.
constexpr WriteWait kErase50ms = {kWaitFixed, 50000};
constexpr WriteWait kPageReadBack = {kWaitValuePoll, 0};
constexpr WriteWait kByte20ms = {kWaitFixed, 20000};
// AT89S5x: the chip erase's 500 ms; each page byte's write time is a delay
// inside the page command's stream (bridge_streams.cpp); 5 ms after a lock bit.
constexpr WriteWait kAt89Erase = {kWaitFixed, 500000};
constexpr WriteWait kAt89Page = {kWaitFixed, 0};
constexpr WriteWait kAt89Lock = {kWaitFixed, 5000};
constexpr WriteWait kNone = {kWaitFixed, 0};

// tWD_FLASH, tWD_EEPROM, tWD_ERASE, tWD_FUSE of each datasheet's table
// "Minimum Wait Delay Before Writing the Next Flash or EEPROM Location".
constexpr WriteTimes kClassic = {4500, 9000, 9000, 4500};
constexpr WriteTimes kMega48 = {4500, 3600, 9000, 4500};
// AT89S5x: the chip erase time (tERASE); byte writes are timed in the stream.
constexpr WriteTimes kAt89 = {0, 0, 500000, 0};

} // namespace

// clang-format off
#define MEGA(name, s1, s2, flash, page, eeprom, eepage, poll, times, bits, ext, high, low, clocks, doc) \
    {name, kFamilyAvr, {0x1E, s1, s2}, flash, page, eeprom, eepage, false, poll, times,          \
     kErase50ms, kPageReadBack, kByte20ms, kByte20ms, false, true,                               \
     &bits, {0xFF, ext, high, low}, kAvrLocks, &clocks, doc}
#define AT89(name, s1, flash, doc)                                                                 \
    {name, kFamilyAt89, {0x1E, s1, 0x06}, flash, 256, 0, 0, false, false, kAt89,                   \
     kAt89Erase, kAt89Page, kNone, kAt89Lock, false, false,                                        \
     nullptr, {0xFF, 0xFF, 0xFF, 0xFF}, kAt89Locks, nullptr, doc}
const McuInfo kMcuList[kMcuCount] = {
    {"MEGA AUTO", kFamilyAvr, {0x1E, 0x00, 0x00}, 0, 0, 0, 0, false, false, {0, 0, 0, 0},
     kNone, kNone, kNone, kNone, false, true, nullptr, {0xFF, 0xFF, 0xFF, 0xFF}, kAvrLocks,
     nullptr, nullptr},
    //    name        signature   flash   page EEPROM page RDY/BSY times   bits          shipped ext, high, low  clocks
    MEGA("MEGA8",     0x93, 0x07,   8192,  64,  512, 0, false, kClassic, kBitsMega8,    0xFF, 0xD9, 0xE1, kClocksMega8,    "Atmel-2486 ATmega8"),
    MEGA("MEGA16",    0x94, 0x03,  16384, 128,  512, 0, false, kClassic, kBitsMega16,   0xFF, 0x99, 0xE1, kClocksMega16,   "Atmel-2466 ATmega16"),
    MEGA("MEGA32",    0x95, 0x02,  32768, 128, 1024, 0, false, kClassic, kBitsMega16,   0xFF, 0x99, 0xE1, kClocksMega16,   "Atmel-2503 ATmega32"),
    MEGA("MEGA64",    0x96, 0x02,  65536, 256, 2048, 0, false, kClassic, kBitsMega64,   0xFD, 0x99, 0xE1, kClocksMega64,   "Atmel-2490 ATmega64"),
    MEGA("MEGA128",   0x97, 0x02, 131072, 256, 4096, 0, false, kClassic, kBitsMega64,   0xFD, 0x99, 0xE1, kClocksMega64,   "Atmel-2467 ATmega128"),
    MEGA("MEGA8515",  0x93, 0x06,   8192,  64,  512, 0, false, kClassic, kBitsMega8515, 0xFF, 0xD9, 0xE1, kClocksMega8515, "Atmel-2512 ATmega8515"),
    MEGA("MEGA8535",  0x93, 0x08,   8192,  64,  512, 0, false, kClassic, kBitsMega8535, 0xFF, 0xD9, 0xE1, kClocksMega8515, "Atmel-2502 ATmega8535"),
    MEGA("MEGA48",    0x92, 0x05,   4096,  64,  256, 4, true,  kMega48,  kBitsMega48,   0xFF, 0xDF, 0x62, kClocksMega48,   "Atmel-2545 ATmega48/88/168"),
    MEGA("MEGA88",    0x93, 0x0A,   8192,  64,  512, 4, true,  kMega48,  kBitsMega88,   0xF9, 0xDF, 0x62, kClocksMega48,   "Atmel-2545 ATmega48/88/168"),
    MEGA("MEGA168",   0x94, 0x06,  16384, 128,  512, 4, true,  kMega48,  kBitsMega88,   0xF9, 0xDF, 0x62, kClocksMega48,   "Atmel-2545 ATmega48/88/168"),
    AT89("AT89S51",   0x51, 4096, "Atmel-2487 AT89S51"),
    AT89("AT89S52",   0x52, 8192, "Atmel-1919 AT89S52"),
};
#undef MEGA
#undef AT89
// clang-format on

int32_t McuIndexOfListName(const char* name) {
    for (int32_t index = 0; index < kMcuCount; ++index)
        if (std::strcmp(name, kMcuList[index].name) == 0) return index;
    return -1;
}
