#include "clock_table.h"

namespace {

constexpr uint32_t kMHz = 1000000;
constexpr uint32_t k128k = 128000;
constexpr uint32_t kWatch = 32768;

constexpr ClockChoice Ext() { return {kClockExternal, 0}; }
constexpr ClockChoice Rc(uint32_t hz) { return {kClockInternalRc, hz}; }
constexpr ClockChoice Wdt() { return {kClockInternal128k, k128k}; }
constexpr ClockChoice Pll(uint32_t hz) { return {kClockPll, hz}; }
constexpr ClockChoice Xtal(uint32_t lowestHz) { return {kClockCrystal, lowestHz}; }
constexpr ClockChoice ExtRc(uint32_t lowestHz) { return {kClockExternalRc, lowestHz}; }
constexpr ClockChoice Watch() { return {kClockLowFrequencyCrystal, kWatch}; }
constexpr ClockChoice Res() { return {kClockReserved, 0}; }

} // namespace

// clang-format off

// The ATmega8 generation. 0000 external clock; 0001..0100 the calibrated RC
// oscillator at 1, 2, 4, 8 MHz; 0101..1000 an external RC oscillator (up to
// 0.9, 0.9-3, 3-8, 8-12 MHz); 1001 an external low-frequency crystal;
// 1010..1111 a crystal or resonator, CKSEL3..1 = 101: 0.4-0.9, 110: 0.9-3,
// 111: 3-8 MHz with CKOPT unprogrammed (1 MHz and up with CKOPT programmed:
// the lower ends here are CKOPT's unprogrammed ones, the lowest).
#define CLASSIC(document)                                                        \
    {document, 0x0F, 0x00,                                                       \
     {Ext(),        Rc(1 * kMHz),  Rc(2 * kMHz),  Rc(4 * kMHz),                  \
      Rc(8 * kMHz), ExtRc(0),      ExtRc(900000), ExtRc(3 * kMHz),               \
      ExtRc(8 * kMHz), Watch(),    Xtal(400000),  Xtal(400000),                  \
      Xtal(900000), Xtal(900000),  Xtal(3 * kMHz), Xtal(3 * kMHz)}}
const ClockTable kClocksMega8 = CLASSIC("Atmel-2486 ATmega8, System Clock and Clock Options");
const ClockTable kClocksMega16 =
    CLASSIC("Atmel-2466 ATmega16, Atmel-2503 ATmega32, System Clock and Clock Options");
const ClockTable kClocksMega64 =
    CLASSIC("Atmel-2490 ATmega64, Atmel-2467 ATmega128, System Clock and Clock Options");
const ClockTable kClocksMega8515 =
    CLASSIC("Atmel-2512 ATmega8515, Atmel-2502 ATmega8535, System Clock and Clock Options");
#undef CLASSIC

// The ATmega48 generation, CKDIV8 at bit 7. 0000 external clock; 0001
// reserved; 0010 the calibrated RC oscillator (8 MHz); 0011 the 128 kHz
// oscillator; 0100, 0101 the low-frequency crystal oscillator; 0110, 0111 the
// full swing crystal oscillator (0.4-20 MHz; `fullSwing`, reserved where the
// part lacks it); 1000..1111 the low power crystal oscillator, CKSEL3..1 =
// 100: 0.4-0.9 (resonators only), 101: 0.9-3, 110: 3-8, 111: 8-16 MHz.
#define DIVIDED(document, fullSwing)                                             \
    {document, 0x0F, 0x80,                                                       \
     {Ext(),          Res(),         Rc(8 * kMHz),  Wdt(),                       \
      Watch(),        Watch(),       fullSwing,     fullSwing,                   \
      Xtal(400000),   Xtal(400000),  Xtal(900000),  Xtal(900000),                \
      Xtal(3 * kMHz), Xtal(3 * kMHz), Xtal(8 * kMHz), Xtal(8 * kMHz)}}
const ClockTable kClocksMega48 =
    DIVIDED("Atmel-2545 ATmega48/88/168, System Clock and Clock Options", Xtal(400000));
const ClockTable kClocksMega48P = DIVIDED(
    "Atmel-8025 ATmega48P/88P/168P, Atmel-8271 ATmega48PA..328P, System Clock and Clock Options",
    Xtal(400000));
const ClockTable kClocksMega644P = DIVIDED(
    "Atmel-8011 ATmega164P..644P, Atmel-8272 ATmega164PA..1284P, System Clock and Clock Options",
    Xtal(400000));
