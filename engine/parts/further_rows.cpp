// morvane-cli's further ATmega and ATtiny rows: one record per chip (or per
// parts that share a signature), with the lookups by name and signature over
// every ATmega and ATtiny record.
#include "mcu_catalogue_more.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "clock_table.h"

namespace {

// Bit names, bit 7 first, from each family's datasheet (the "Fuse Bits" and
// "Lock Bits" tables of its memory programming chapter): the lock, extended,
// high and low byte.
// clang-format off
// ATmega48P/PA (no boot section).
const FuseLayout kMega48P = {{
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SELFPRGEN"},
    {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATmega88P/PA, 168P/PA: the boot section's fuses in the extended byte.
const FuseLayout kMega88P = {{
    {nullptr, nullptr, "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, "BOOTSZ1", "BOOTSZ0", "BOOTRST"},
    {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATmega328, 328P: the brown-out level in the extended byte.
const FuseLayout kMega328P = {{
    {nullptr, nullptr, "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATmega328PB: and the clock failure detection.
const FuseLayout kMega328PB = {{
    {nullptr, nullptr, "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, "CFD", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// The JTAG parts: ATmega164P/PA, 324P/PA, 644P/PA, 1284/P, 640, 1280, 2560.
const FuseLayout kMegaJtag = {{
    {nullptr, nullptr, "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"OCDEN", "JTAGEN", "SPIEN", "WDTON", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATmega16U4, 32U4: and the hardware boot enable.
const FuseLayout kMega32U4 = {{
    {nullptr, nullptr, "BLB12", "BLB11", "BLB02", "BLB01", "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, "HWBE", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"OCDEN", "JTAGEN", "SPIEN", "WDTON", "EESAVE", "BOOTSZ1", "BOOTSZ0", "BOOTRST"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATtiny25/45/85 and ATtiny24A/44A/84A.
const FuseLayout kTiny85 = {{
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SELFPRGEN"},
    {"RSTDISBL", "DWEN", "SPIEN", "WDTON", "EESAVE", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATtiny2313A, 4313: the high byte in another order, RSTDISBL at bit 0.
const FuseLayout kTiny2313 = {{
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SELFPRGEN"},
    {"DWEN", "EESAVE", "SPIEN", "WDTON", "BODLEVEL2", "BODLEVEL1", "BODLEVEL0", "RSTDISBL"},
    {"CKDIV8", "CKOUT", "SUT1", "SUT0", "CKSEL3", "CKSEL2", "CKSEL1", "CKSEL0"},
}};
// ATtiny13A: two fuse bytes, SPIEN and EESAVE in the low one, two CKSEL bits.
const FuseLayout kTiny13 = {{
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "LB2", "LB1"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, "SELFPRGEN", "DWEN", "BODLEVEL1", "BODLEVEL0", "RSTDISBL"},
    {"SPIEN", "EESAVE", "WDTON", "CKDIV8", "SUT1", "SUT0", "CKSEL1", "CKSEL0"},
}};

// clang-format on

constexpr LockRule kLocks = {0x01, 0x02}; // LB1: no programming; LB2: no verifying

} // namespace

// clang-format off
// Sizes, page sizes and signatures: each datasheet's memory and signature
// tables (avr-libc's device headers agree); the fuse bytes as shipped: its
// "Fuse Bits" tables' defaults; times in microseconds: its "Minimum Wait
// Delay Before Writing the Next Flash or EEPROM Location" (tWD_FUSE 4.5 ms on
// every row). Where two revisions or two datasheets of one row give different
// figures, or the table of one of a row's parts was not at hand and another
// source gives more, the row waits the longer:
//   48P/PA tWD_ERASE 45 ms (Atmel-8271H 9.0, DS40002011A 10.5; the 48P's
//     Atmel-8025 table not at hand, 45 ms elsewhere); 88P/PA, 168P/PA 10.5 ms
//     (DS40002011A; Atmel-8271H 9.0); 328, 328P 9.0 ms (Atmel-8271H, 7810C).
//   328PB tWD_FLASH 4.5 ms (its table not at hand; 2.6 against 4.5 elsewhere).
//   164PA..1284P tWD_FLASH 4.5, tWD_ERASE 9.0 (Atmel-8272E Table 27-16), with
//     tWD_EEPROM 9.0 (3.6 there, 9.0 in other revisions); the rows with a
//     P part (164P, 324P, 644P: Atmel-8011, not at hand) erase 55 ms.
//   ATtiny25/45/85 tWD_ERASE 9.0 ms (Atmel-2586Q; 2586D gives 4.0);
//     ATtiny13A 4.5 ms (Atmel-8126 not at hand; 4.0 against 4.5 elsewhere).
// Every row answers Poll RDY/BSY and is waited for by it: after a chip erase
// and an EEPROM page its datasheet's time first, after a flash page at once
// (nothing but that poll may reach the chip until the page is written); the
// EEPROM is written a page at a time; 20 ms after each fuse and lock byte.
#define AVR(name, s1, s2, flash, page, eeprom, eepage, tflash, teeprom, terase, bits, ext, high, low, \
            clocks, doc)                                                                           \
    {name, kFamilyAvr, {0x1E, s1, s2}, flash, page, eeprom, eepage, (flash) > kFlashSegmentBytes,     \
     true, {tflash, teeprom, terase, 4500},                                                         \
     {kWaitReadyPoll, terase}, {kWaitReadyPoll, 0}, {kWaitReadyPoll, teeprom}, {kWaitFixed, 20000}, \
     true, true, &bits, {0xFF, ext, high, low}, kLocks, &clocks, doc}
const McuInfo kMcuMore[] = {
    //   name             signature   flash   page EEPROM page tWD_FLASH EEPROM ERASE bits    shipped ext, high, low  clocks
    AVR("ATmega48P/PA",   0x92, 0x0A,   4096,  64,  256, 4, 4500, 3600, 45000, kMega48P,   0xFF, 0xDF, 0x62, kClocksMega48P,  "Atmel-8271 ATmega48PA..328P, Atmel-8025 ATmega48P/88P/168P"),
    AVR("ATmega88P/PA",   0x93, 0x0F,   8192,  64,  512, 4, 4500, 3600, 10500, kMega88P,   0xF9, 0xDF, 0x62, kClocksMega48P,  "Atmel-8271 ATmega48PA..328P, Atmel-8025 ATmega48P/88P/168P"),
    AVR("ATmega168P/PA",  0x94, 0x0B,  16384, 128,  512, 4, 4500, 3600, 10500, kMega88P,   0xF9, 0xDF, 0x62, kClocksMega48P,  "Atmel-8271 ATmega48PA..328P, Atmel-8025 ATmega48P/88P/168P"),
    AVR("ATmega328",      0x95, 0x14,  32768, 128, 1024, 4, 4500, 3600,  9000, kMega328P,  0xFF, 0xD9, 0x62, kClocksMega48P,  "Atmel-8271 ATmega48PA..328P"),
    AVR("ATmega328P",     0x95, 0x0F,  32768, 128, 1024, 4, 4500, 3600,  9000, kMega328P,  0xFF, 0xD9, 0x62, kClocksMega48P,  "Atmel-8271 ATmega48PA..328P, Atmel-7810 ATmega328P"),
    AVR("ATmega328PB",    0x95, 0x16,  32768, 128, 1024, 4, 4500, 3600, 10500, kMega328PB, 0xF7, 0xD9, 0x62, kClocksMega328PB, "Atmel-42397 ATmega328PB"),
    AVR("ATmega164P/PA",  0x94, 0x0A,  16384, 128,  512, 4, 4500, 9000, 55000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8272 ATmega164PA..1284P, Atmel-8011 ATmega164P..644P"),
    AVR("ATmega324P",     0x95, 0x08,  32768, 128, 1024, 4, 4500, 9000, 55000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8011 ATmega164P..644P"),
    AVR("ATmega324PA",    0x95, 0x11,  32768, 128, 1024, 4, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8272 ATmega164PA..1284P"),
    AVR("ATmega644P/PA",  0x96, 0x0A,  65536, 256, 2048, 8, 4500, 9000, 55000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8272 ATmega164PA..1284P, Atmel-8011 ATmega164P..644P"),
    AVR("ATmega1284",     0x97, 0x06, 131072, 256, 4096, 8, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8272 ATmega164PA..1284P"),
    AVR("ATmega1284P",    0x97, 0x05, 131072, 256, 4096, 8, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega644P, "Atmel-8272 ATmega164PA..1284P"),
    AVR("ATmega32U4",     0x95, 0x87,  32768, 128, 1024, 4, 4500, 9000,  9000, kMega32U4,  0xF3, 0x99, 0x5E, kClocksMega32U4, "Atmel-7766 ATmega16U4/32U4"),
    AVR("ATmega16U4",     0x94, 0x88,  16384, 128,  512, 4, 4500, 9000,  9000, kMega32U4,  0xF3, 0x99, 0x5E, kClocksMega32U4, "Atmel-7766 ATmega16U4/32U4"),
    AVR("ATmega640",      0x96, 0x08,  65536, 256, 4096, 8, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega2560, "Atmel-2549 ATmega640/1280/1281/2560/2561"),
    AVR("ATmega1280",     0x97, 0x03, 131072, 256, 4096, 8, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega2560, "Atmel-2549 ATmega640/1280/1281/2560/2561"),
    AVR("ATmega2560",     0x98, 0x01, 262144, 256, 4096, 8, 4500, 9000,  9000, kMegaJtag,  0xFF, 0x99, 0x62, kClocksMega2560, "Atmel-2549 ATmega640/1280/1281/2560/2561"),
    AVR("ATtiny13A",      0x90, 0x07,   1024,  32,   64, 4, 4500, 4000,  4500, kTiny13,    0xFF, 0xFF, 0x6A, kClocksTiny13A,  "Atmel-8126 ATtiny13A"),
    AVR("ATtiny25",       0x91, 0x08,   2048,  32,  128, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny85,   "Atmel-2586 ATtiny25/45/85"),
    AVR("ATtiny45",       0x92, 0x06,   4096,  64,  256, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny85,   "Atmel-2586 ATtiny25/45/85"),
    AVR("ATtiny85",       0x93, 0x0B,   8192,  64,  512, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny85,   "Atmel-2586 ATtiny25/45/85"),
    AVR("ATtiny24A",      0x91, 0x0B,   2048,  32,  128, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny84A,  "Atmel-8183 ATtiny24A/44A/84A"),
    AVR("ATtiny44A",      0x92, 0x07,   4096,  64,  256, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny84A,  "Atmel-8183 ATtiny24A/44A/84A"),
    AVR("ATtiny84A",      0x93, 0x0C,   8192,  64,  512, 4, 4500, 4000,  9000, kTiny85,    0xFF, 0xDF, 0x62, kClocksTiny84A,  "Atmel-8183 ATtiny24A/44A/84A"),
    AVR("ATtiny2313A",    0x91, 0x0A,   2048,  32,  128, 4, 4500, 4000,  9000, kTiny2313,  0xFF, 0xDF, 0x64, kClocksTiny2313A, "Atmel-8246 ATtiny2313A/4313"),
    AVR("ATtiny4313",     0x92, 0x0D,   4096,  64,  256, 4, 4500, 4000,  9000, kTiny2313,  0xFF, 0xDF, 0x64, kClocksTiny2313A, "Atmel-8246 ATtiny2313A/4313"),
};
#undef AVR
// clang-format on
const int32_t kMcuMoreCount = sizeof(kMcuMore) / sizeof(kMcuMore[0]);

namespace {
// MORVANE's ATmega rows (1..kMcuLastAvr), then every further row.
template <size_t... L, size_t... M>
constexpr std::array<const McuInfo*, sizeof...(L) + sizeof...(M)>
AllAvr(std::index_sequence<L...>, std::index_sequence<M...>) {
    return {{&kMcuList[L + 1]..., &kMcuMore[M]...}};
}
constexpr auto kAllAvr = AllAvr(std::make_index_sequence<kMcuLastAvr>(),
                                std::make_index_sequence<sizeof(kMcuMore) / sizeof(kMcuMore[0])>());
} // namespace
const McuInfo* const* const kCliAvrModels = kAllAvr.data();
const int32_t kCliAvrModelCount = static_cast<int32_t>(kAllAvr.size());

const McuAlias kMcuAliases[] = {{"ATmega8A", 1}, {"ATmega16A", 2}, {"ATmega32A", 3}};
const int32_t kMcuAliasCount = sizeof(kMcuAliases) / sizeof(kMcuAliases[0]);

namespace {

std::string Lower(const char* text) {
    std::string lower;
    for (; *text; ++text)
        lower += (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
    return lower;
}

// The short form of a part name: "atmega328p" and "mega328p" are "m328p",
// "attiny85" is "t85"; other words stay as they are.
std::string ShortForm(const std::string& lower) {
    if (lower.rfind("atmega", 0) == 0) return "m" + lower.substr(6);
    if (lower.rfind("mega", 0) == 0) return "m" + lower.substr(4);
    if (lower.rfind("attiny", 0) == 0) return "t" + lower.substr(6);
    return lower;
}

// Whether `wanted` (a short form) is one of the names of a row name: the
// name itself, or for "ATmega48P/PA" both "m48p" and "m48pa".
bool NamesRow(const std::string& wanted, const char* rowName) {
    const std::string lower = Lower(rowName);
    if (wanted == ShortForm(lower)) return true;
    const size_t slash = lower.find('/');
    const std::string first = ShortForm(lower.substr(0, slash));
    if (wanted == first) return true;
    if (slash == std::string::npos) return false;
    // The other variant: the first name's digits with the suffix after the slash.
    size_t digitsEnd = first.size();
    while (digitsEnd > 0 && !(first[digitsEnd - 1] >= '0' && first[digitsEnd - 1] <= '9'))
        --digitsEnd;
    return wanted == first.substr(0, digitsEnd) + lower.substr(slash + 1);
}

} // namespace

const McuInfo* FindMcuByName(const char* name) {
    const std::string lower = Lower(name);
    if (lower == "auto" || lower == Lower(kMcuList[kMcuAuto].name)) return &kMcuList[kMcuAuto];
    for (int32_t index = 1; index < kMcuCount; ++index)
        if (lower == Lower(kMcuList[index].name)) return &kMcuList[index];
    const std::string wanted = ShortForm(lower);
    for (int32_t k = 0; k < kCliAvrModelCount; ++k)
        if (NamesRow(wanted, kCliAvrModels[k]->name)) return kCliAvrModels[k];
    for (int32_t k = 0; k < kMcuAliasCount; ++k)
        if (NamesRow(wanted, kMcuAliases[k].name)) return &kMcuList[kMcuAliases[k].morvaneIndex];
    return nullptr;
}

const McuInfo* FindAvrBySignature(const uint8_t signature[3]) {
    for (int32_t k = 0; k < kCliAvrModelCount; ++k)
        if (std::memcmp(kCliAvrModels[k]->signature, signature, 3) == 0) return kCliAvrModels[k];
    return nullptr;
}

int32_t MorvaneIndexOf(const McuInfo* model) {
    for (int32_t index = 0; index < kMcuCount; ++index)
        if (model == &kMcuList[index]) return index;
    return -1;
}
