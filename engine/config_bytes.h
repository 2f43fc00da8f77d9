// The ATmega lock and fuse bytes, the AT89S5x lock mode, and the bit layout:
// each configuration bit with its names; the configuration dialog shows one
// check box per bit (the application ties them to its controls).
//
// The operations work on a target that identification left in programming
// mode and leave it there. ATmega instructions always go bit-banged, whatever
// the fast serial mode. Each returns kResultOk, or kResultTransferFailed at
// the first failed transfer (nothing is retried).
#pragma once

#include <cstdint>

#include "at89_isp.h"
#include "mcu_catalogue.h"

// The ATmega configuration bytes, in the order in which they are read and written.
enum MegaByte : uint8_t { kMegaLock, kMegaExtFuse, kMegaHighFuse, kMegaLowFuse, kMegaByteCount };

// In every byte a bit 0 is programmed and a bit 1 unprogrammed.
struct MegaConfig {
    uint8_t value[kMegaByteCount];
    bool read[kMegaByteCount]; // the value was read from the target
};

// Each function that names a model takes its catalogue row; the overloads
// that take the MCU list's position (mcuIndex) are MORVANE's and give the
// same for the row there. A row that is not a resolved ATmega model (the
// automatic detection's, an AT89S5x, or a position outside the list) is
// "not an ATmega model" below.

// Whether an ATmega model's record names bits of the extended fuse byte: it is
// read and written for each model that has it.
bool HasExtendedFuse(const McuInfo& model);
bool HasExtendedFuse(int32_t mcuIndex);

// Reads lock, extended (where the model has it), high and low fuse byte.
// After a failure the bytes read before it are in `config` and marked read,
// the others marked not read. A row that is not an ATmega model gives
// kResultUnsupported with nothing sent.
EngineResult ReadMegaConfig(uint32_t deviceIndex, const McuInfo& model, MegaConfig* config);
EngineResult ReadMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, MegaConfig* config);
// Writes the model's bytes of `config`: extended (where the model has it),
// high and low fuse byte, then the lock byte, waiting the record's configWait
// after each (20 ms). On a
// failure *failed names the byte whose write failed; the bytes before it are written.
EngineResult WriteMegaConfig(uint32_t deviceIndex, const McuInfo& model, const MegaConfig& config,
                             MegaByte* failed);
EngineResult WriteMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, const MegaConfig& config,
                             MegaByte* failed);

// A chip does not always take what it is sent: with Lock1 programmed it
// ignores fuse writes, its lock bits return to 1 only by a chip erase, and a
// cell may be stuck. A write is therefore proven by reading the bytes back.
//
// The bits of `byte` that a write of the model sets and its read-back proves:
// the bits of the model's enabled boxes that take part in writing (so not
// SPIEN, and no bit behind a box that shows a bit number); 0 for a byte the
// model does not have.
uint8_t MegaVerifiedBits(const McuInfo& model, MegaByte byte);
uint8_t MegaVerifiedBits(int32_t mcuIndex, MegaByte byte);
// differing[b]: the verified bits of each byte that `readBack` holds otherwise
// than `written` (0 for a byte not marked read). True when none differs.
bool CompareMegaConfig(const McuInfo& model, const MegaConfig& written, const MegaConfig& readBack,
                       uint8_t differing[kMegaByteCount]);
bool CompareMegaConfig(int32_t mcuIndex, const MegaConfig& written, const MegaConfig& readBack,
                       uint8_t differing[kMegaByteCount]);
// Reads the bytes back after a successful WriteMegaConfig (one ReadMegaConfig)
// and compares them: kResultOk, kResultVerifyFailed with `differing` filled,
// or kResultTransferFailed. `readBack` holds what the chip gave, as after
// ReadMegaConfig.
EngineResult VerifyMegaConfig(uint32_t deviceIndex, const McuInfo& model, const MegaConfig& written,
                              MegaConfig* readBack, uint8_t differing[kMegaByteCount]);
EngineResult VerifyMegaConfig(uint32_t deviceIndex, int32_t mcuIndex, const MegaConfig& written,
                              MegaConfig* readBack, uint8_t differing[kMegaByteCount]);

