// Each ATmega and ATtiny model's clock table: the clock source that every
// value of its clock select fuse bits selects, as its datasheet's "Device
// Clocking Options Select" table and the tables of each source give it.
//
// SUT1..0 (and CKSEL0 within a crystal range) select start-up times only, on
// every model here: the table is indexed by the CKSEL value alone. CKDIV8,
// where the model has it, divides the selected clock by 8.
#pragma once

#include <cstdint>

enum ClockSource : uint8_t {
    kClockInternalRc,          // a calibrated internal RC oscillator at hz
    kClockInternal128k,        // the internal 128 kHz (watchdog) oscillator
    kClockPll,                 // the internal PLL, hz the system clock it gives
    kClockCrystal,             // a crystal or ceramic resonator; hz: the range's lower end
    kClockExternalRc,          // an external RC network; hz: the range's lower end (0: none given)
    kClockExternal,            // a clock fed into XTAL1 / CLKI
    kClockLowFrequencyCrystal, // a 32.768 kHz watch crystal
    kClockReserved,            // a value the datasheet reserves
};

struct ClockChoice {
    ClockSource source;
    uint32_t hz; // see ClockSource; 0 where the source has no frequency of its own
};

struct ClockTable {
    const char* document; // the datasheet the table is taken from
    uint8_t selectMask;   // the CKSEL bits: bits 3..0 of the low fuse byte, or 1..0 (ATtiny13A)
    uint8_t dividerMask;  // CKDIV8 in the low fuse byte; 0: the model has none
    ClockChoice choice[16]; // by the value of the CKSEL bits
};

// The tables (clock_table.cpp), by the families that share one.
extern const ClockTable kClocksMega8;     // ATmega8
extern const ClockTable kClocksMega16;    // ATmega16, 32
extern const ClockTable kClocksMega64;    // ATmega64, 128
extern const ClockTable kClocksMega8515;  // ATmega8515, 8535
extern const ClockTable kClocksMega48;    // ATmega48, 88, 168
extern const ClockTable kClocksMega48P;   // ATmega48P/PA .. 328P
extern const ClockTable kClocksMega328PB; // ATmega328PB
extern const ClockTable kClocksMega644P;  // ATmega164P/PA .. 1284P
extern const ClockTable kClocksMega32U4;  // ATmega16U4, 32U4
extern const ClockTable kClocksMega2560;  // ATmega640, 1280, 2560
extern const ClockTable kClocksTiny13A;   // ATtiny13A
extern const ClockTable kClocksTiny85;    // ATtiny25, 45, 85
extern const ClockTable kClocksTiny84A;   // ATtiny24A, 44A, 84A
extern const ClockTable kClocksTiny2313A; // ATtiny2313A, 4313

// The choice that a low fuse byte selects, and the clock the chip then runs
// at (the choice's hz, divided by 8 where CKDIV8 is programmed).
struct ClockSelection {
    ClockChoice choice;
    bool divided;
    uint32_t hz;
};
inline ClockSelection SelectedClock(const ClockTable& table, uint8_t low) {
    const ClockChoice& choice = table.choice[low & table.selectMask];
    const bool divided = table.dividerMask != 0 && (low & table.dividerMask) == 0;
    return {choice, divided, divided ? choice.hz / 8 : choice.hz};
}
