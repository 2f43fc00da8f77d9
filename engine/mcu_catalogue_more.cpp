#include "mcu_catalogue_more.h"

#include <cstring>
#include <string>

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
// ATmega32U4: and the hardware boot enable.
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

} // namespace

// clang-format off
// Sizes, page sizes and signatures: each datasheet's memory and signature
// tables (avr-libc's device headers agree); times in microseconds: its
// "Minimum Wait Delay Before Writing the Next Flash or EEPROM Location".
// Where two revisions or two datasheets of one row give different figures,
// or the table of one of a row's parts was not at hand and another source
// gives more, the row waits the longer:
//   48P/PA tWD_ERASE 45 ms (Atmel-8271H 9.0, DS40002011A 10.5; the 48P's
//     Atmel-8025 table not at hand, 45 ms elsewhere); 88P/PA, 168P/PA 10.5 ms
//     (DS40002011A; Atmel-8271H 9.0); 328, 328P 9.0 ms (Atmel-8271H, 7810C).
//   328PB tWD_FLASH 4.5 ms (its table not at hand; 2.6 against 4.5 elsewhere).
//   164PA..1284P tWD_FLASH 4.5, tWD_ERASE 9.0 (Atmel-8272E Table 27-16), with
//     tWD_EEPROM 9.0 (3.6 there, 9.0 in other revisions); the rows with a
//     P part (164P, 324P, 644P: Atmel-8011, not at hand) erase 55 ms.
//   ATtiny25/45/85 tWD_ERASE 9.0 ms (Atmel-2586Q; 2586D gives 4.0);
//     ATtiny13A 4.5 ms (Atmel-8126 not at hand; 4.0 against 4.5 elsewhere).
#define AVR(name, s1, s2, flash, page, eeprom, eepage, ext, tflash, teeprom, terase, fuses, \
            clocks)                                                                         \
    {name, kFamilyAvr, {0x1E, s1, s2}, flash, page, eeprom, true, ext, kLayoutMega8, &clocks,  \
     eepage, tflash, teeprom, terase, true, &fuses, true}
const McuInfo kMcuMore[] = {
    //   name             signature   flash   page EEPROM page ext    tWD_FLASH EEPROM ERASE  bits       clocks
    AVR("ATmega48P/PA",   0x92, 0x0A,   4096,  64,  256, 4, true,  4500, 3600, 45000, kMega48P, kClocksMega48P),
    AVR("ATmega88P/PA",   0x93, 0x0F,   8192,  64,  512, 4, true,  4500, 3600, 10500, kMega88P, kClocksMega48P),
    AVR("ATmega168P/PA",  0x94, 0x0B,  16384, 128,  512, 4, true,  4500, 3600, 10500, kMega88P, kClocksMega48P),
    AVR("ATmega328",      0x95, 0x14,  32768, 128, 1024, 4, true,  4500, 3600,  9000, kMega328P, kClocksMega48P),
    AVR("ATmega328P",     0x95, 0x0F,  32768, 128, 1024, 4, true,  4500, 3600,  9000, kMega328P, kClocksMega48P),
    AVR("ATmega328PB",    0x95, 0x16,  32768, 128, 1024, 4, true,  4500, 3600, 10500, kMega328PB, kClocksMega328PB),
    AVR("ATmega164P/PA",  0x94, 0x0A,  16384, 128,  512, 4, true,  4500, 9000, 55000, kMegaJtag, kClocksMega644P),
    AVR("ATmega324P",     0x95, 0x08,  32768, 128, 1024, 4, true,  4500, 9000, 55000, kMegaJtag, kClocksMega644P),
    AVR("ATmega324PA",    0x95, 0x11,  32768, 128, 1024, 4, true,  4500, 9000,  9000, kMegaJtag, kClocksMega644P),
    AVR("ATmega644P/PA",  0x96, 0x0A,  65536, 256, 2048, 8, true,  4500, 9000, 55000, kMegaJtag, kClocksMega644P),
    AVR("ATmega1284",     0x97, 0x06, 131072, 256, 4096, 8, true,  4500, 9000,  9000, kMegaJtag, kClocksMega644P),
    AVR("ATmega1284P",    0x97, 0x05, 131072, 256, 4096, 8, true,  4500, 9000,  9000, kMegaJtag, kClocksMega644P),
    AVR("ATmega32U4",     0x95, 0x87,  32768, 128, 1024, 4, true,  4500, 9000,  9000, kMega32U4, kClocksMega32U4),
    AVR("ATmega640",      0x96, 0x08,  65536, 256, 4096, 8, true,  4500, 9000,  9000, kMegaJtag, kClocksMega2560),
    AVR("ATmega1280",     0x97, 0x03, 131072, 256, 4096, 8, true,  4500, 9000,  9000, kMegaJtag, kClocksMega2560),
    AVR("ATmega2560",     0x98, 0x01, 262144, 256, 4096, 8, true,  4500, 9000,  9000, kMegaJtag, kClocksMega2560),
    AVR("ATtiny13A",      0x90, 0x07,   1024,  32,   64, 4, false, 4500, 4000,  4500, kTiny13, kClocksTiny13A),
    AVR("ATtiny25",       0x91, 0x08,   2048,  32,  128, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny85),
    AVR("ATtiny45",       0x92, 0x06,   4096,  64,  256, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny85),
    AVR("ATtiny85",       0x93, 0x0B,   8192,  64,  512, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny85),
    AVR("ATtiny24A",      0x91, 0x0B,   2048,  32,  128, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny84A),
    AVR("ATtiny44A",      0x92, 0x07,   4096,  64,  256, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny84A),
    AVR("ATtiny84A",      0x93, 0x0C,   8192,  64,  512, 4, true,  4500, 4000,  9000, kTiny85, kClocksTiny84A),
    AVR("ATtiny2313A",    0x91, 0x0A,   2048,  32,  128, 4, true,  4500, 4000,  9000, kTiny2313, kClocksTiny2313A),
    AVR("ATtiny4313",     0x92, 0x0D,   4096,  64,  256, 4, true,  4500, 4000,  9000, kTiny2313, kClocksTiny2313A),
};
#undef AVR
// clang-format on
const int32_t kMcuMoreCount = sizeof(kMcuMore) / sizeof(kMcuMore[0]);

const McuInfo* const kCliAvrModels[] = {
    &kMcuList[1],  &kMcuList[2],  &kMcuList[3],  &kMcuList[4],  &kMcuList[5],  &kMcuList[6],
    &kMcuList[7],  &kMcuList[8],  &kMcuList[9],  &kMcuList[10], &kMcuMore[0],  &kMcuMore[1],
    &kMcuMore[2],  &kMcuMore[3],  &kMcuMore[4],  &kMcuMore[5],  &kMcuMore[6],  &kMcuMore[7],
    &kMcuMore[8],  &kMcuMore[9],  &kMcuMore[10], &kMcuMore[11], &kMcuMore[12], &kMcuMore[13],
    &kMcuMore[14], &kMcuMore[15], &kMcuMore[16], &kMcuMore[17], &kMcuMore[18], &kMcuMore[19],
    &kMcuMore[20], &kMcuMore[21], &kMcuMore[22], &kMcuMore[23], &kMcuMore[24],
};
const int32_t kCliAvrModelCount = sizeof(kCliAvrModels) / sizeof(kCliAvrModels[0]);
static_assert(sizeof(kCliAvrModels) / sizeof(kCliAvrModels[0]) ==
                  kMcuLastAvr + sizeof(kMcuMore) / sizeof(kMcuMore[0]),
              "every ATmega row of the list and every further row, once");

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