// Writes after which the chip may answer no more in system, by the bits they
// program and by the clock the low fuse byte selects in the model's clock
// table (clock_table.h).
enum MegaHazard : uint8_t {
    kHazardResetDisabled = 1, // RSTDISBL: the reset pin becomes an I/O pin
    kHazardDebugWire = 2,     // DWEN: the reset pin carries debugWIRE
    kHazardExternalClock = 4, // an external clock: runs only on a clock at XTAL1
    // An internal oscillator (or the low-frequency crystal) at
    // kMinProgrammableClockHz or less, CKDIV8 counted: too slow for the
    // bridge's slowest serial clock.
    kHazardSlowClock = 8,
    // A source that runs only with a part a board may not have (an external
    // RC network, a 32.768 kHz crystal), or a reserved value.
    kHazardClockPart = 16,
    // A crystal or resonator range whose lower end, CKDIV8 counted, is
    // kMinProgrammableClockHz or less: a part of that range may run too slow.
    kHazardSlowCrystal = 32,
};
// The hazards of writing `config` to the model: RSTDISBL or DWEN programmed
// (by the names of its bits), and ClockHazards of its low fuse byte. The one
// rule that the configuration dialog asks by and morvane-cli refuses by.
uint8_t MegaConfigHazards(const McuInfo& model, const MegaConfig& config);
uint8_t MegaConfigHazards(int32_t mcuIndex, const MegaConfig& config);
// The clock hazards of a low fuse byte by the model's clock table; 0 for a
// row without one (the automatic detection's, an AT89S5x).
uint8_t ClockHazards(const McuInfo& model, uint8_t low);

// The bridge's slowest serial clock is its bit-banged one: each clock phase
// lasts at least 4 delay units (4 us at the bridge's 1 us unit; the hardware
// stream's phases are shorter), a clock of at most 125 kHz. An ATmega or
// ATtiny below 12 MHz needs each phase to last more than 2 of its own clock
// cycles, SCK below a quarter of its clock: it must run above 500 kHz.
constexpr uint32_t kBitBangPhaseNs = 4 * 1000;
constexpr uint32_t kSlowestSckHz = 1000000000u / (2 * kBitBangPhaseNs);
constexpr uint32_t kMinProgrammableClockHz = 4 * kSlowestSckHz;

// AT89S5x lock mode (at89_isp.h: the lock bits, their modes and their write).
EngineResult ReadAt89Lock(uint32_t deviceIndex, int32_t* lockMode);
// Reads the lock mode back after a successful WriteAt89Lock: kResultOk when
// it is `written`, kResultVerifyFailed when the chip holds another
// (*readBack), kResultTransferFailed.
EngineResult VerifyAt89Lock(uint32_t deviceIndex, int32_t written, int32_t* readBack);

// What a chip's lock bits leave of its flash and EEPROM: MemoryLock (isp_protocol.h).
// Reads the lock bits of a resolved model, bit-banged. kResultOk,
// kResultTransferFailed, or kResultUnsupported for the detection's row.
EngineResult ReadMemoryLock(uint32_t deviceIndex, const McuInfo& model, MemoryLock* lock);
// The same through the job's protocol and link, at job.model.
EngineResult ReadMemoryLock(const EngineJob& job, MemoryLock* lock);

// The name of a bit of an ATmega or ATtiny model, from its record; null for a
// bit it does not name and for a byte it lacks. Every record's bytes,
// verified bits and hazards go by those names; the boxes and their captions
// are MORVANE's dialog's.
const char* ConfigBitName(const McuInfo& model, MegaByte byte, int bit);

// ---- bit layout ----

// One check box of the configuration dialog. Its caption for a model is the
// name that the model's record gives its bit; a bit without one shows the
// template's caption (an extended fuse bit: its number, and the box is disabled).
struct ConfigBox {
    MegaByte byte;
    uint8_t bit;
    bool writes;                 // false: shown when read, always written as 1 (SPIEN)
    const char* templateCaption; // the dialog template's caption (the MEGA8 names)
};

constexpr int kConfigBoxCount = 25;
// Lock byte boxes first, then high, low and extended fuse boxes.
extern const ConfigBox kConfigBoxes[kConfigBoxCount];

// The caption of a box for an ATmega model.
const char* ConfigBoxCaption(const ConfigBox& box, const McuInfo& model);
const char* ConfigBoxCaption(const ConfigBox& box, int32_t mcuIndex);
// Whether the dialog replaces the template's caption: always for the
// extended fuse boxes, for the others where the model names the bit otherwise
// than the template (which shows the MEGA8 names).
bool ConfigBoxRelabelled(const ConfigBox& box, const McuInfo& model);
bool ConfigBoxRelabelled(const ConfigBox& box, int32_t mcuIndex);
// A box that shows a bit number is disabled. Check all and clear all cover
// exactly the enabled boxes.
bool ConfigBoxEnabled(const ConfigBox& box, const McuInfo& model);
bool ConfigBoxEnabled(const ConfigBox& box, int32_t mcuIndex);
// A box is checked when its bit is programmed (0); meaningful for a byte marked read.
bool ConfigBoxChecked(const ConfigBox& box, const MegaConfig& config);
// The bytes to write for the box states (checked[i] for kConfigBoxes[i]):
// each 0xFF with the bit of every checked box that takes part in writing
// cleared, disabled boxes included. No byte is marked read.
MegaConfig ComposeMegaConfig(const bool checked[kConfigBoxCount]);

// The captions of the AT89S5x lock-bit dialog's radio buttons, by lock mode.
struct At89LockButton {
    const char* caption;
};
extern const At89LockButton kAt89LockButtons[kAt89LockModeCount];