const ClockTable kClocksMega2560 = DIVIDED(
    "Atmel-2549 ATmega640/1280/2560, System Clock and Clock Options", Xtal(400000));
// No full swing oscillator: 0110, 0111 reserved.
const ClockTable kClocksMega328PB =
    DIVIDED("Atmel-42397 ATmega328PB, System Clock and Clock Options", Res());
#undef DIVIDED

// ATmega32U4: the low power crystal oscillator (as above) and the calibrated
// RC oscillator (8 MHz, 0010); 0000 external clock; the rest reserved.
const ClockTable kClocksMega32U4 = {
    "Atmel-7766 ATmega16U4/32U4, System Clock and Clock Options", 0x0F, 0x80,
    {Ext(),          Res(),          Rc(8 * kMHz),   Res(),
     Res(),          Res(),          Res(),          Res(),
     Xtal(400000),   Xtal(400000),   Xtal(900000),   Xtal(900000),
     Xtal(3 * kMHz), Xtal(3 * kMHz), Xtal(8 * kMHz), Xtal(8 * kMHz)}};

// ATtiny13A: CKSEL1..0 = 00 external clock, 01 the 4.8 MHz and 10 the 9.6 MHz
// RC oscillator, 11 the 128 kHz oscillator; CKDIV8 at bit 4.
const ClockTable kClocksTiny13A = {
    "Atmel-8126 ATtiny13A, System Clock and Clock Options", 0x03, 0x10,
    {Ext(), Rc(4800000), Rc(9600000), Wdt()}};

// ATtiny25/45/85, CKDIV8 at bit 7: 0000 external clock; 0001 the PLL (16 MHz);
// 0010 the calibrated RC oscillator (8 MHz); 0011 the ATtiny15 compatibility
// mode (6.4 MHz, the system clock divided by 4: 1.6 MHz); 0100 the 128 kHz
// oscillator; 0110 the low-frequency crystal oscillator; 0101, 0111 reserved;
// 1000..1111 a crystal or resonator, CKSEL3..1 = 100: 0.4-0.9, 101: 0.9-3,
// 110: 3-8, 111: 8 MHz and up.
const ClockTable kClocksTiny85 = {
    "Atmel-2586 ATtiny25/45/85, System Clock and Clock Options", 0x0F, 0x80,
    {Ext(),          Pll(16 * kMHz), Rc(8 * kMHz),   Rc(1600000),
     Wdt(),          Res(),          Watch(),        Res(),
     Xtal(400000),   Xtal(400000),   Xtal(900000),   Xtal(900000),
     Xtal(3 * kMHz), Xtal(3 * kMHz), Xtal(8 * kMHz), Xtal(8 * kMHz)}};

// ATtiny24A/44A/84A, CKDIV8 at bit 7: 0000 external clock; 0010 the
// calibrated RC oscillator (8 MHz); 0100 the 128 kHz oscillator; 0110 the
// low-frequency crystal oscillator; 0001, 0011, 0101, 0111 reserved;
// 1000..1111 a crystal or resonator (ranges as the ATtiny25/45/85's).
const ClockTable kClocksTiny84A = {
    "Atmel-8183 ATtiny24A/44A/84A, System Clock and Clock Options", 0x0F, 0x80,
    {Ext(),          Res(),          Rc(8 * kMHz),   Res(),
     Wdt(),          Res(),          Watch(),        Res(),
     Xtal(400000),   Xtal(400000),   Xtal(900000),   Xtal(900000),
     Xtal(3 * kMHz), Xtal(3 * kMHz), Xtal(8 * kMHz), Xtal(8 * kMHz)}};

// ATtiny2313A/4313, CKDIV8 at bit 7: 0000 external clock; 0010 the RC
// oscillator at 4 MHz, 0100 at 8 MHz; 0110 the 128 kHz watchdog oscillator;
// the odd values below 1000 reserved; 1000..1111 a crystal or resonator
// (ranges as the ATtiny25/45/85's).
const ClockTable kClocksTiny2313A = {
    "Atmel-8246 ATtiny2313A/4313, System Clock and Clock Options", 0x0F, 0x80,
    {Ext(),          Res(),          Rc(4 * kMHz),   Res(),
     Rc(8 * kMHz),   Res(),          Wdt(),          Res(),
     Xtal(400000),   Xtal(400000),   Xtal(900000),   Xtal(900000),
     Xtal(3 * kMHz), Xtal(3 * kMHz), Xtal(8 * kMHz), Xtal(8 * kMHz)}};

// clang-format on
